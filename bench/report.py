#!/usr/bin/env python3
"""Turns the raw measurements of one bench/run into its closing table.

The input is a TSV of `kind figure round tool value` lines:
  size  <set>  -  bytes|files  <n>        what a set holds
  time  <figure>  <round>  <tool>  <seconds>
  rss   <figure>  <round>  <tool>  <KiB>   peak resident memory
  conns <figure>  <round>  <tool>  <n>     connections nginx saw
  limit <figure>  -  rate  <bytes/s>       the speed limit a figure ran under
  refetch <figure>  <round>  <tool>  <bytes>  bytes fetched again after a broken transfer

Each figure compares velk-patch with a reference measured in the same run, round by round, so a
slow moment of the machine slows both sides: the ratio is the figure, the medians are context and
the lowest and highest per-round ratio are the noise.
"""
import statistics
import sys
from collections import defaultdict

# figure, what it compares, goal, the direction of the goal, the value compared.
#   ratio-speed: velk-patch throughput / its reference's throughput (higher is better): curl's, or
#                as SIDES says, the transfer's without the hash in the list (h) or sha256sum's (i)
#   ratio-time:  velk-patch seconds / bare stat seconds (lower is better)
#   ratio-read:  seconds of reading two lists and working out the changed list / seconds of
#                reading them alone (lower is better)
#   seconds:     velk-patch seconds alone
#   mib:         velk-patch peak memory
#   ratio-jobs:  seconds with one job / seconds with four (higher is better)
#   limit-N:     throughput with N jobs under the speed limit, as a share of the limit (within goal)
#   refetch:     bytes fetched again after the break / the file's bytes (lower is better)
#   ratio-list:  velk-patch peak memory / the list file's size (lower is better); the goal is for a
#                list of LIST_GOAL_ENTRIES entries, a smaller one (--quick) is shown for context
FIGURES = [
    ("a: one large file",          "a",       "ratio-speed", 1.20),
    ("a: peak memory",             "a",       "mib",         32),
    ("b: 64 KiB files",            "b",       "ratio-speed", 1.00),
    ("c: 4 KiB files in folders", "c",        "ratio-speed", 1.00),
    ("c: re-run, all current",     "c-rerun", "ratio-time",  1.5),
    ("d: re-run, big list",        "d-rerun", "seconds",     0.6),
    ("d: re-run vs stat",          "d-rerun", "ratio-time",  1.0),
    ("update's changed list",      "changed-list", "ratio-read", 2.0),
    ("e: 4 jobs vs 1, round trip", "e",       "ratio-jobs",  3.5),
    ("f: speed limit, 1 job",      "f",       "limit-1",     0.05),
    ("f: speed limit, 4 jobs",     "f",       "limit-4",     0.05),
    ("g: fetched again after break", "g",     "refetch",     0.15),
    ("h: download with hash",      "h",       "ratio-speed", 0.90),
    ("i: --verify vs sha256sum",   "i",       "ratio-speed", 0.80),
    ("j: re-run memory, 2M list",  "j-rerun", "ratio-list",  1.5),
]

# The list size the memory goal of figure j is set for: below it the process's own memory (the
# libraries, about 20 MiB) weighs more than the list, and the figure is context.
LIST_GOAL_ENTRIES = 2000000

# The two sides of a speed ratio by figure, as bench/run records their tools: (tool, its name,
# reference tool, its name). Figures not named here are velk-patch against curl.
SIDES = {
    "h": ("hashed", "with hash", "plain", "without"),
    "i": ("velk", "velk-patch --verify", "sha256sum", "sha256sum"),
}
DEFAULT_SIDES = ("velk", "velk-patch", "curl", "curl")

# The reference of each kind of ratio, as bench/run records it.
REFERENCES = {"ratio-time": "stat", "ratio-read": "read"}


def load(path):
    sizes = defaultdict(dict)
    times = defaultdict(lambda: defaultdict(dict))
    rss = defaultdict(lambda: defaultdict(dict))
    conns = defaultdict(lambda: defaultdict(dict))
    extra = defaultdict(lambda: defaultdict(dict))
    with open(path) as raw:
        for line in raw:
            if not line.strip() or line.startswith("#"):
                continue
            kind, figure, round_, tool, value = line.split()
            if kind == "size":
                sizes[figure][tool] = int(value)
            elif kind == "time":
                times[figure][tool][int(round_)] = float(value)
            elif kind == "rss":
                rss[figure][tool][int(round_)] = int(value)
            elif kind == "conns":
                conns[figure][tool][int(round_)] = int(value)
            elif kind in ("limit", "refetch"):
                extra[kind][figure][(tool, round_)] = int(value)
    return sizes, times, rss, conns, extra


def speed_text(figure, seconds, sizes):
    """MB/s for the bulk sets, files/s too where there are many files."""
    size = sizes.get(figure, {})
    parts = []
    if size.get("bytes"):
        parts.append("%.0f MB/s" % (size["bytes"] / 1e6 / seconds))
    if size.get("files", 0) > 1:
        parts.append("%.0f files/s" % (size["files"] / seconds))
    return ", ".join(parts)


def row(name, figure, kind, goal, sizes, times, rss, extra):
    """(table row, context line) of one figure, or None when it was not measured."""
    if kind == "ratio-jobs":
        one = times.get(figure, {}).get("jobs1", {})
        four = times.get(figure, {}).get("jobs4", {})
        paired = sorted(set(one) & set(four))
        if not paired:
            return None
        ratio = statistics.median(one.values()) / statistics.median(four.values())
        per_round = [one[r] / four[r] for r in paired]
        context = "1 job %.2f s; 4 jobs %.2f s" % (statistics.median(one.values()), statistics.median(four.values()))
        return (name, ">= %.1fx 1 job" % goal, "%.2fx" % ratio, "%.2f-%.2fx" % (min(per_round), max(per_round)),
                ratio >= goal), context
    if kind.startswith("limit-"):
        runs = times.get(figure, {}).get("limit" + kind[len("limit-"):], {})
        limit = extra["limit"].get(figure, {}).get(("rate", "-"))
        size = sizes.get(figure, {}).get("bytes")
        if not runs or not limit or not size:
            return None
        shares = [size / seconds / limit for seconds in runs.values()]
        share = statistics.median(shares)
        context = "%.2f MB/s under a limit of %.2f MB/s" % (size / statistics.median(runs.values()) / 1e6, limit / 1e6)
        return (name, "within %.0f%% of the limit" % (goal * 100), "%.3fx" % share,
                "%.3f-%.3fx" % (min(shares), max(shares)), abs(share - 1) <= goal), context
    if kind == "refetch":
        again = list(extra["refetch"].get(figure, {}).values())
        size = sizes.get(figure, {}).get("bytes")
        if not again or not size:
            return None
        share = max(again) / size
        context = "%.1f MB fetched again of %.1f MB" % (max(again) / 1e6, size / 1e6)
        return (name, "< %.0f%% of the file" % (goal * 100), "%.1f%%" % (share * 100), "-", share < goal), context
    if kind == "ratio-list":
        peaks = rss.get(figure, {}).get("velk", {})
        size = sizes.get(figure, {})
        if not peaks or not size.get("listbytes"):
            return None
        ratios = [peak * 1024 / size["listbytes"] for peak in peaks.values()]
        ratio = statistics.median(ratios)
        seconds = times.get(figure, {}).get("velk", {})
        context = "velk-patch %.1f MiB at its peak; the list %.1f MiB, %d entries" % (
            statistics.median(peaks.values()) / 1024, size["listbytes"] / 1048576, size.get("entries", 0))
        if seconds:
            context += "; %.2f s a re-run" % statistics.median(seconds.values())
        full = size.get("entries", 0) >= LIST_GOAL_ENTRIES
        goal_text = "<= %gx the list" % goal if full else "(context below %d entries)" % LIST_GOAL_ENTRIES
        return (name, goal_text, "%.2fx" % ratio, "%.2f-%.2fx" % (min(ratios), max(ratios)),
                ratio <= goal if full else None), context
    if kind == "mib":
        peaks = list(rss.get(figure, {}).get("velk", {}).values())
        if not peaks:
            return None
        peak = statistics.median(peaks) / 1024
        curl = list(rss.get(figure, {}).get("curl", {}).values())
        context = "velk-patch %.1f MiB" % peak + ("" if not curl else ", curl %.1f MiB" % (statistics.median(curl) / 1024))
        noise = "%.1f-%.1f MiB" % (min(peaks) / 1024, max(peaks) / 1024)
        return (name, "<= %g MiB" % goal, "%.1f MiB" % peak, noise, peak <= goal), context

    tool, tool_name, reference_tool, reference_name = SIDES.get(figure, DEFAULT_SIDES)
    velk = times.get(figure, {}).get(tool, {})
    if not velk:
        return None
    velk_median = statistics.median(velk.values())
    if kind == "seconds":
        noise = "%.3f-%.3f s" % (min(velk.values()), max(velk.values()))
        return (name, "< %g s" % goal, "%.3f s" % velk_median, noise, velk_median < goal), \
            "velk-patch %.3f s" % velk_median

    if kind != "ratio-speed":
        reference_tool = reference_name = REFERENCES[kind]
    reference = times.get(figure, {}).get(reference_tool, {})
    paired = sorted(set(velk) & set(reference))
    if not paired:
        return None
    ref_median = statistics.median(reference.values())
    if kind == "ratio-speed":
        # Throughput over the same bytes: the ratio of speeds is the inverse ratio of times.
        ratio = ref_median / velk_median
        per_round = [reference[r] / velk[r] for r in paired]
        context = "%s %s; %s %s" % (tool_name, speed_text(figure, velk_median, sizes),
                                    reference_name, speed_text(figure, ref_median, sizes))
        goal_text, verdict = ">= %.2fx %s" % (goal, reference_name), ratio >= goal
    else:
        ratio = velk_median / ref_median
        per_round = [velk[r] / reference[r] for r in paired]
        if kind == "ratio-read":
            context = "read + changed list %.3f s; read %.3f s" % (velk_median, ref_median)
        else:
            context = "velk-patch %.3f s; stat %.3f s" % (velk_median, ref_median)
        # The changed list's goal is strict ("under"); the re-runs may match their reference.
        strict = kind == "ratio-read"
        goal_text = "%s %gx %s" % ("<" if strict else "<=", goal, reference_name) if goal else "(context)"
        verdict = None if goal is None else (ratio < goal if strict else ratio <= goal)
    noise = "%.2f-%.2fx" % (min(per_round), max(per_round))
    return (name, goal_text, "%.2fx" % ratio, noise, verdict), context


def main():
    sizes, times, rss, conns, extra = load(sys.argv[1])
    rows = []
    print("\nMedians over the rounds:")
    for name, figure, kind, goal in FIGURES:
        result = row(name, figure, kind, goal, sizes, times, rss, extra)
        if result:
            rows.append(result[0])
            print("  %-28s %s" % (name, result[1]))
    if not rows:
        sys.exit("report: nothing was measured")
    # Both sides are meant to keep one connection for a whole set; more would change the race.
    print("\nConnections per transfer (most over the rounds):")
    for figure in sorted(conns):
        print("  %s: %s" % (figure, ", ".join("%s %d" % ("velk-patch" if tool == "velk" else tool, max(rounds.values()))
                                          for tool, rounds in sorted(conns[figure].items(), reverse=True))))

    header = ("figure", "goal", "measured", "noise (min-max)")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(4)]
    print()
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)) + "  verdict")
    print("  ".join("-" * w for w in widths) + "  -------")
    misses = 0
    for r in rows:
        verdict = "-" if r[4] is None else ("PASS" if r[4] else "MISS")
        misses += verdict == "MISS"
        print("  ".join(str(cell).ljust(w) for cell, w in zip(r[:4], widths)) + "  " + verdict)
    print("\n%d of %d goals missed" % (misses, sum(r[4] is not None for r in rows)))


if __name__ == "__main__":
    main()
