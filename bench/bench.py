#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Times quillmar against the openssl command on this machine.

sign and verify, on a 512 MiB file in the page cache and on a tiny file, with
the same P-256 key. The programs alternate pair by pair (one hyperfine run of
each per round, the order flipped every other round) so that drift in the
machine's speed hits both alike; each ratio is the median of the per-round
ratios. The SHA-256 compute limit (openssl speed at 32 KiB blocks) is measured
between the large-file rounds too, in wall-clock time, so that it sees the
same machine as the programs; the CPU-time figure openssl prints by default is
reported beside it. Also the peak memory of `quillmar sign` on both files, the
in-process Google Benchmark when its program is given, and what each
protection of the release program costs: each --without program (the release
program built without one protection) alternates with the release program on
the tiny file the same way.

Prints the results and writes them as Markdown to a results file; with
--readme it also replaces the text between the performance markers of the
README (and nothing else in it).
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

LARGE_MIB = 512
SPEED_BLOCK = 32768
README_BEGIN = "<!-- performance:begin -->"
README_END = "<!-- performance:end -->"

TARGETS = {
    "large_sign_openssl": 0.80,
    "large_sign_limit": 1.20,
    "tiny_sign_openssl": 0.35,
    "tiny_verify_openssl": 0.35,
    "memory_kib": 1024,
}


def sh(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Series:
    """Wall times (and CPU times) of one command over the rounds."""

    def __init__(self):
        self.wall, self.cpu = [], []

    def add(self, result):
        self.wall.append(result["mean"])
        self.cpu.append(result["user"] + result["system"])

    def median(self):
        return statistics.median(self.wall)

    def spread_ms(self):
        """The middle 80 % of the rounds, in milliseconds."""
        return percentile(self.wall, 0.1) * 1000, percentile(self.wall, 0.9) * 1000


def run_pair(cmd_a, cmd_b, series_a, series_b, flip, cwd, json_path):
    """One hyperfine run of each command; flip swaps the order."""
    first, second = (cmd_b, cmd_a) if flip else (cmd_a, cmd_b)
    sh(["hyperfine", "-N", "--runs", "1", "--style", "none", "--export-json", json_path, first, second],
       cwd=cwd)
    results = json.load(open(json_path))["results"]
    by_command = {r["command"]: r for r in results}
    series_a.add(by_command[cmd_a])
    series_b.add(by_command[cmd_b])


def sha256_limit(elapsed, seconds):
    """Bytes per second of `openssl speed -evp sha256` at 32 KiB blocks."""
    args = ["openssl", "speed"] + (["-elapsed"] if elapsed else []) + [
        "-evp", "sha256", "-bytes", str(SPEED_BLOCK), "-seconds", str(seconds)]
    line = [l for l in sh(args).stdout.splitlines() if l.startswith("sha256")][-1]
    return float(line.split()[-1].rstrip("k")) * 1000.0


def peak_kib(command, cwd, runs=3):
    peaks = []
    for _ in range(runs):
        res = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + command, cwd=cwd,
                             capture_output=True, text=True, check=True)
        peaks.append(int(res.stderr.strip().splitlines()[-1]))
    return max(peaks)


def load_average():
    """The load averages, and the share of the last 10 s in which some task waited for a CPU."""
    try:
        text = " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "unknown"
    try:
        some = open("/proc/pressure/cpu").readline().split()[1].split("=")[1]
        text += f" (CPU pressure {some} %)"
    except (OSError, IndexError):
        pass
    return text


def machine_line():
    cpu = "unknown processor"
    try:
        cpu = [l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")][0]
        flags = [l for l in open("/proc/cpuinfo") if l.startswith("flags")][0].split()
        if "sha_ni" in flags:
            cpu += " with SHA-NI"
    except (OSError, IndexError):
        pass
    return (f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}; "
            f"{sh(['openssl', 'version']).stdout.strip()}")


def prepare(work, program):
    os.makedirs(work, exist_ok=True)
    large, tiny = os.path.join(work, "large.bin"), os.path.join(work, "tiny.txt")
    if not os.path.exists(large) or os.path.getsize(large) != LARGE_MIB << 20:
        with open(large, "wb") as f:
            for _ in range(LARGE_MIB):
                f.write(os.urandom(1 << 20))
    with open(tiny, "w") as f:
        f.write("tiny release note\n")
    for name in os.listdir(work):
        if name in ("private.pem", "public.pem") or ".old." in name:
            os.remove(os.path.join(work, name))
    sh([program, "generate"], cwd=work)
    # Into the page cache the same way on every run: how the cache holds a file
    # (small pages or large folios, after writes, read-ahead or reclaim) changes
    # what each read costs by half, so the file is dropped and read back once.
    with open(large, "rb") as f:
        os.fsync(f.fileno())
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        while f.read(1 << 20):
            pass
    return large, tiny


def google_benchmark(path):
    """Rows (name, time, unit, throughput) of the in-process benchmark."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "gbench.json")
        sh([path, f"--benchmark_out={out}", "--benchmark_out_format=json", "--benchmark_repetitions=3",
            "--benchmark_report_aggregates_only=true"])
        data = json.load(open(out))
    rows = []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        rate = b.get("bytes_per_second")
        name = b["run_name"].replace("/real_time", "").replace(f"/{64 << 20}", " (64 MiB)")
        rows.append((name, b["real_time"], b["time_unit"],
                     f"{rate / 1e6:.0f} MB/s" if rate else ""))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--readme", help="README whose performance span gets the results")
    parser.add_argument("--gbench", help="the Google Benchmark program to run as well")
    parser.add_argument("--without", action="append", default=[], metavar="PROTECTION=PROGRAM",
                        help="the program built without a protection, to time against --program")
    parser.add_argument("--rounds-tiny", type=int, default=60)
    parser.add_argument("--rounds-large", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=3)
    args = parser.parse_args()

    program = os.path.abspath(args.program)
    work = os.path.abspath(args.workdir)
    load_before = load_average()
    large, tiny = prepare(work, program)
    json_path = os.path.join(work, "round.json")

    measured = {}
    limits_wall = []
    for label, path, rounds in (("512 MiB", large, args.rounds_large), ("tiny", tiny, args.rounds_tiny)):
        sig = sh([program, "sign", path], cwd=work).stdout.strip()
        sh(["openssl", "dgst", "-sha256", "-sign", "private.pem", "-out", "sig.der", path], cwd=work)
        commands = {
            "sign": (f"{program} sign {path}", f"openssl dgst -sha256 -sign private.pem -out sig.der {path}"),
            "verify": (f"{program} verify -s {sig} {path}",
                       f"openssl dgst -sha256 -verify public.pem -signature sig.der {path}"),
        }
        series = {(cmd, who): Series() for cmd in commands for who in ("quillmar", "openssl")}
        warmup = 1 if label == "512 MiB" else args.warmup
        for round_ in range(-warmup, rounds):
            for cmd, (q, o) in commands.items():
                if round_ < 0:
                    run_pair(q, o, Series(), Series(), False, work, json_path)
                    continue
                run_pair(q, o, series[(cmd, "quillmar")], series[(cmd, "openssl")], round_ % 2 == 1, work,
                         json_path)
            if label == "512 MiB" and round_ >= 0:
                limits_wall.append(sha256_limit(elapsed=True, seconds=1))
        for cmd in commands:
            measured[(label, cmd)] = (series[(cmd, "quillmar")], series[(cmd, "openssl")])

    costs = []
    for given in args.without:
        protection, other = given.split("=", 1)
        other = os.path.abspath(other)
        with_it, without_it = Series(), Series()
        # A few tenths of a millisecond against a spread of several on a busy
        # machine: three times the rounds of the openssl comparison.
        for round_ in range(-args.warmup, 3 * args.rounds_tiny):
            if round_ < 0:
                run_pair(f"{program} sign {tiny}", f"{other} sign {tiny}", Series(), Series(), False, work, json_path)
                continue
            run_pair(f"{program} sign {tiny}", f"{other} sign {tiny}", with_it, without_it, round_ % 2 == 1, work,
                     json_path)
        costs.append((protection, with_it, without_it))

    limit_cpu = sha256_limit(elapsed=False, seconds=3)
    mem_large = peak_kib([program, "sign", large], work)
    mem_tiny = peak_kib([program, "sign", tiny], work)
    gbench_rows = google_benchmark(os.path.abspath(args.gbench)) if args.gbench else []
    load_after = load_average()

    def paired_ratio(a, b):
        return statistics.median(x / y for x, y in zip(a.wall, b.wall))

    large_bytes = LARGE_MIB << 20
    q_large_sign = measured[("512 MiB", "sign")][0]
    limit_ratios = [t / (large_bytes / limit) for t, limit in zip(q_large_sign.wall, limits_wall)]
    limit_wall = statistics.median(limits_wall)
    checks = [
        ("512 MiB sign / openssl", paired_ratio(*measured[("512 MiB", "sign")]), TARGETS["large_sign_openssl"]),
        ("512 MiB sign / SHA-256 limit", statistics.median(limit_ratios), TARGETS["large_sign_limit"]),
        ("tiny sign / openssl", paired_ratio(*measured[("tiny", "sign")]), TARGETS["tiny_sign_openssl"]),
        ("tiny verify / openssl", paired_ratio(*measured[("tiny", "verify")]), TARGETS["tiny_verify_openssl"]),
    ]

    lines = [f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {machine_line()}.",
             "",
             f"- Load average (1, 5, 15 min): {load_before} before, {load_after} after.",
             f"- Rounds: {args.rounds_large} on the 512 MiB file, {args.rounds_tiny} on the tiny file; "
             f"times are medians, the range beside each is the 10th to 90th percentile of the rounds; "
             f"a ratio is the median of the per-round ratios.",
             "",
             "| file | command | quillmar (ms) | openssl (ms) | ratio |",
             "|---|---|---:|---:|---:|"]
    for (label, cmd), (q, o) in measured.items():
        q_lo, q_hi = q.spread_ms()
        o_lo, o_hi = o.spread_ms()
        lines.append(f"| {label} | {cmd} | {q.median() * 1000:.2f} ({q_lo:.2f}–{q_hi:.2f}) "
                     f"| {o.median() * 1000:.2f} ({o_lo:.2f}–{o_hi:.2f}) | {paired_ratio(q, o):.2f} |")
    q_cpu = statistics.median(q_large_sign.cpu)
    lines += ["",
              f"- SHA-256 compute limit (`openssl speed -evp sha256`, 32 KiB blocks): "
              f"{limit_wall / 1e6:.0f} MB/s in wall-clock time between the large-file rounds "
              f"({large_bytes / limit_wall * 1000:.1f} ms for 512 MiB), {limit_cpu / 1e6:.0f} MB/s in CPU time "
              f"({large_bytes / limit_cpu * 1000:.1f} ms). `quillmar sign` on 512 MiB used {q_cpu * 1000:.1f} ms "
              f"of CPU time, {q_cpu / (large_bytes / limit_cpu):.2f} times the CPU-time limit.",
              f"- Peak memory of `quillmar sign`: {mem_large} KiB on 512 MiB, {mem_tiny} KiB on the tiny file "
              f"(difference {mem_large - mem_tiny} KiB).",
              "",
              "| target | measured | bound | met |",
              "|---|---:|---:|---|"]
    all_met = True
    for name, value, bound in checks:
        met = value <= bound
        all_met &= met
        lines.append(f"| {name} | {value:.3f} | {bound:.2f} | {'yes' if met else 'NO'} |")
    mem_met = mem_large - mem_tiny <= TARGETS["memory_kib"]
    all_met &= mem_met
    lines.append(f"| peak memory 512 MiB − tiny | {mem_large - mem_tiny} KiB | {TARGETS['memory_kib']} KiB "
                 f"| {'yes' if mem_met else 'NO'} |")
    if costs:
        lines += ["", f"What each protection of the release program costs on a tiny `sign`: the program built "
                  f"without it alternating with the release program, {3 * args.rounds_tiny} rounds; the median, "
                  f"and in parentheses the fastest tenth of the rounds (the 10th percentile), which a busy "
                  f"machine disturbs least:", "",
                  "| protection | with it (ms) | without it (ms) | cost (ms) |", "|---|---:|---:|---:|"]
        for protection, with_it, without_it in costs:
            fast_with, fast_without = percentile(with_it.wall, 0.1) * 1000, percentile(without_it.wall, 0.1) * 1000
            lines.append(f"| {protection} | {with_it.median() * 1000:.2f} ({fast_with:.2f}) "
                         f"| {without_it.median() * 1000:.2f} ({fast_without:.2f}) "
                         f"| {(with_it.median() - without_it.median()) * 1000:+.2f} "
                         f"({fast_with - fast_without:+.2f}) |")
    if gbench_rows:
        lines += ["", "In-process (Google Benchmark, median of 3 repetitions):", "",
                  "| benchmark | time | throughput |", "|---|---:|---:|"]
        for name, value, unit, rate in gbench_rows:
            lines.append(f"| {name} | {value:.1f} {unit} | {rate} |")
    text = "\n".join(lines) + "\n"

    os.makedirs(os.path.dirname(os.path.abspath(args.results)), exist_ok=True)
    with open(args.results, "w") as f:
        f.write(text)
    print(text)
    if args.readme:
        replace_readme_span(args.readme, text)
    print("every target met" if all_met else "SOME TARGETS MISSED")
    return 0 if all_met else 1


def replace_readme_span(path, results):
    """Puts the results between the markers; the rest of the file stays as it is on disk now."""
    reproduce = ("Reproduce with `make bench` on a quiet machine (check `uptime`): it builds the release "
                 "program and, for the costs, the same program once without its random load address (a static "
                 "program at a fixed address) and once without the compiler's and linker's protections (stack "
                 "protector, stack-clash probes, CET, fortified calls, RELRO and immediate binding), runs this "
                 "comparison and the in-process benchmark, and writes the table here and to "
                 "bench/results/latest.md. On a shared machine the ratios move by a few hundredths from run to "
                 "run. The large file's ratio to the SHA-256 limit cannot go far below 1.2: besides hashing, "
                 "every byte is copied from the page cache into the 32 KiB read buffer, one system call per "
                 "32 KiB, which costs about a sixth of the hashing time here.\n")
    with open(path) as f:
        current = f.read()
    begin, end = current.find(README_BEGIN), current.find(README_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path}: the performance markers are missing")
    updated = current[:begin + len(README_BEGIN)] + "\n" + results + "\n" + reproduce + current[end:]
    temp = path + ".bench-tmp"
    with open(temp, "w") as f:
        f.write(updated)
    os.replace(temp, path)


if __name__ == "__main__":
    sys.exit(main())
