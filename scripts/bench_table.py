#!/usr/bin/env python3
"""Prints the benchmark table of scripts/bench.sh from Google Benchmark JSON files.

    bench_table.py RESULT.json...

Each figure is shown with its median over all its repetitions (pooled over the files given, which
may hold runs of one executable in several processes), the median of its reference (the
benchmark named like it with "/ref" appended, from the same runs), their ratio, and each of its
goals with whether the medians meet it (bench/support/bench_goals.h has the convention).
Counters are medians too. Exit status: 0, or 3 when a goal is missed and --strict is given.
"""
import json
import re
import statistics
import sys

REFERENCE_SUFFIX = "/ref"
# Components that Google Benchmark appends to a registered name.
RUNNER_SUFFIX = re.compile(
    r"/(real_time|manual_time|process_time|iterations:\d+|repeats:\d+|threads:\d+"
    r"|min_time:[0-9.e+-]+s?|min_warmup_time:[0-9.e+-]+s?)$")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
GOAL_PREFIX = "goal_"
TIME_GOALS = ("goal_ratio", "goal_ns", "goal_over_ref_ns")


def figure_name(run_name):
    """The registered name, without the components the runner adds."""
    name = run_name
    while True:
        stripped = RUNNER_SUFFIX.sub("", name)
        if stripped == name:
            return name
        name = stripped


def load(paths):
    """Figure name -> {"ns": median real time, "cv": spread or None, "counters": {...}}.

    The repetitions of a figure are pooled over every file (runs of the same executable in
    several processes); files that hold only aggregates contribute their medians.
    """
    runs = {}  # name -> list of (real time in ns, counters)
    medians = {}  # name -> list of the same, from aggregate-only files
    errors = {}
    rank = {}  # registration order, which random interleaving does not keep in the output
    for file_index, path in enumerate(paths):
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            print(f"skipping {path}: {e}", file=sys.stderr)
            continue
        for b in doc.get("benchmarks", []):
            name = figure_name(b.get("run_name", b["name"]))
            rank.setdefault(name, (b.get("family_index", 0), b.get("per_family_instance_index", 0),
                                   file_index))
            if b.get("error_occurred"):
                errors.setdefault(name, b.get("error_message", "error"))
                continue
            sample = (b["real_time"] * TO_NS[b.get("time_unit", "ns")], counters_of(b))
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians.setdefault(name, []).append(sample)
            else:
                runs.setdefault(name, []).append(sample)
    results = {}
    for name in rank:
        samples = runs.get(name) or medians.get(name)
        if not samples:
            if name in errors:
                results[name] = {"error": errors[name]}
            continue
        times = [t for t, _ in samples]
        keys = {k for _, c in samples for k in c}
        results[name] = {
            "ns": statistics.median(times),
            "cv": statistics.pstdev(times) / statistics.fmean(times) if len(times) > 1 else None,
            "counters": {k: statistics.median([c[k] for _, c in samples if k in c])
                         for k in sorted(keys)},
            "samples": len(times),
        }
    order = sorted(results, key=lambda n: rank[n])
    return order, results


def counters_of(run):
    """User counters of a run: every numeric key that the runner does not write itself."""
    own = {"iterations", "real_time", "cpu_time", "repetitions", "repetition_index", "threads",
           "family_index", "per_family_instance_index", "bytes_per_second", "items_per_second"}
    return {k: v for k, v in run.items()
            if isinstance(v, (int, float)) and not isinstance(v, bool) and k not in own}


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}" if ns / scale < 100 else f"{ns / scale:.0f} {unit}"
    return f"{ns:.3g} ns"


def show_number(v):
    return f"{v:.6g}"


def goals_of(entry, ref):
    """[(goal text, met)] of one figure."""
    counters = entry.get("counters", {})
    ns = entry["ns"]
    goals = []
    for key, goal in counters.items():
        if not key.startswith(GOAL_PREFIX):
            continue
        if key == "goal_ratio":
            if ref is None:
                goals.append((f"ratio <= {show_number(goal)} (no reference)", False))
            else:
                goals.append((f"ratio <= {show_number(goal)}", ns <= goal * ref["ns"]))
        elif key == "goal_ns":
            goals.append((f"<= {show_time(goal)}", ns <= goal))
        elif key == "goal_over_ref_ns":
            if ref is None:
                goals.append((f"ref + {show_time(goal)} (no reference)", False))
            else:
                goals.append((f"<= ref + {show_time(goal)}", ns <= ref["ns"] + goal))
        else:
            name = key[len(GOAL_PREFIX):]
            if name not in counters:
                goals.append((f"{name} <= {show_number(goal)} (not reported)", False))
            else:
                value = counters[name]
                goals.append((f"{name} {show_number(value)} <= {show_number(goal)}",
                              value <= goal))
    return goals


def other_counters(entry):
    counters = entry.get("counters", {})
    goal_names = {k[len(GOAL_PREFIX):] for k in counters if k.startswith(GOAL_PREFIX)}
    return " ".join(f"{k}={show_number(v)}" for k, v in counters.items()
                    if not k.startswith(GOAL_PREFIX) and k not in goal_names)


def main(argv):
    strict = "--strict" in argv
    paths = [a for a in argv if a != "--strict"]
    order, results = load(paths)
    rows = []
    missed = 0
    for name in order:
        if name.endswith(REFERENCE_SUFFIX) and name[: -len(REFERENCE_SUFFIX)] in results:
            continue
        entry = results[name]
        if "error" in entry:
            rows.append([name, "error", "-", "-", entry["error"], "NO", ""])
            missed += 1
            continue
        if "ns" not in entry:
            continue
        ref = results.get(name + REFERENCE_SUFFIX)
        if ref is not None and "ns" not in ref:
            ref = None
        median = show_time(entry["ns"])
        if entry.get("cv") is not None:
            median += f" ±{entry['cv'] * 100:.0f}%"
        ref_text = "-" if ref is None else show_time(ref["ns"])
        if ref is not None and ref.get("cv") is not None:
            ref_text += f" ±{ref['cv'] * 100:.0f}%"
        ratio = "-" if ref is None else f"{entry['ns'] / ref['ns']:.3f}"
        goals = goals_of(entry, ref)
        if not goals:
            goals = [("-", None)]
        for i, (text, met) in enumerate(goals):
            met_text = "-" if met is None else ("yes" if met else "NO")
            if met is False:
                missed += 1
            if i == 0:
                rows.append([name, median, ref_text, ratio, text, met_text, other_counters(entry)])
            else:
                rows.append(["", "", "", "", text, met_text, ""])
    header = ["figure", "median", "reference", "ratio", "goal", "met", "other counters"]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]

    def line(cells):
        return " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip()

    print(line(header))
    print("-|-".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    print()
    counts = sorted({e["samples"] for e in results.values() if "samples" in e})
    print("medians of the repetitions (" + "/".join(map(str, counts)) + " per figure), real time"
          " per iteration; ±: coefficient of variation")
    print(f"goals missed: {missed}")
    return 3 if strict and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
