// Fills an engine's style and decision tables the way a successful start-up would, from the
// library's own tables.
#ifndef DREF_TESTS_SUPPORT_STYLE_SETUP_H_
#define DREF_TESTS_SUPPORT_STYLE_SETUP_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quenor_rec.h"
#include "quenor_rec_peer.h"

// Identifier of the style `name` in kEffectStyleTable; fails the test when there is none.
inline EffectStyle StyleId(const std::string& name) {
  const EffectStyleRow* row = FindStyleRow(kEffectStyleTable, name);
  if (row == nullptr) ADD_FAILURE() << "no style " << name;
  return row != nullptr ? row->id : -1;
}

// Number of the decision tag `name` in kDecisionTagTable; fails the test when there is none.
inline DecisionTag TagOf(const std::string& name) {
  for (const DecisionTagRow& row : kDecisionTagTable) {
    if (name == row.name) return row.tag;
  }
  ADD_FAILURE() << "no decision tag " << name;
  return -1;
}

// Every identifier of kEffectStyleTable, in table order.
inline std::vector<EffectStyle> AllStyleIds() {
  std::vector<EffectStyle> ids;
  for (const EffectStyleRow& row : kEffectStyleTable) ids.push_back(row.id);
  return ids;
}

// Enables the named styles (m_fullSet and m_styleNames, indexed as a start-up does).
inline void EnableStyles(QuenorRec& rec, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    QuenorRecPeer::fullSet(rec)[name] = StyleId(name);
    QuenorRecPeer::styleNames(rec)[StyleId(name)] = name;
  }
  QuenorRecPeer::IndexEnabledStyles(rec);
}

// Disables the named styles.
inline void DisableStyles(QuenorRec& rec, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    QuenorRecPeer::fullSet(rec).erase(name);
    QuenorRecPeer::styleNames(rec).erase(StyleId(name));
  }
  QuenorRecPeer::IndexEnabledStyles(rec);
}

// Disables every style.
inline void DisableAllStyles(QuenorRec& rec) {
  QuenorRecPeer::fullSet(rec).clear();
  QuenorRecPeer::styleNames(rec).clear();
  QuenorRecPeer::IndexEnabledStyles(rec);
}

// Enables all styles of kEffectStyleTable.
inline void EnableAllStyles(QuenorRec& rec) {
  for (const EffectStyleRow& row : kEffectStyleTable) EnableStyles(rec, {row.name});
}

// Sorted copy of a set, for comparisons that do not depend on the shuffled order.
template <typename Container>
std::vector<EffectStyle> Sorted(const Container& set) {
  std::vector<EffectStyle> sorted(set.begin(), set.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Installs a seed source for the style shuffles while alive.
class ScopedSeedSource {
 public:
  explicit ScopedSeedSource(StyleSeedSource source) { SetStyleSeedSource(source); }
  ~ScopedSeedSource() { SetStyleSeedSource(nullptr); }
  ScopedSeedSource(const ScopedSeedSource&) = delete;
  ScopedSeedSource& operator=(const ScopedSeedSource&) = delete;
};

#endif  // DREF_TESTS_SUPPORT_STYLE_SETUP_H_
