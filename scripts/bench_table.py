#!/usr/bin/env python3
"""Prints one table of every benchmark from the Google Benchmark JSON files given:
benchmark, median of the repetitions, target, and whether the median meets it."""
import json
import sys
from pathlib import Path

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(paths):
    """{program: {run name: median aggregate (or the single run)}}"""
    programs = {}
    for path in paths:
        try:
            data = json.loads(Path(path).read_text())
        except (OSError, ValueError) as error:
            print(f"bench_table: {path}: {error}", file=sys.stderr)
            continue
        runs = {}
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                runs[name] = {"error": b.get("error_message", "error")}
            elif b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    runs[name] = b
            else:
                runs.setdefault(name, b)  # no repetitions: the run itself
        programs[Path(path).stem] = runs
    return programs


def ms(run):
    return run["real_time"] * UNIT_MS[run.get("time_unit", "ns")]


def find(runs, prefix):
    return [(name, run) for name, run in runs.items() if name.split("/")[0] == prefix]


def check(value, target, at_most):
    return value <= target if at_most else value >= target


def main(paths):
    programs = load(paths)
    rows = []  # (benchmark, median text, target text, met or None)

    def add(program, name, value, unit, target=None, at_most=True, fmt="{:.1f}", informational=False):
        """informational: the target is shown in brackets and not held (the PostgreSQL runs,
        whose targets are set for SQLite)."""
        wanted = "-" if target is None else f"{'<=' if at_most else '>='} {fmt.format(target)}{unit}"
        if informational and target is not None:
            wanted = f"({wanted})"
        if value is None:
            rows.append((f"{program} {name}", "error", "" if target is None else wanted, False))
            return
        text = fmt.format(value) + unit
        if target is None or informational:
            rows.append((f"{program} {name}", text, wanted, None))
        else:
            rows.append((f"{program} {name}", text, wanted, check(value, target, at_most)))

    def value_of(run, key=None):
        if "error" in run:
            return None
        return ms(run) if key is None else run.get(key)

    add_plain = add

    def add_on_postgres(program, name, *args, **kwargs):
        add_plain(program, name + " (PostgreSQL)", *args, informational=True, **kwargs)

    def engine_of(name):
        """The benchmark's base name, and whether it is the run on PostgreSQL."""
        base = name.split("/")[0]
        if base.endswith("_Postgres"):
            return base[: -len("_Postgres")], True
        return base, False

    decoder = programs.get("bench_decoder", {})
    for name, run in sorted(decoder.items()):
        base, _, arg = name.partition("/")
        if base == "BM_Hex_Floor":
            continue  # the other half of each ratio
        if base != "BM_Parse_Input":
            add("bench_decoder", name, value_of(run), " ms", None, fmt="{:.3f}")
            continue
        floor = decoder.get("BM_Hex_Floor" + (f"/{arg}" if arg else ""), {"error": "no floor"})
        ratio = None
        if "error" not in run and "error" not in floor and floor.get("bytes_per_second"):
            ratio = run["bytes_per_second"] / floor["bytes_per_second"]
        add("bench_decoder", f"Parse_Input / hex floor throughput ({run.get('label') or arg})", ratio, "", 0.25,
            at_most=False, fmt="{:.3f}")

    cli = programs.get("bench_cli", {})
    for name, run in sorted(cli.items()):
        if name.split("/")[0] in ("BM_ProgramStartup", "BM_ProcessFloor"):
            continue  # times, below
        mbps = None if "error" in run else run.get("bytes_per_second", 0) / 1e6
        add("bench_cli", name + " throughput", mbps, " MB/s", 150.0 if name.startswith("BM_DecodeJsonl") else None,
            at_most=False, fmt="{:.0f}")

    def cli_run(base, threads=None):
        """The median of a bench_cli run by its name, or an error run when it is missing."""
        for name, run in cli.items():
            parts = name.split("/")
            if parts[0] == base and (threads is None or f"threads:{threads}" in parts):
                return run
        return {"error": "not run"}

    def speed_ratio(fast, slow):
        if "error" in fast or "error" in slow or not slow.get("bytes_per_second"):
            return None
        return fast["bytes_per_second"] / slow["bytes_per_second"]

    # Decoding on both cores: the whole program, start-up included, with two threads
    # against one on the 6 MB mixed log; the same in process for a closer look.
    if any(name.startswith("BM_ProgramMixedJsonl") for name in cli):
        add("bench_cli", "tavik-decode 6 MB mixed log, threads 2 / threads 1 (whole program)",
            speed_ratio(cli_run("BM_ProgramMixedJsonl", 2), cli_run("BM_ProgramMixedJsonl", 1)), "", 1.8,
            at_most=False, fmt="{:.2f}")
    if any(name.startswith("BM_ProgramPairMixedJsonl") for name in cli):
        add("bench_cli", "  two one-thread runs at once / one run (what two cores give here)",
            speed_ratio(cli_run("BM_ProgramPairMixedJsonl"), cli_run("BM_ProgramMixedJsonl", 1)), "", fmt="{:.2f}")
    # What every run costs besides decoding, and what any process costs on this machine.
    for base, label in (("BM_ProgramStartup", "  tavik-decode start-up and exit, empty input"),
                        ("BM_ProcessFloor", "  a process that does nothing (/bin/true)")):
        if any(name.split("/")[0] == base for name in cli):
            run = cli_run(base)
            add("bench_cli", label, None if "error" in run else ms(run), " ms", fmt="{:.1f}")
    if any(name.startswith("BM_PipelineMixedJsonl") for name in cli):
        add("bench_cli", "  the same in process, threads 2 / threads 1",
            speed_ratio(cli_run("BM_PipelineMixedJsonl", 2), cli_run("BM_PipelineMixedJsonl", 1)), "", fmt="{:.2f}")
        add("bench_cli", "  the same in process, threads 2 / one-thread LogDecoder",
            speed_ratio(cli_run("BM_PipelineMixedJsonl", 2), cli_run("BM_LogDecoderMixedJsonl")), "", fmt="{:.2f}")
    if any(name.startswith("BM_PipelinePairMixedJsonl") for name in cli):
        add("bench_cli", "  two one-thread pipelines at once in process / one (threads sharing no data)",
            speed_ratio(cli_run("BM_PipelinePairMixedJsonl"), cli_run("BM_PipelineMixedJsonl", 1)), "", fmt="{:.2f}")

    window = programs.get("bench_window", {})
    window_targets = {"BM_Paste100Frames": 15.0, "BM_KeystrokeInto100Frames": 15.0, "BM_Paste5000Frames": 300.0}
    for name, run in sorted(window.items()):
        base = name.split("/")[0]
        if base == "BM_MemoryAfter1000Keystrokes":
            add("bench_window", "RSS growth after 1,000 keystrokes", value_of(run, "growth_MiB"), " MiB", 20.0)
        elif base in ("BM_KeystrokeInto10000Frames", "BM_KeystrokeInto10000MixedLines"):
            # Each keystroke timed alone; its median, like every keystroke's target.
            add("bench_window", f"{base}, median keystroke", value_of(run, "median_ms"), " ms", 15.0, fmt="{:.2f}")
        elif base.startswith(("BM_KeystrokeAt", "BM_KeystrokeInMiddle")):
            add("bench_window", f"{base}, median keystroke", value_of(run, "median_ms"), " ms", 15.0, fmt="{:.2f}")
            # The box's own share: the same keystrokes with the window's handler taken off.
            add("bench_window", "  the box alone (document, layout, paint)", value_of(run, "qt_ms"), " ms", fmt="{:.2f}")
        elif base == "BM_StartupRatio":
            # Offscreen neither window talks to a display server: for information only.
            add("bench_window", "start-up / bare Qt window, offscreen", value_of(run, "ratio"), "", fmt="{:.2f}")
            add("bench_window", "  one line of text, plain Qt, offscreen", value_of(run, "text_ratio"), "", fmt="{:.2f}")
            add("bench_window", "  menu bar alone, plain Qt, offscreen", value_of(run, "menu_ratio"), "", fmt="{:.2f}")
        else:
            add("bench_window", name, value_of(run), " ms", window_targets.get(base), fmt="{:.2f}")

    # The start-up target: the window's first paint on a real X server (Xvfb) within 1.5
    # times a bare Qt window's, both timed the same way in the same rounds.
    xvfb = programs.get("bench_window_xvfb", {})
    if not xvfb and find(window, "BM_StartupRatio"):
        add("bench_window", "start-up / bare Qt window, under Xvfb", None, "", 1.5, fmt="{:.2f}")
    for name, run in sorted(xvfb.items()):
        add("bench_window", "start-up / bare Qt window, under Xvfb", value_of(run, "ratio"), "", 1.5, fmt="{:.2f}")
        add("bench_window", "  one line of text, plain Qt, under Xvfb", value_of(run, "text_ratio"), "", fmt="{:.2f}")
        add("bench_window", "  menu bar alone, plain Qt, under Xvfb", value_of(run, "menu_ratio"), "", fmt="{:.2f}")

    hardening = programs.get("bench_hardening", {})
    # The 10 MB paste may take what the 5,000-frame paste may take (300 ms for 1.5 MB),
    # scaled to its size; a megabyte on one line must not freeze the window a second.
    hardening_targets = {"BM_Paste10MB": 2100.0, "BM_PasteMegabyteLine": 1000.0}
    for name, run in sorted(hardening.items()):
        add("bench_hardening", name, value_of(run), " ms", hardening_targets.get(name.split("/")[0]), fmt="{:.0f}")

    history = programs.get("bench_history", {})
    for name, run in sorted(history.items()):
        base, on_postgres = engine_of(name)
        put = add_on_postgres if on_postgres else add_plain
        if base == "BM_FullRangeFirstPlot":
            put("bench_history", "one parameter, a year of 1,000,000 frames, on screen", value_of(run), " ms", 300.0, fmt="{:.0f}")
            put("bench_history", "  the same, CPU time of the window's thread", value_of(run, "cpu_ms"), " ms", fmt="{:.0f}")
        elif base == "BM_FullRangeLoaded":
            put("bench_history", "  the same, until every frame of it is in memory", value_of(run), " ms", fmt="{:.0f}")
        elif base == "BM_LastPassFirstPlot":
            put("bench_history", "one parameter, the last pass, on screen", value_of(run), " ms", 300.0, fmt="{:.0f}")
        elif base == "BM_ZoomPanRedraw":
            put("bench_history", "zoom or pan step, median of 100", value_of(run, "median_ms"), " ms", 16.0, fmt="{:.2f}")
            put("bench_history", "zoom or pan step, worst of 100", value_of(run, "worst_ms"), " ms", 33.0, fmt="{:.2f}")
            put("bench_history", "  the same, CPU time of the window's thread", value_of(run, "worst_cpu_ms"), " ms", fmt="{:.2f}")
        elif base == "BM_FullRangeWindowGaps":
            put("bench_history", "  the same in the window, longest event-loop gap, CPU time", value_of(run, "longest_gap_cpu_ms"),
                " ms", fmt="{:.1f}")
            put("bench_history", "  the same, by the clock", value_of(run, "longest_gap_ms"), " ms", fmt="{:.0f}")
        elif base == "BM_MemoryFourParameters":
            put("bench_history", "resident memory, four parameters of the year", value_of(run, "rss_MiB"), " MiB", 200.0, fmt="{:.0f}")
        elif base in ("BM_ExportYearCsv", "BM_ExportYearPng"):
            # The window's own work between two turns of its event loop is what an export
            # may add; on a shared machine the clock also counts other programs' turns.
            what = "CSV of the year (1,000,000 frames)" if base == "BM_ExportYearCsv" else "PNG of the year"
            if name.split("/")[1] == "own_thread:1":
                add("bench_history", f"export {what}, longest event-loop gap, CPU time", value_of(run, "longest_gap_cpu_ms"),
                    " ms", 16.0, fmt="{:.1f}")
                add("bench_history", "  the same, by the clock", value_of(run, "longest_gap_ms"), " ms", fmt="{:.0f}")
                add("bench_history", "  the same, until written", value_of(run), " ms", fmt="{:.0f}")
            else:
                add("bench_history", f"  export {what} on the window's thread (as before), gap, CPU time",
                    value_of(run, "longest_gap_cpu_ms"), " ms", fmt="{:.0f}")
                add("bench_history", "  the same, by the clock", value_of(run, "longest_gap_ms"), " ms", fmt="{:.0f}")
        else:
            put("bench_history", name, value_of(run), " ms", None, fmt="{:.3f}")

    # File > Add to archive of 200,000 frames: what the add leaves the window's thread to do
    # between two turns of its event loop (before it had a thread of its own, the whole add:
    # about 10 s of CPU time, 20 s by the clock).
    for name, run in sorted(programs.get("bench_window_archive", {}).items()):
        if name.split("/")[0] == "BM_StoreBesideEmptyLoop":
            add("bench_window_archive", "  floor: the same store beside an empty event loop, gap, CPU time",
                value_of(run, "longest_gap_cpu_ms"), " ms", fmt="{:.1f}")
            continue
        behind = "" if name.split("/")[1] == "locked:0" else " behind another writer's lock"
        add("bench_window_archive", f"add 200,000 frames to the archive{behind}, longest event-loop gap, CPU time",
            value_of(run, "longest_gap_cpu_ms"), " ms", 16.0, fmt="{:.1f}")
        add("bench_window_archive", "  the same, by the clock", value_of(run, "longest_gap_ms"), " ms", fmt="{:.0f}")
        add("bench_window_archive", "  the same, until stored", value_of(run), " ms", fmt="{:.0f}")

    for name, run in sorted(programs.get("bench_receive", {}).items()):
        base = name.split("/")[0]
        if base == "BM_PublishToRecordPrinted":
            add("bench_receive", "publish to record printed, median", value_of(run), " ms", 5.0, fmt="{:.2f}")
        elif base == "BM_TenThousandFrames":
            add("bench_receive", "10,000 frames published, decoded", value_of(run, "decoded"), "", 10000,
                at_most=False, fmt="{:.0f}")
            add("bench_receive", "10,000 frames published, archived", value_of(run, "archived"), "", 10000,
                at_most=False, fmt="{:.0f}")
            add("bench_receive", "10,000 frames published, until the last record", value_of(run), " ms", fmt="{:.0f}")
        elif base == "BM_FileOfHundredThousandFrames":
            add("bench_receive", "log of 100,000 frames read, longest event-loop gap", value_of(run, "longest_gap_ms"),
                " ms", 15.0, fmt="{:.2f}")
            add("bench_receive", "  the same, CPU time of the reading thread", value_of(run, "longest_gap_cpu_ms"), " ms",
                fmt="{:.2f}")
            add("bench_receive", "log of 100,000 frames read, until finished", value_of(run), " ms", fmt="{:.0f}")
        else:
            add("bench_receive", name, value_of(run), " ms", fmt="{:.3f}")

    for name, run in sorted(programs.get("bench_receive_window", {}).items()):
        base = name.split("/")[0]
        if base == "BM_PublishToGrid":
            add("bench_receive_window", "publish to grid, median", value_of(run), " ms", 50.0, fmt="{:.1f}")
        elif base == "BM_KeystrokeWhileReceiving":
            add("bench_receive_window", "keystroke while 50 frames/s arrive, median", value_of(run), " ms", 15.0,
                fmt="{:.2f}")
        elif base == "BM_LogFileOfHundredThousandFrames":
            add("bench_receive_window", "log of 100,000 frames read, longest event-loop gap", value_of(run, "longest_gap_ms"),
                " ms", fmt="{:.1f}")
            add("bench_receive_window", "  the same, CPU time of the window's thread", value_of(run, "longest_gap_cpu_ms"),
                " ms", fmt="{:.1f}")
            add("bench_receive_window", "log of 100,000 frames read, until finished", value_of(run), " ms", fmt="{:.0f}")
        else:
            add("bench_receive_window", name, value_of(run), " ms", fmt="{:.3f}")

    archive = programs.get("bench_archive", {})
    # A re-ingest must be at least as fast as the ingest of new frames, and both >= 50,000.
    new_ingest = next((value_of(run, "frames/s") for name, run in archive.items()
                       if name.split("/")[0] == "BM_IngestNew"), None)
    new_ingest_postgres = next((value_of(run, "frames/s") for name, run in archive.items()
                                if name.split("/")[0] == "BM_IngestNew_Postgres"), None)
    for name, run in sorted(archive.items()):
        base, on_postgres = engine_of(name)
        put = add_on_postgres if on_postgres else add_plain
        if base == "BM_IngestNew":
            put("bench_archive", "ingest of 200,000 new frames", value_of(run, "frames/s"), " frames/s", 50000.0,
                at_most=False, fmt="{:.0f}")
        elif base == "BM_Reingest":
            put("bench_archive", "ingest of the same 200,000 again", value_of(run, "frames/s"), " frames/s",
                max(50000.0, (new_ingest_postgres if on_postgres else new_ingest) or 0.0), at_most=False, fmt="{:.0f}")
        elif base == "BM_ExportCsv1M":
            mbps = None if "error" in run else run.get("bytes_per_second", 0) / 1e6
            put("bench_archive", "export of 1,000,000 frames as CSV", mbps, " MB/s", 100.0, at_most=False, fmt="{:.0f}")
            put("bench_archive", "  the same, growth of resident memory", value_of(run, "rss_growth_MiB"), " MiB",
                fmt="{:.0f}")
        elif base == "BM_SelectDay1M":
            put("bench_archive", "one parameter, one day of 1,000,000 frames", value_of(run), " ms", 300.0, fmt="{:.1f}")
        else:
            put("bench_archive", name, value_of(run), " ms", None, fmt="{:.1f}")

    for program, runs in sorted(programs.items()):
        if program in ("bench_decoder", "bench_cli", "bench_window", "bench_window_xvfb", "bench_hardening",
                       "bench_receive", "bench_receive_window", "bench_archive", "bench_history", "bench_window_archive"):
            continue
        for name, run in sorted(runs.items()):
            add(program, name, value_of(run), " ms", None, fmt="{:.3f}")

    headers = ("benchmark", "median", "target", "met")
    table = [(b, m, t, "-" if met is None else ("yes" if met else "NO")) for b, m, t, met in rows]
    widths = [max(len(str(r[i])) for r in [headers] + table) for i in range(4)]
    line = "  ".join("{:<%d}" % w for w in widths)
    print(line.format(*headers))
    print("  ".join("-" * w for w in widths))
    for r in table:
        print(line.format(*r))
    with_target = [r for r in rows if r[3] is not None]
    met = sum(1 for r in with_target if r[3])
    print(f"\n{met} of {len(with_target)} targets met (medians of the repetitions; times are wall-clock).")
    return 0 if met == len(with_target) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
