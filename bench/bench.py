#!/usr/bin/env python3
# SPDX-License-Identifier: ISC
"""Times quillmar against the small signing tools of the field on this machine.

On a tiny file, `sign` and `verify` of quillmar, minisign, signify and the
openssl command, each with a key of its own made for the run, and an empty
program linked like quillmar, the floor under any command. On a 256 MiB and
a 1 GiB file in the page cache, `sign` and `verify` of quillmar beside
`openssl dgst`, `sha256sum` and minisign, and of the other builds of quillmar
given with --large (the Debian package's program, linked against Debian's
shared nettle) and --wine (the Windows program, under Wine), each with its
peak resident set. All programs of one file run in
interleaved rounds: each round runs every command once, the order rotated by
one from round to round, so that drift in the machine's speed hits all alike.
Each run is timed from the spawn to the wait, and its CPU time (user + system)
comes from the rusage of that child alone. A ratio between two commands is the
median of the per-round ratios.

The SHA-256 compute limit (openssl speed at 32 KiB blocks) is measured after
each large-file round, in wall-clock and in CPU time, so that it sees the same
machine as the programs; each command's time is set against the limit of its
own round. Also the in-process Google Benchmark when its program is given, and what
each protection of the release program costs: each --without program (the
release program built without one protection) alternates with the release
program on the tiny file the same way.

With --build, other builds of the program (each with the empty program
linked like it) run in rounds of their own beside the release program and
minisign's verify: what each way of linking costs at start-up, and each
build's tiny verify against minisign's.

With --receiver-bench, the C library (libquillmar-receiver, the shared
library as a caller links it) in-process, from a program of its own that runs
the compared cases in rounds the same way (see bench/receiver_bench.cpp): a
tiny message's check through the API beside nettle's own verification and
OpenSSL's EVP_DigestVerify, the 256 MiB file's check beside nettle's SHA-256
over the same bytes in memory plus a plain read of the file, and the peak
resident set of checking a 1 MiB and the 256 MiB file, each in a fresh
process.

Prints the results with the targets and whether each is met and writes them as
Markdown to a results file; with --doc it also replaces the text between the
performance markers of that file (and nothing else in it).
"""
import argparse
import gc
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LARGE_MIBS = (256, 1024)
SPEED_BLOCK = 32768
DOC_BEGIN = "<!-- performance:begin -->"
DOC_END = "<!-- performance:end -->"

PEERS = ("minisign", "signify", "openssl")
PROGRAMS = ("quillmar",) + PEERS
FLOOR = "empty program"

# Ratios of quillmar's time to another's: `ahead` must stay below its bound,
# the others may reach theirs.
AHEAD = 1.00
TARGETS = {
    "tiny_sign_floor": 1.30,
    "large_limit_cpu": 1.15,
    "memory_kib": 1024,
}
# The peers of the large files. signify reads a whole file into memory.
LARGE_PEERS = ("openssl", "sha256sum", "minisign")

# The C library's bounds: its own cost over nettle's verification, its
# large file's check over hashing in memory plus reading, and how far its peak
# memory on that file may lie above that on 1 MiB and still be flat.
RECEIVER_TARGETS = {"tiny_nettle": 1.05, "large_limit": 1.05, "memory_kib": 1024}
RECEIVER_CALLS = 20  # calls of one case in a row make one timing of a tiny check
SMALL_MIB = 1

QUICK = {"rounds_tiny": 15, "rounds_large": 1, "warmup": 1, "gbench_repetitions": 1}


def sh(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Series:
    """Wall time and CPU time of one command over the rounds."""

    def __init__(self):
        self.wall, self.cpu = [], []

    def add(self, wall, cpu):
        self.wall.append(wall)
        self.cpu.append(cpu)

    def cell(self):
        """`wall / CPU` medians in milliseconds, and the middle 80 % of the wall times."""
        lo, hi = percentile(self.wall, 0.1) * 1000, percentile(self.wall, 0.9) * 1000
        return (f"{statistics.median(self.wall) * 1000:.2f} / {statistics.median(self.cpu) * 1000:.2f} "
                f"({lo:.2f}–{hi:.2f})")


def paired_ratio(a, b, kind="wall"):
    return statistics.median(x / y for x, y in zip(getattr(a, kind), getattr(b, kind)))


# The programs' own output is not what is measured: it goes to /dev/null, and
# they read nothing from the terminal.
QUIET = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
         (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
         (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]


def run_timed(argv):
    """Wall time and the child's CPU time, in seconds."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=QUIET)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed with status {os.waitstatus_to_exitcode(status)}: {' '.join(argv)}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(command, runs=3):
    """Peak memory of the command under /usr/bin/time.

    Not from the rusage above: a spawned child's peak counts the memory of the
    process it was spawned from, here the harness, until it runs the program.
    """
    peaks = []
    for _ in range(runs):
        res = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + command, capture_output=True, text=True,
                             check=True)
        peaks.append(int(res.stderr.strip().splitlines()[-1]))
    return max(peaks)


def interleaved(commands, rounds, warmup, after_round=None):
    """Series of each command of the list (key, argv), run once per round in a rotated order."""
    series = {key: Series() for key, _ in commands}
    gc.disable()
    try:
        for round_ in range(-warmup, rounds):
            shift = round_ % len(commands)
            for key, argv in commands[shift:] + commands[:shift]:
                measured = run_timed(argv)
                if round_ >= 0:
                    series[key].add(*measured)
            if round_ >= 0 and after_round:
                after_round()
    finally:
        gc.enable()
    return series


def sha256_limit(elapsed, seconds=1):
    """Bytes per second of `openssl speed -evp sha256` at 32 KiB blocks."""
    args = ["openssl", "speed"] + (["-elapsed"] if elapsed else []) + [
        "-evp", "sha256", "-bytes", str(SPEED_BLOCK), "-seconds", str(seconds)]
    line = [l for l in sh(args).stdout.splitlines() if l.startswith("sha256")][-1]
    return float(line.split()[-1].rstrip("k")) * 1000.0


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


def version(argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    return (result.stdout + result.stderr).strip().splitlines()[0]


def machine_line():
    cpu = "unknown processor"
    try:
        cpu = [l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")][0]
        flags = [l for l in open("/proc/cpuinfo") if l.startswith("flags")][0].split()
        if "sha_ni" in flags:
            cpu += " with SHA-NI"
    except (OSError, IndexError):
        pass
    # signify prints no version; its Debian package has one.
    signify = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "signify-openbsd"], capture_output=True,
                             text=True).stdout.strip() or "(version unknown)"
    return (f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}; "
            f"{version(['minisign', '-v'])}, signify-openbsd {signify}, {version(['openssl', 'version'])}")


def mib_label(mib):
    return f"{mib >> 10} GiB" if mib >= 1024 else f"{mib} MiB"


def prepare_files(work):
    """The large files (size in MiB, path) and the tiny file."""
    tiny = os.path.join(work, "tiny.txt")
    larges = [(mib, os.path.join(work, f"large-{mib}.bin")) for mib in LARGE_MIBS]
    for mib, large in larges:
        if not os.path.exists(large) or os.path.getsize(large) != mib << 20:
            with open(large, "wb") as f:
                for _ in range(mib):
                    f.write(os.urandom(1 << 20))
    with open(tiny, "w") as f:
        f.write("tiny release note\n")
    # Into the page cache the same way on every run: how the cache holds a file
    # (small pages or large folios, after writes, read-ahead or reclaim) changes
    # what each read costs by half, so the file is dropped and read back once.
    for _, large in larges:
        with open(large, "rb") as f:
            os.fsync(f.fileno())
            os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
            while f.read(1 << 20):
                pass
    return larges, tiny


def make_keys(work, quillmar, tools):
    """A fresh key pair of each program, without a password, in the work folder."""
    for name in os.listdir(work):
        if name.endswith((".pem", ".key", ".pub", ".sec")) or ".old." in name:
            os.remove(os.path.join(work, name))
    sh([quillmar, "generate"], cwd=work)
    sh([tools["minisign"], "-G", "-W", "-p", "minisign.pub", "-s", "minisign.key"], cwd=work)
    sh([tools["signify"], "-G", "-n", "-p", "signify.pub", "-s", "signify.sec"], cwd=work)
    sh([tools["openssl"], "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-out", "openssl-private.pem"], cwd=work)
    sh([tools["openssl"], "pkey", "-in", "openssl-private.pem", "-pubout", "-out", "openssl-public.pem"], cwd=work)


def commands_for(path, quillmar, tools, programs):
    """(program, sign argv, verify argv) of each program for one file.

    Each verifies a signature made beforehand, and each peer writes what it
    signs in the timed rounds to a file of its own, so signing never changes
    what the verifiers read. Every verifier is checked to accept its signature.
    """
    label = os.path.basename(path)
    minisign, signify, openssl = tools["minisign"], tools["signify"], tools["openssl"]
    signers = {
        "minisign": lambda out: [minisign, "-S", "-s", "minisign.key", "-x", out, "-m", path],
        "signify": lambda out: [signify, "-S", "-s", "signify.sec", "-x", out, "-m", path],
        "openssl": lambda out: [openssl, "dgst", "-sha256", "-sign", "openssl-private.pem", "-out", out, path],
    }
    verifiers = {
        "minisign": lambda sig: [minisign, "-V", "-p", "minisign.pub", "-x", sig, "-m", path],
        "signify": lambda sig: [signify, "-V", "-p", "signify.pub", "-x", sig, "-m", path],
        "openssl": lambda sig: [openssl, "dgst", "-sha256", "-verify", "openssl-public.pem", "-signature", sig,
                                path],
    }
    rows = []
    for program in programs:
        if program == "quillmar":
            sign = [quillmar, "sign", path]
            verify = [quillmar, "verify", "-s", sh(sign).stdout.strip(), path]
            if sh(verify).stdout != "The signature is valid\n":
                raise SystemExit(f"quillmar does not accept its own signature of {path}")
        else:
            reference = f"{label}.{program}-signature"
            sh(signers[program](reference))
            sign, verify = signers[program](f"{label}.{program}-signed"), verifiers[program](reference)
            sh(verify)
        rows.append((program, sign, verify))
    return rows


def google_benchmark(path, repetitions):
    """Rows (name, time, unit, throughput) of the in-process benchmark, whatever it holds."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "gbench.json")
        sh([path, f"--benchmark_out={out}", "--benchmark_out_format=json",
            f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"])
        data = json.load(open(out))
    wanted = "median" if repetitions > 1 else None
    rows = []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != wanted:
            continue
        rate = b.get("bytes_per_second")
        name = b["run_name"].replace("/real_time", "")
        name = re.sub(r"/(\d+)", lambda m: f" ({int(m.group(1)) >> 20} MiB)" if int(m.group(1)) >= 1 << 20
                      else m.group(0), name)
        rows.append((name, b["real_time"], b["time_unit"], f"{rate / 1e6:.0f} MB/s" if rate else ""))
    return rows


def receiver_library(bench, program, tiny, large, rounds_tiny, rounds_large, warmup):
    """The C library's per-round wall and CPU times of each case (tiny and large) and its peak memory on 1
    MiB and the large file.

    Runs in the work folder, whose public.pem and private.pem the release
    program made; each file is signed with that program.
    """
    small = os.path.abspath("small.bin")
    if not os.path.exists(small) or os.path.getsize(small) != SMALL_MIB << 20:
        with open(small, "wb") as f:
            f.write(os.urandom(SMALL_MIB << 20))
    public = os.path.abspath("public.pem")
    signature = {path: sh([program, "sign", path]).stdout.strip() for path in (tiny, small, large)}

    def times(*args):
        data = json.loads(sh([bench] + [str(a) for a in args]).stdout)
        return {name: {kind: [row[k] for row in data[key]] for kind, key in (("wall", "seconds"),
                                                                                ("cpu", "cpu_seconds"))}
                for k, name in enumerate(data["cases"])}

    tiny_times = times("tiny", public, signature[tiny], tiny, rounds_tiny, RECEIVER_CALLS, warmup)
    large_times = times("large", public, signature[large], large, rounds_large, 1)
    peaks = {}
    for label, path in (("1 MiB", small), ("large", large)):
        runs = [json.loads(sh([bench, "peak", public, signature[path], path]).stdout) for _ in range(3)]
        peaks[label] = max(run["peak_kib"] for run in runs)
    return tiny_times, large_times, peaks


def spread(times, scale, unit):
    """The median wall / CPU time and, in parentheses, the 10th to 90th percentile of the wall time."""
    wall = times["wall"]
    return (f"{statistics.median(wall) * scale:.1f} / {statistics.median(times['cpu']) * scale:.1f} {unit} "
            f"({percentile(wall, 0.1) * scale:.1f}–{percentile(wall, 0.9) * scale:.1f})")


def per_round(kind, measured, *baseline):
    """The median over the rounds of the measured time over the sum of the baseline's times."""
    rounds = zip(measured[kind], *(part[kind] for part in baseline))
    return statistics.median(m / sum(parts) for m, *parts in rounds)


def plural(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


def receiver_lines(tiny, large, peaks, rounds_tiny, rounds_large, size):
    """The C library's table and its checks (target, measured, bound, met)."""
    api, nettle, openssl = tiny["C API"], tiny["nettle"], tiny["OpenSSL"]
    to_nettle, to_openssl = per_round("wall", api, nettle), per_round("wall", api, openssl)
    file_api, in_memory, read = large["C API"], large["SHA-256 in memory"], large["read"]
    to_limit = per_round("wall", file_api, in_memory, read)
    # The CPU-time ratios beside the wall-time ones the bounds judge: on a
    # busy machine they show what other processes added to the wall time.
    cpu_nettle, cpu_openssl = per_round("cpu", api, nettle), per_round("cpu", api, openssl)
    cpu_limit = per_round("cpu", file_api, in_memory, read)
    memory = peaks["large"] - peaks["1 MiB"]
    checks = [
        ("C API tiny verify / nettle", f"{to_nettle:.3f}", f"≤ {RECEIVER_TARGETS['tiny_nettle']:.2f}",
         to_nettle <= RECEIVER_TARGETS["tiny_nettle"]),
        (f"C API {size} verify / (SHA-256 in memory + read)", f"{to_limit:.3f}",
         f"≤ {RECEIVER_TARGETS['large_limit']:.2f}", to_limit <= RECEIVER_TARGETS["large_limit"]),
        (f"C API peak memory, {size} − 1 MiB file", f"{memory:+d} KiB", f"≤ {RECEIVER_TARGETS['memory_kib']} KiB",
         memory <= RECEIVER_TARGETS["memory_kib"]),
    ]
    met = {name: "yes" if ok else "NO" for name, _, _, ok in checks}
    lines = [
        "", f"The C library, libquillmar-receiver, in-process: the shared library linked as a caller links it, "
        f"the key read once from the PEM file, the signature as text; beside it nettle (the system's shared "
        f"library, the one the C library loads) called directly, and OpenSSL's libcrypto. The cases of one "
        f"comparison alternate in rounds, the order rotated from round to round: "
        f"{plural(rounds_tiny, 'round')} of {RECEIVER_CALLS} calls of each on the tiny file, "
        f"{plural(rounds_large, 'round')} of one call of each on the {size} file (in the page cache). "
        f"Each cell: the median wall time / median CPU time (this thread's, user + system) per call and, in "
        f"parentheses, the 10th to 90th percentile of the wall time; a ratio "
        f"is the median of the per-round ratios, of the wall time / of the CPU time, and the bound judges the "
        f"wall time. Peak memory: the largest of three fresh processes' VmHWM after one "
        f"`quillmar_verify_file`.", "",
        "| comparison | C API | against | ratio | bound | met |",
        "|---|---:|---:|---:|---:|---|",
        f"| tiny verify: `quillmar_verify_bytes` against nettle's `sha256` and `ecdsa_verify` with the point "
        f"and the signature prepared once | {spread(api, 1e6, 'µs')} | {spread(nettle, 1e6, 'µs')} "
        f"| {to_nettle:.3f} / {cpu_nettle:.3f} | ≤ {RECEIVER_TARGETS['tiny_nettle']:.2f} "
        f"| {met['C API tiny verify / nettle']} |",
        f"| tiny verify: the same against OpenSSL's `EVP_DigestVerify` (a context per call, the DER "
        f"signature) | {spread(api, 1e6, 'µs')} | {spread(openssl, 1e6, 'µs')} "
        f"| {to_openssl:.3f} / {cpu_openssl:.3f} | for the record | — |",
        f"| {size} verify: `quillmar_verify_file` against nettle's `sha256` over the same bytes in memory "
        f"plus a read of the file into one 128 KiB buffer | {spread(file_api, 1e3, 'ms')} "
        f"| {spread(in_memory, 1e3, 'ms')} + {spread(read, 1e3, 'ms')} | {to_limit:.3f} / {cpu_limit:.3f} "
        f"| ≤ {RECEIVER_TARGETS['large_limit']:.2f} "
        f"| {met[f'C API {size} verify / (SHA-256 in memory + read)']} |",
        f"| peak resident set: {size} file against 1 MiB file | {peaks['large']} KiB | {peaks['1 MiB']} KiB "
        f"| {memory:+d} KiB | ≤ +{RECEIVER_TARGETS['memory_kib']} KiB (flat) "
        f"| {met[f'C API peak memory, {size} − 1 MiB file']} |",
        "",
        "OpenSSL's lead on the tiny check is neither the library's layers (the row above it) nor the hash of "
        "a few bytes: it is the curve arithmetic under the two scalar multiplications of a verification. "
        "OpenSSL's P-256 on x86-64 is its nistz256 code, whose field arithmetic is written for this one curve "
        "in assembly (Montgomery form); nettle multiplies field elements with GMP's general multiplication "
        "(`mpn_mul_n`) and reduces them with assembly of its own for the curve.",
    ]
    return lines, checks


class Wine:
    """The Windows program under Wine, in a prefix of its own in the work folder.

    One idle Windows program waits on a pipe for the whole run, so that the
    wine server and its services stay up between the timed runs, as they do
    on Windows; Wine's start of each program is still in its times.
    """

    def __init__(self, exe, work):
        self.exe = exe
        self.loader = shutil.which("wine64") or "/usr/lib/wine/wine64"
        os.environ.update(WINEPREFIX=os.path.join(work, "wine-prefix"), WINEDEBUG="-all", WINEARCH="win64")
        subprocess.run([self.loader, "wineboot", "--init"], capture_output=True, timeout=300)
        self.keeper = subprocess.Popen([self.loader, "cmd", "/c", "pause"], stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def argv(self, *args):
        return [self.loader, self.exe] + list(args)

    def close(self):
        self.keeper.stdin.close()
        self.keeper.wait(timeout=60)


def large_file(mib, path, program, tools, others, wine, rounds):
    """Each command's series on one large file, the SHA-256 limit of each round (wall and CPU), and each
    command's peak memory."""
    name = os.path.basename(path)
    peers = commands_for(path, program, tools, ("quillmar", "openssl", "minisign"))
    text = peers[0][2][3]
    rows = [("quillmar", sign, verify) for _, sign, verify in peers[:1]]
    rows += [(label, [other, "sign", path], [other, "verify", "-s", text, path]) for label, other in others]
    if wine:
        # The Windows program takes the file by its name in the work folder.
        rows.append(("quillmar.exe under Wine", wine.argv("sign", name), wine.argv("verify", "-s", text, name)))
    for label, sign, verify in rows[1:]:
        if sh(verify).stdout.strip() != "The signature is valid":
            raise SystemExit(f"{label} does not accept the release program's signature of {path}")
    rows += [(f"`{p} dgst`" if p == "openssl" else p, sign, verify) for p, sign, verify in peers[1:]]
    rows.append(("sha256sum", None, [tools["sha256sum"], path]))
    rotation = []
    for label, sign, verify in rows:
        if sign:
            rotation.append((("sign", label), sign))
        rotation.append((("verify", label), verify))
    limits = {"wall": [], "cpu": []}

    def limit():
        limits["wall"].append(sha256_limit(elapsed=True))
        limits["cpu"].append(sha256_limit(elapsed=False))

    series = interleaved(rotation, rounds, 1, after_round=limit)
    peaks = {key: peak_kib(argv, runs=1) for key, argv in rotation}
    return {"mib": mib, "rows": rows, "series": series, "limits": limits, "peaks": peaks}


def to_limit(result, key, kind):
    """The median over the rounds of the command's time over the time of the SHA-256 limit of that round."""
    size = result["mib"] << 20
    return statistics.median(t * rate / size for t, rate in zip(getattr(result["series"][key], kind),
                                                                result["limits"][kind]))


def large_checks(result, mem_tiny):
    label, series = mib_label(result["mib"]), result["series"]
    checks = []
    for cmd in ("sign", "verify"):
        ratio = to_limit(result, (cmd, "quillmar"), "cpu")
        checks.append((f"{label} {cmd} / SHA-256 limit, CPU time", f"{ratio:.3f}",
                       f"≤ {TARGETS['large_limit_cpu']:.2f}", ratio <= TARGETS["large_limit_cpu"]))
        for kind, unit in (("wall", "wall time"), ("cpu", "CPU time")):
            ratio = paired_ratio(series[(cmd, "quillmar")], series[(cmd, "`openssl dgst`")], kind)
            checks.append((f"{label} {cmd} / openssl dgst, {unit}", f"{ratio:.3f}", f"< {AHEAD:.2f}",
                           ratio < AHEAD))
    memory = result["peaks"][("sign", "quillmar")] - mem_tiny
    checks.append((f"peak memory, {label} − tiny", f"{memory} KiB", f"≤ {TARGETS['memory_kib']} KiB",
                   memory <= TARGETS["memory_kib"]))
    return checks


def large_lines(result, rounds):
    size, label, series, limits = result["mib"] << 20, mib_label(result["mib"]), result["series"], result["limits"]
    wall_ms = statistics.median(size / rate for rate in limits["wall"]) * 1000
    cpu_ms = statistics.median(size / rate for rate in limits["cpu"]) * 1000
    lines = ["", f"The {label} file in the page cache, {plural(rounds, 'round')}; the SHA-256 compute limit "
             f"(`openssl speed -evp sha256`, 32 KiB blocks, after each round) is {wall_ms:.1f} ms in wall-clock "
             f"time and {cpu_ms:.1f} ms in CPU time for {label} (medians). Each cell: median wall time / median "
             f"CPU time in ms (10th to 90th percentile of the wall time); against the limit: the median of the "
             f"per-round ratios to that round's limit, wall time / CPU time; peak resident set of one run.", "",
             "| program | command | time (ms) | against the limit | peak memory |", "|---|---|---:|---:|---:|"]
    for name, sign, _ in result["rows"]:
        for cmd in ("sign", "verify") if sign else ("verify",):
            key = (cmd, name)
            shown = "hash" if name == "sha256sum" else cmd
            lines.append(f"| {name} | {shown} | {series[key].cell()} | {to_limit(result, key, 'wall'):.3f} / "
                         f"{to_limit(result, key, 'cpu'):.3f} | {result['peaks'][key]} KiB |")
    return lines


def doc_span(path):
    """The file's text and where its performance span begins and ends."""
    with open(path) as f:
        current = f.read()
    begin, end = current.find(DOC_BEGIN), current.find(DOC_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path}: the performance markers are missing")
    return current, begin + len(DOC_BEGIN), end


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True, help="the empty program linked like --program")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--doc", help="the Markdown file whose performance span gets the results")
    parser.add_argument("--gbench", help="the Google Benchmark program to run as well")
    parser.add_argument("--receiver-bench",
                        help="the C library's in-process benchmark program (bench/receiver_bench.cpp) to run as well")
    parser.add_argument("--without", action="append", default=[], metavar="PROTECTION=PROGRAM",
                        help="the program built without a protection, to time against --program")
    parser.add_argument("--build", action="append", default=[], metavar="LABEL=PROGRAM,FLOOR",
                        help="another build of the program and the empty program linked like it, for the "
                             "start-up table")
    parser.add_argument("--large", action="append", default=[], metavar="LABEL=PROGRAM",
                        help="another build of the program to time on the large files")
    parser.add_argument("--wine", metavar="PROGRAM.exe", help="the Windows program, timed on the large files "
                        "under Wine")
    parser.add_argument("--rounds-tiny", type=int, default=300)
    parser.add_argument("--rounds-large", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--quick", action="store_true",
                        help="a short smoke run: few rounds, and the doc is left as it is")
    args = parser.parse_args()
    gbench_repetitions = 3
    if args.quick:
        args.rounds_tiny, args.rounds_large, args.warmup = QUICK["rounds_tiny"], QUICK["rounds_large"], QUICK["warmup"]
        gbench_repetitions = QUICK["gbench_repetitions"]
    # Paths are given from here; the programs run in the work folder, beside their keys.
    results = os.path.abspath(args.results)
    doc = os.path.abspath(args.doc) if args.doc and not args.quick else None
    if doc:
        doc_span(doc)  # before minutes of measuring, not after
    program, floor = os.path.abspath(args.program), os.path.abspath(args.floor)
    gbench = os.path.abspath(args.gbench) if args.gbench else None
    receiver_bench = os.path.abspath(args.receiver_bench) if args.receiver_bench else None
    withouts = [(protection, os.path.abspath(other))
                for protection, other in (given.split("=", 1) for given in args.without)]
    builds = [("release program", program, floor)]
    for given in args.build:
        label, paths = given.split("=", 1)
        other, other_floor = paths.split(",", 1)
        builds.append((label, os.path.abspath(other), os.path.abspath(other_floor)))
    tools = {"minisign": shutil.which("minisign"), "signify": shutil.which("signify-openbsd"),
             "openssl": shutil.which("openssl")}
    missing = [name for name, path in tools.items() if not path]
    if missing:
        raise SystemExit(f"not installed: {', '.join(missing)}")
    work = os.path.abspath(args.workdir)
    os.makedirs(work, exist_ok=True)
    load_before = load_average()
    others = [(label, os.path.abspath(other)) for label, other in (given.split("=", 1) for given in args.large)]
    wine_program = os.path.abspath(args.wine) if args.wine else None
    larges, tiny = prepare_files(work)
    make_keys(work, program, tools)
    os.chdir(work)
    tools["sha256sum"] = shutil.which("sha256sum")
    wine = Wine(wine_program, work) if wine_program else None

    tiny_commands = commands_for(tiny, program, tools, PROGRAMS)
    rotation = [(("sign", p), sign) for p, sign, _ in tiny_commands] + [(FLOOR, [floor])] + [
        (("verify", p), verify) for p, _, verify in tiny_commands]
    tiny_series = interleaved(rotation, args.rounds_tiny, args.warmup)

    try:
        large_results = [large_file(mib, path, program, tools, others, wine, args.rounds_large)
                         for mib, path in larges]
    finally:
        if wine:
            wine.close()
    mem_tiny = peak_kib([program, "sign", tiny])

    startups = []
    if len(builds) > 1:
        # The release program's signature and minisign's verify of the tiny
        # file, as in the rounds above; every build checks the same signature.
        release_verify = dict((p, v) for p, _, v in tiny_commands)
        text = release_verify["quillmar"][3]
        rotation = [(("verify", "minisign"), release_verify["minisign"])]
        for label, other, other_floor in builds:
            verify = [other, "verify", "-s", text, tiny]
            if sh(verify).stdout != "The signature is valid\n":
                raise SystemExit(f"{label} does not accept the release program's signature")
            rotation += [((label, FLOOR), [other_floor]), ((label, "sign"), [other, "sign", tiny]),
                         ((label, "verify"), verify)]
        series = interleaved(rotation, args.rounds_tiny, args.warmup)
        for label, _, _ in builds:
            startups.append((label, series[(label, FLOOR)], series[(label, "sign")], series[(label, "verify")],
                             paired_ratio(series[(label, "verify")], series[("verify", "minisign")])))

    costs = []
    for protection, other in withouts:
        # A few tenths of a millisecond against a spread of several on a busy
        # machine: three times the rounds of the comparison with the peers.
        pair = interleaved([("with", [program, "sign", tiny]), ("without", [other, "sign", tiny])],
                           3 * args.rounds_tiny, args.warmup)
        costs.append((protection, pair["with"], pair["without"]))

    gbench_rows = google_benchmark(gbench, gbench_repetitions) if gbench else []
    receiver = (receiver_library(receiver_bench, program, tiny, larges[0][1], args.rounds_tiny, args.rounds_large,
                                 args.warmup) if receiver_bench else None)
    load_after = load_average()

    q_sign, floor_series = tiny_series[("sign", "quillmar")], tiny_series[FLOOR]

    # (target, measured, bound, met)
    checks = []
    for cmd in ("sign", "verify"):
        for peer in PEERS:
            for kind, unit in (("wall", "wall time"), ("cpu", "CPU time")):
                ratio = paired_ratio(tiny_series[(cmd, "quillmar")], tiny_series[(cmd, peer)], kind)
                checks.append((f"tiny {cmd} / {peer}, {unit}", f"{ratio:.3f}", f"< {AHEAD:.2f}", ratio < AHEAD))
    ratio = paired_ratio(q_sign, floor_series)
    checks.append((f"tiny sign / {FLOOR}, wall time", f"{ratio:.3f}", f"≤ {TARGETS['tiny_sign_floor']:.2f}",
                   ratio <= TARGETS["tiny_sign_floor"]))
    for result in large_results:
        checks += large_checks(result, mem_tiny)

    lines = [f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {machine_line()}."
             + (" A quick smoke run: too few rounds to judge by." if args.quick else ""),
             "",
             f"- Load average (1, 5, 15 min): {load_before} before, {load_after} after.",
             f"- Rounds: {args.rounds_tiny} on the tiny file, {args.rounds_large} on each large file; in each round "
             f"every command of that file runs once, in an order rotated from round to round.",
             "- Each cell: median wall time / median CPU time (user + system of the program's process) in ms, and "
             "in parentheses the 10th to 90th percentile of the wall time. A ratio is the median of the per-round "
             "ratios. Each program signs with a key of its own: ECDSA P-256 for quillmar and openssl, Ed25519 for "
             "minisign and signify.",
             "",
             "| file | command | " + " | ".join(PROGRAMS) + " |",
             "|---|---|" + "---:|" * len(PROGRAMS)]
    for cmd in ("sign", "verify"):
        cells = [tiny_series[(cmd, p)].cell() for p in PROGRAMS]
        lines.append(f"| tiny | {cmd} | " + " | ".join(cells) + " |")
    lines += ["",
              f"- The floor, an empty program (`int main() {{ return 0; }}`) linked like the release program, in "
              f"the tiny file's rounds: {floor_series.cell()}. A tiny `sign` takes "
              f"{paired_ratio(q_sign, floor_series):.2f} times its wall time and "
              f"{paired_ratio(q_sign, floor_series, 'cpu'):.2f} times its CPU time.",
              f"- Peak memory of `quillmar sign` on the tiny file: {mem_tiny} KiB."]
    for result in large_results:
        lines += large_lines(result, args.rounds_large)
    lines += [
              "",
              "| target | measured | bound | met |",
              "|---|---:|---:|---|"]
    for name, value, bound, met in checks:
        lines.append(f"| {name} | {value} | {bound} | {'yes' if met else 'NO'} |")
    if startups:
        lines += ["", f"The start-up of each build: each with the empty program linked like it, on the tiny file, "
                  f"{args.rounds_tiny} rounds of their own with minisign's verify; the median wall time / CPU "
                  f"time in ms (10th to 90th percentile of the wall time), and the median of the per-round ratios "
                  f"of tiny verify's wall time to minisign's:", "",
                  "| build | empty program | tiny sign | tiny verify | tiny verify / minisign |",
                  "|---|---:|---:|---:|---:|"]
        for label, empty, sign, verify, ratio in startups:
            lines.append(f"| {label} | {empty.cell()} | {sign.cell()} | {verify.cell()} | {ratio:.3f} |")
    if costs:
        lines += ["", f"What each protection of the release program costs on a tiny `sign`: the program built "
                  f"without it alternating with the release program, {3 * args.rounds_tiny} rounds; the median "
                  f"wall time, and in parentheses the fastest tenth of the rounds (the 10th percentile), which a "
                  f"busy machine disturbs least:", "",
                  "| protection | with it (ms) | without it (ms) | cost (ms) |", "|---|---:|---:|---:|"]
        for protection, with_it, without_it in costs:
            fast_with, fast_without = percentile(with_it.wall, 0.1) * 1000, percentile(without_it.wall, 0.1) * 1000
            median_with, median_without = statistics.median(with_it.wall), statistics.median(without_it.wall)
            lines.append(f"| {protection} | {median_with * 1000:.2f} ({fast_with:.2f}) "
                         f"| {median_without * 1000:.2f} ({fast_without:.2f}) "
                         f"| {(median_with - median_without) * 1000:+.2f} ({fast_with - fast_without:+.2f}) |")
    if gbench_rows:
        repeated = f"median of {gbench_repetitions} repetitions" if gbench_repetitions > 1 else "one repetition"
        lines += ["", f"In-process (Google Benchmark, {repeated}):", "",
                  "| benchmark | time | throughput |", "|---|---:|---:|"]
        for name, value, unit, rate in gbench_rows:
            lines.append(f"| {name} | {value:.1f} {unit} | {rate} |")
    receiver_checks = []
    if receiver:
        receiver_table, receiver_checks = receiver_lines(*receiver, args.rounds_tiny, args.rounds_large,
                                                         mib_label(larges[0][0]))
        lines += receiver_table
    text = "\n".join(lines) + "\n"

    os.makedirs(os.path.dirname(results), exist_ok=True)
    with open(results, "w") as f:
        f.write(text)
    print(text)
    if doc:
        replace_doc_span(doc, text)
    all_met = all(met for *_, met in checks + receiver_checks)
    print("every target met" if all_met else "SOME TARGETS MISSED")
    return 0 if all_met else 1


def replace_doc_span(path, results):
    """Puts the results between the markers; the rest of the file stays as it is on disk now."""
    reproduce = ("Reproduce with `make bench` on a quiet machine (check `uptime`): it builds the release "
                 "program, the empty program linked like it, the same two with the C library shared (as the "
                 "program was linked to load token modules itself) and with every library shared (as the Debian "
                 "package links them) for the start-up table and the large files, the Windows program (timed "
                 "under Wine on the large files), and, for the costs, the same program once without its "
                 "random load address (the program at a fixed address) and once without the compiler's and "
                 "linker's protections (stack protector, stack-clash probes, CET, fortified calls, RELRO and "
                 "immediate binding) and the C library's benchmark program (linking the shared library, nettle "
                 "and OpenSSL's libcrypto), makes a key pair for each of quillmar, minisign, signify and openssl, "
                 "runs these comparisons and the in-process benchmark, and writes the tables here and to "
                 "bench/results/latest.md. On a shared machine the ratios move by a few hundredths from run to "
                 "run. Besides hashing, `sign` copies every byte of a large file from the page cache into its "
                 "128 KiB read buffer, one system call per 128 KiB, which the SHA-256 limit does not include.\n")
    current, begin, end = doc_span(path)
    updated = current[:begin] + "\n" + results + "\n" + reproduce + current[end:]
    temp = path + ".bench-tmp"
    with open(temp, "w") as f:
        f.write(updated)
    os.replace(temp, path)


if __name__ == "__main__":
    sys.exit(main())
