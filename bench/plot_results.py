#!/usr/bin/env python3
"""Plots extraction time against document size from quillon_bench's JSON output.

    quillon_bench --benchmark_format=json --benchmark_out=results.json ...
    bench/plot_results.py results.json [-o bench/extraction_scaling.svg] [--table]

Left panel: the well-formed weeks, the feed-shaped one (values in CDATA sections) solid and the
plain one dashed (our extraction, the reference, pugixml, the positions floor and a memchr call
per '<').
Right panel: the hostile shapes, our extraction solid and the reference dashed. Both axes are
logarithmic. With --table it also prints the figures against the targets as Markdown, with
--figures the extraction figures themselves.
Standard library only: the SVG is written by hand.
"""

import argparse
import json
import math
import sys
from collections import defaultdict
from xml.sax.saxutils import escape  # a label such as "a memchr call per '<'" is text

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

IMPLEMENTATIONS = {
    "ours": ("our extraction", "#1f77b4"),
    "reference": ("reference", "#d62728"),
    "pugixml": ("pugixml", "#2ca02c"),
    "positions": ("positions floor", "#000000"),
    "memchr": ("a memchr call per '<'", "#7f7f7f"),
}

# The well-formed weeks: the feed's shape (values in CDATA sections) first, then the plain one.
WEEKS = {
    "week_cdata": "feed-shaped week",
    "week": "plain week",
}

SHAPES = {
    "no_fields": "#9467bd",
    "missing_field": "#ff7f0e",
    "close_before_open": "#8c564b",
    "bare_events": "#17becf",
    "open_sections": "#e377c2",
}


def load_runs(path):
    """Run name (without /manual_time) -> the median run, or the mean of the plain runs."""
    with open(path, encoding="utf-8") as source:
        data = json.load(source)
    medians, plain = {}, defaultdict(list)
    for run in data.get("benchmarks", []):
        if run.get("error_occurred"):
            continue
        name = run.get("run_name", run["name"]).replace("/manual_time", "")
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                medians[name] = run
        else:
            plain[name].append(run)
    runs = {}
    for name, entries in plain.items():
        if name in medians:
            continue
        merged = dict(entries[0])
        for key in ("real_time", "cpu_time", "bytes_per_second"):
            if key in merged:
                merged[key] = sum(entry[key] for entry in entries) / len(entries)
        runs[name] = merged
    runs.update(medians)
    for run in runs.values():
        run["seconds"] = run["real_time"] * UNIT_SECONDS[run.get("time_unit", "ns")]
    return data.get("context", {}), runs


def extraction_series(runs):
    """(implementation, corpus) -> [(doc_bytes, seconds)] sorted by size."""
    series = defaultdict(list)
    for name, run in runs.items():
        parts = name.split("/")
        if len(parts) != 4 or parts[0] != "extract" or "doc_bytes" not in run:
            continue
        series[(parts[1], parts[2])].append((run["doc_bytes"], run["seconds"]))
    return {key: sorted(points) for key, points in series.items()}


def format_bytes(value):
    for unit, size in (("MB", 1e6), ("KB", 1e3)):
        if value >= size:
            return f"{value / size:g} {unit}"
    return f"{value:g} B"


def format_seconds(value):
    for unit, size in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if value >= size:
            return f"{value / size:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


class Panel:
    """One log-log plot area inside the SVG."""

    def __init__(self, left, top, width, height, x_range, y_range, title):
        self.left, self.top, self.width, self.height = left, top, width, height
        self.x_low = math.floor(math.log10(x_range[0]))
        self.x_high = max(math.ceil(math.log10(x_range[1])), self.x_low + 1)
        self.y_low = math.floor(math.log10(y_range[0]))
        self.y_high = max(math.ceil(math.log10(y_range[1])), self.y_low + 1)
        self.title = title

    def x(self, value):
        span = self.x_high - self.x_low
        return self.left + (math.log10(value) - self.x_low) / span * self.width

    def y(self, value):
        span = self.y_high - self.y_low
        return self.top + self.height - (math.log10(value) - self.y_low) / span * self.height

    def frame(self):
        out = [
            f'<rect x="{self.left}" y="{self.top}" width="{self.width}" height="{self.height}" '
            'fill="none" stroke="#333"/>',
            f'<text x="{self.left + self.width / 2}" y="{self.top - 12}" '
            f'text-anchor="middle" font-size="15" font-weight="bold">{escape(self.title)}</text>',
        ]
        for decade in range(self.x_low, self.x_high + 1):
            px = self.x(10.0**decade)
            out.append(f'<line x1="{px:.1f}" y1="{self.top}" x2="{px:.1f}" '
                       f'y2="{self.top + self.height}" stroke="#ddd"/>')
            out.append(f'<text x="{px:.1f}" y="{self.top + self.height + 18}" '
                       f'text-anchor="middle" font-size="12">{format_bytes(10.0**decade)}</text>')
        for decade in range(self.y_low, self.y_high + 1):
            py = self.y(10.0**decade)
            out.append(f'<line x1="{self.left}" y1="{py:.1f}" x2="{self.left + self.width}" '
                       f'y2="{py:.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{self.left - 6}" y="{py + 4:.1f}" text-anchor="end" '
                       f'font-size="12">{format_seconds(10.0**decade)}</text>')
        out.append(f'<text x="{self.left + self.width / 2}" y="{self.top + self.height + 38}" '
                   'text-anchor="middle" font-size="13">document size</text>')
        out.append(f'<text x="{self.left - 62}" y="{self.top + self.height / 2}" '
                   f'text-anchor="middle" font-size="13" transform="rotate(-90 '
                   f'{self.left - 62} {self.top + self.height / 2})">time per extraction</text>')
        return out

    def line(self, points, colour, dashed=False):
        path = " ".join(f"{self.x(b):.1f},{self.y(s):.1f}" for b, s in points)
        dash = ' stroke-dasharray="6,4"' if dashed else ""
        out = [f'<polyline points="{path}" fill="none" stroke="{colour}" '
               f'stroke-width="2"{dash}/>']
        out += [f'<circle cx="{self.x(b):.1f}" cy="{self.y(s):.1f}" r="3" fill="{colour}"/>'
                for b, s in points]
        return out

    def legend(self, entries, columns=1):
        """Below the plot, so no line is hidden behind it."""
        out, rows = [], math.ceil(len(entries) / columns)
        for index, (label, colour, dashed) in enumerate(entries):
            x = self.left + (index // rows) * (self.width / columns)
            y = self.top + self.height + 66 + (index % rows) * 17
            dash = ' stroke-dasharray="6,4"' if dashed else ""
            out.append(f'<line x1="{x:.1f}" y1="{y - 4}" x2="{x + 30:.1f}" y2="{y - 4}" '
                       f'stroke="{colour}" stroke-width="2"{dash}/>')
            out.append(f'<text x="{x + 36:.1f}" y="{y}" font-size="12">{escape(label)}</text>')
        return out


def write_svg(series, path, machine):
    points = [p for values in series.values() for p in values]
    if not points:
        sys.exit("no extraction results in the JSON")
    x_range = (min(b for b, _ in points), max(b for b, _ in points))
    y_range = (min(s for _, s in points), max(s for _, s in points))
    width, height = 1100, 600
    week = Panel(90, 50, 400, 380, x_range, y_range, "Well-formed weeks")
    hostile = Panel(640, 50, 400, 380, x_range, y_range, "Hostile shapes")
    body = week.frame() + hostile.frame()
    legend = []
    for implementation, (label, colour) in IMPLEMENTATIONS.items():
        drawn = False
        for corpus, dashed in zip(WEEKS, (False, True)):
            if (implementation, corpus) in series:
                body += week.line(series[(implementation, corpus)], colour, dashed)
                drawn = True
        if drawn:
            legend.append((label, colour, False))
    # The line style tells the weeks apart: solid the first, dashed the second.
    legend += [(name, "#555", dashed) for name, dashed in zip(WEEKS.values(), (False, True))]
    body += week.legend(legend, columns=2)
    legend = []
    for shape, colour in SHAPES.items():
        for implementation, dashed in (("ours", False), ("reference", True)):
            if (implementation, shape) in series:
                body += hostile.line(series[(implementation, shape)], colour, dashed)
                legend.append((f"{shape}: {implementation}", colour, dashed))
    body += hostile.legend(legend, columns=2)
    body.append(f'<text x="{width / 2}" y="{height - 12}" text-anchor="middle" font-size="12" '
                f'fill="#555">{escape(machine)}</text>')
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif">',
           f'<rect width="{width}" height="{height}" fill="white"/>'] + body + ["</svg>"]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(svg) + "\n")


def verdict(met):
    return "met" if met else "**missed**"


def fastest_ratio(slower, faster):
    """The same ratio from the fastest iterations (their median over the repetitions), which
    a shared machine's slow stretches do not reach; empty when a run lacks them."""
    if "fastest_seconds" not in slower or "fastest_seconds" not in faster:
        return ""
    return f" (fastest iterations: {slower['fastest_seconds'] / faster['fastest_seconds']:.1f}x)"


def print_table(runs):
    """The figures against the targets, as Markdown."""
    def get(name):
        return runs.get(name)

    print("| target | figures | ratio | verdict |")
    print("|---|---|---|---|")
    for week in WEEKS:
        for size in ("fixture", "8MiB"):
            ours, pugi, floor, calls = (get(f"extract/{i}/{week}/{size}")
                                        for i in ("ours", "pugixml", "positions", "memchr"))
            if ours and pugi:
                ratio = ours["bytes_per_second"] / pugi["bytes_per_second"]
                print(f"| {week} {size}: throughput >= 4.5x pugixml (load and walk of every field) | "
                      f"ours {ours['bytes_per_second'] / 1e6:.0f} MB/s, pugixml "
                      f"{pugi['bytes_per_second'] / 1e6:.0f} MB/s"
                      f"{fastest_ratio(pugi, ours)} | {ratio:.1f}x | {verdict(ratio >= 4.5)} |")
            if ours and floor:
                ratio = ours["seconds"] / floor["seconds"]
                beside = (f", a memchr call per '<' {format_seconds(calls['seconds'])}"
                          if calls else "")
                print(f"| {week} {size}: time <= 5x the positions floor | ours "
                      f"{format_seconds(ours['seconds'])}, floor "
                      f"{format_seconds(floor['seconds'])}{beside}{fastest_ratio(ours, floor)} | "
                      f"{ratio:.1f}x | {verdict(ratio <= 5)} |")
    for shape in list(WEEKS) + list(SHAPES):
        small, large = get(f"extract/ours/{shape}/1MiB"), get(f"extract/ours/{shape}/8MiB")
        if small and large:
            ratio = large["seconds"] / small["seconds"]
            print(f"| {shape}: 8 MiB time <= 10x 1 MiB time | "
                  f"{format_seconds(small['seconds'])} -> {format_seconds(large['seconds'])} | "
                  f"{ratio:.1f}x | {verdict(ratio <= 10)} |")
    peak_rows = [(path, shape, "8MiB") for path in ("parse", "store")
                 for shape in list(WEEKS) + list(SHAPES)] + [("store", "bare_events", "64MiB")]
    peak_rows += [(path, "history_65536", "compact") for path in ("parse", "store")]
    for path, shape, size in peak_rows:
        run = get(f"refresh_peak/{path}/{shape}/{size}/iterations:1/repeats:1")
        if run:
            label = f"{size[:-3]} MiB" if size.endswith("MiB") else f"({size}, 7.9 MB)"
            print(f"| peak memory, {path}, {shape} {label}: <= 4*body + 256*events "
                  f"and <= {run['ceiling_bytes'] / (1 << 20):.0f} MiB | "
                  f"peak {run['peak_bytes'] / 1e6:.1f} MB, bound "
                  f"{run['bound_bytes'] / 1e6:.1f} MB ({run['events']:.0f} events) | "
                  f"{run['peak_bytes'] / run['bound_bytes']:.2f} of bound, "
                  f"{run['peak_bytes'] / run['ceiling_bytes']:.2f} of ceiling | "
                  f"{verdict(run['within_bound'] == 1 and run['within_ceiling'] == 1)} |")
    for case in ("whole_walk_same_day", "whole_walk_other_day", "match_mid_week"):
        ours, packed = get(f"query/is_near_event/{case}"), get(f"query/packed_array/{case}")
        if ours and packed:
            ratio = ours["seconds"] / packed["seconds"]
            target = "<= 3x packed array" if case.startswith("whole") else "(no target)"
            shown = verdict(ratio <= 3) if case.startswith("whole") else "-"
            print(f"| isNearEvent {case} {target} | {ours['seconds'] * 1e9:.0f} ns vs "
                  f"{packed['seconds'] * 1e9:.0f} ns | {ratio:.1f}x | {shown} |")
    run = get("store/initialize_same_day")
    if run:
        print(f"| same-day initialize() < 1 µs | {run['seconds'] * 1e9:.0f} ns | - | "
              f"{verdict(run['seconds'] < 1e-6)} |")
    print_query_targets(get)


def print_query_targets(get):
    """The query over two years of history, and from several threads at once."""
    for place in ("early", "late", "none"):
        week, history = get(f"query/indexed/week/{place}"), get(f"query/indexed/history_65536/{place}")
        walk = get(f"query/walk/history_65536/{place}")
        if week and history:
            ratio = history["seconds"] / week["seconds"]
            beside = f"; the walk of the same list {format_seconds(walk['seconds'])}" if walk else ""
            print(f"| isNearEvent, match {place}: 65,536 events over "
                  f"two years <= 2x the week | {format_seconds(history['seconds'])} vs "
                  f"{format_seconds(week['seconds'])}{beside} | {ratio:.2f}x | "
                  f"{verdict(ratio <= 2)} |")
    for calendar in ("history_104_weeks", "history_65536"):
        run = get(f"query/backtest/{calendar}/minutely")
        if run:
            print(f"| backtest, {calendar}: one query a minute over two years (no target) | "
                  f"{format_seconds(run['seconds'])} for {run['queries']:.0f} queries, "
                  f"{run['seconds'] / run['queries'] * 1e9:.0f} ns each | - | - |")

    def per_call(name, threads):
        """Wall time of one call on one thread, and that thread's CPU time for it."""
        run = get(f"query/threads/{name}/real_time/threads:{threads}")
        if not run:
            return None
        # Real time per iteration counts the iterations of every thread: one call takes that
        # times the threads. CPU time is already per thread.
        cpu = run["cpu_time"] * UNIT_SECONDS[run.get("time_unit", "ns")]
        return run["seconds"] * threads, cpu

    calls = {n: per_call("own_slot", n) for n in (1, 2, 4)}
    before = {n: per_call("counted_reference", n) for n in (1, 2, 4)}
    if calls[1] and calls[4]:
        def listed(figures, which):
            return ", ".join(format_seconds(figures[n][which]) if figures[n] else "-"
                             for n in (1, 2, 4))
        print(f"| IsNearEvent per call from 4 threads at once <= 1.5x one thread | 1, 2, 4 "
              f"threads: wall {listed(calls, 0)}, CPU {listed(calls, 1)}; a counted reference "
              f"under a lock, as before: wall {listed(before, 0)} | "
              f"{calls[4][0] / calls[1][0]:.2f}x wall, {calls[4][1] / calls[1][1]:.2f}x CPU | "
              f"{verdict(calls[4][0] <= 1.5 * calls[1][0])} |")


def print_figures(runs):
    """The extraction figures, as the Markdown tables of bench/README.md."""
    def cell(name):
        run = runs.get(name)
        if not run:
            return "-"
        rate = f" ({run['bytes_per_second'] / 1e6:.0f} MB/s)" if "bytes_per_second" in run else ""
        return format_seconds(run["seconds"]) + rate

    for week in WEEKS:
        print("| document | bytes | events | ours | pugixml | positions floor | memchr per '<' | "
              "reference |")
        print("|---|---|---|---|---|---|---|---|")
        for size in ("fixture", "1MiB", "2MiB", "4MiB", "8MiB"):
            ours = runs.get(f"extract/ours/{week}/{size}")
            if not ours:
                continue
            cells = [cell(f"extract/{i}/{week}/{size}")
                     for i in ("ours", "pugixml", "positions", "memchr", "reference")]
            label = f"{week} fixture" if size == "fixture" else f"{week} {size}"
            print(f"| {label} | {ours['doc_bytes']:.0f} | {ours['events']:.0f} | "
                  + " | ".join(cells) + " |")
        print()
    sizes = ("16KiB", "64KiB", "256KiB", "1MiB", "2MiB", "4MiB", "8MiB")
    print("| shape | " + " | ".join(size.replace("KiB", " KiB").replace("MiB", " MiB")
                                    for size in sizes) + " |")
    print("|---" * (len(sizes) + 1) + "|")
    for shape in SHAPES:
        for implementation in ("ours", "reference"):
            cells = [cell(f"extract/{implementation}/{shape}/{size}").split(" (")[0]
                     for size in sizes]
            print(f"| {shape}, {implementation} | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", help="JSON written by --benchmark_out")
    parser.add_argument("-o", "--output", default="bench/extraction_scaling.svg")
    parser.add_argument("--table", action="store_true", help="print the targets as Markdown")
    parser.add_argument("--figures", action="store_true",
                        help="print the extraction figures as Markdown")
    parser.add_argument("--machine", help="the footer's machine text (default: from the JSON)")
    arguments = parser.parse_args()
    context, runs = load_runs(arguments.results)
    machine = arguments.machine or (f"{context.get('num_cpus', '?')} CPUs at "
                                    f"{context.get('mhz_per_cpu', '?')} MHz")
    machine += f", {context.get('date', '')[:10]}; medians of quillon_bench runs"
    series = extraction_series(runs)
    if series:
        write_svg(series, arguments.output, machine)
    elif not arguments.table:
        sys.exit("no extraction results in the JSON")
    else:
        print(f"no extraction results: {arguments.output} not written", file=sys.stderr)
    if arguments.table:
        print_table(runs)
    if arguments.figures:
        print_figures(runs)


if __name__ == "__main__":
    main()
