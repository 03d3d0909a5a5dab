// The effect-style identifiers and decision-tag numbers of the library's interface, written out
// by hand: tests check the library's lookups against these, never against its own tables.
#ifndef DREF_TESTS_SUPPORT_KNOWN_IDS_H_
#define DREF_TESTS_SUPPORT_KNOWN_IDS_H_

#include <cstdint>

// Pairs a name with its number for two compile-time tables, which are inline so that all files
// including them share one copy. The engine stress test walks the style table by id to judge each
// result slot.
struct KnownId {
  // Compare the text, not the pointer: equal literals elsewhere may have another address.
  const char* name;
  int32_t id;
};

// The ids have gaps, so a range check won't do: 102 lies between 101 and 104 but is no style. No
// entry may be -1, the stress test's mark for an unwritten result.
inline constexpr KnownId kKnownStyleIds[] = {
    {"spring", 1},
    {"summer", 2},
    {"autumn", 3},
    {"winter", 4},
    {"duanwu_ink", 5},
    {"cyberpunk", 101},
    {"velisto", 104},
    {"nature", 107},
    {"night", 108},
    {"morning", 109},
    {"sunset", 110},
    {"ancient_capital", 301},
    {"water_village", 302},
    {"island", 303},
    {"fireworks", 401},
    {"underwater", 402},
    {"meng_he", 403},
    {"tang_style", 404},
    {"hk_style", 405},
    {"wasteland", 406},
    {"chanyi", 407},
    {"rim_light", 408},
    {"cosplay_wuji", 601},
    {"cosplay_gaoran", 602},
    {"cosplay_ice_snow", 603},
    {"stage_light", 604},
    {"initial_stage_light", 605},
    {"stage_dage", 606},
    {"man_zhan_light", 607},
};

// Numbered separately from the styles: 5 is Tang here but duanwu_ink above.
inline constexpr KnownId kKnownDecisionTags[] = {
    {"TangStage", 1},
    {"ComicCon", 2},
    {"Stage", 3},
    {"Zen", 4},
    {"Tang", 5},
    {"Wasteland", 6},
    {"PortraitIndoor", 7},
    {"PortraitCityNight", 8},
    {"PortraitNatureNight", 9},
    {"PortraitCityDay", 10},
    {"PortraitNatureDay", 11},
    {"SceneryCity", 12},
    {"SceneryNature", 13},
    {"Pet", 14},
    {"Shouban", 15},
    {"SceneryIndoor", 16},
    {"Other", 17},
};

#endif  // DREF_TESTS_SUPPORT_KNOWN_IDS_H_
