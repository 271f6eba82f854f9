"""ringwalk's benchmark: medians of side-by-side runs, printed as a table.

Usage: REPEATS=5 [BEFORE=OLD_RINGWALK] python3 bench/run.py BUILD_DIR [UNHARDENED_BUILD_DIR]

Every pair of programs in a row is run alternately in the same loop, so
the machine's load falls on both alike; a row shows each one's median wall
time, the spread of its runs (slowest less fastest, over the median), and the
ratio of ringwalk's median to the other's: below 1, ringwalk is faster.
BEFORE names an older ringwalk binary to set beside this one on the rows
both can run. Temporary files are removed at the end.
"""
import atexit
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from make_ring import ring  # noqa: E402


def run_once(argv, stdin_path, into_pipe, stderr_tty=False):
    """Runs argv with stdin from a file and stdout into `cat > /dev/null`
    (into_pipe) or /dev/null itself, and stderr on a pseudo-terminal when
    stderr_tty. Returns the wall time in seconds."""
    # A status line is a few dozen bytes five times a second: the terminal's
    # buffer holds far more than one run writes, so nobody needs to read it.
    master, slave = pty.openpty() if stderr_tty else (None, None)
    try:
        with open(stdin_path, "rb") as stdin:
            start = time.perf_counter()
            stdout = subprocess.PIPE if into_pipe else subprocess.DEVNULL
            proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=slave)
            if into_pipe:
                cat = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
                proc.stdout.close()
            _, status, _ = os.wait4(proc.pid, 0)
            if into_pipe:
                cat.wait()
            seconds = time.perf_counter() - start
    finally:
        if stderr_tty:
            os.close(slave)
            os.close(master)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} failed with status {proc.returncode}")
    return seconds


class Timing:
    """The wall times of one command's runs."""

    def __init__(self, seconds):
        self.median = statistics.median(seconds)
        self.spread = (max(seconds) - min(seconds)) / self.median if self.median > 0 else 0

    def __str__(self):
        return f"{self.median * 1000:.1f} ms ±{self.spread * 50:.0f}%"


def side_by_side(commands, repeats):
    """commands: list of (argv, stdin_path, into_pipe[, stderr_tty]). Runs
    them in turn, `repeats` rounds. Returns a Timing for each."""
    times = [[] for _ in commands]
    for _ in range(repeats):
        for i, command in enumerate(commands):
            times[i].append(run_once(*command))
    return [Timing(t) for t in times]


def timed(function, repeats):
    """Times a Python callable that runs something, `repeats` times."""
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        seconds.append(time.perf_counter() - start)
    return Timing(seconds)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def peak_kib(argv, stdin_path=None):
    """Peak resident memory of one run, as GNU time reports it: counted from
    the exec, unlike the rusage of a child forked from this script."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with open(stdin_path or os.devnull, "rb") as stdin, tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                       stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def ratio(ours, other):
    return f"{ours.median / other.median:.3g}x"


def mib(kib):
    return f"peak RSS {kib / 1024:.1f} MiB" if kib else "peak RSS: no /usr/bin/time"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    unhardened = sys.argv[2] if len(sys.argv) > 2 else None
    repeats = int(os.environ.get("REPEATS", "5"))
    ringwalk = os.path.join(build, "ringwalk")
    baseline = os.path.join(build, "bench", "ringwalk_baseline")
    work = tempfile.mkdtemp(prefix="ringwalk-bench-")
    atexit.register(shutil.rmtree, work, ignore_errors=True)

    def ring_file(name, n, m, seed=1, identical=False):
        path = os.path.join(work, name + ".txt")
        with open(path, "w") as out:
            out.write(ring(n, m, seed, identical))
        return path

    rows = []

    def row(case, ours, theirs="", ratio_text="", note=""):
        rows.append((case, str(ours), str(theirs), ratio_text, note))

    def print_rows():
        header = ("case", "ringwalk", "other", "ours/other", "note")
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
        for r in [header] + rows:
            print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        print(f"medians of {repeats} runs (3 for the baseline's slow cases), ± half the spread; "
              f"{cpu_model()}, {os.cpu_count()} cores")

    # BENCH_ONLY=reader: the reader's rows alone, a minute or two.
    if os.environ.get("BENCH_ONLY") == "reader":
        reader_rows(row, ringwalk, os.environ.get("BEFORE"), ring_file, work, repeats)
        print_rows()
        return
    # BENCH_ONLY=by-flips: the --by-flips row alone.
    if os.environ.get("BENCH_ONLY") == "by-flips":
        by_flips_rows(row, ringwalk, ring_file, repeats)
        print_rows()
        return
    # BENCH_ONLY=middle: the rows of the middle m alone, half an hour with
    # BEFORE (its one-core run at 3*10^4 cubes takes ten minutes).
    if os.environ.get("BENCH_ONLY") == "middle":
        middle_rows(row, ringwalk, os.environ.get("BEFORE"), ring_file, repeats,
                    os.path.join(build, "bench", "flip_counts"))
        print_rows()
        return
    # BENCH_ONLY=counting: the counting rows alone, a few minutes.
    if os.environ.get("BENCH_ONLY") == "counting":
        counting_rows(row, ringwalk, os.environ.get("BEFORE"), ring_file, repeats,
                      os.path.join(build, "bench", "plain_tree"))
        print_rows()
        return

    # Dense: every walk that closes counts; ~56 MB of report, into a pipe.
    dense = ring_file("dense", 22, 0)
    report = os.path.join(work, "dense.out")
    with open(dense, "rb") as stdin, open(report, "wb") as out:
        subprocess.run([ringwalk], stdin=stdin, stdout=out, check=True)
    size_mb = os.path.getsize(report) / 1e6
    ours, base = side_by_side(
        [([ringwalk], dense, True), ([baseline], dense, True)], max(3, repeats // 2))
    row("dense n=22 m=0 | cat", ours, base, ratio(ours, base), f"{size_mb:.1f} MB report; other: baseline")
    ours, cat = side_by_side([([ringwalk], dense, True), (["cat"], report, True)], repeats)
    row("dense vs pipe limit", ours, cat, ratio(ours, cat), "other: cat of the same bytes | cat")

    # Sparse: few walks reach m = 20 of 26 possible flips.
    sparse = ring_file("sparse", 26, 20)
    ours, base = side_by_side([([ringwalk], sparse, True), ([baseline], sparse, True)], 3)
    row("sparse n=26 m=20", ours, base, ratio(ours, base), "other: baseline")

    # Long lines: m close to n, so that a line is nearly n bytes, against
    # cat pushing the same bytes from the page cache through the same kind
    # of pipe; and into /dev/null against the older build (BEFORE).
    before = os.environ.get("BEFORE")
    for name, n, m in (("n=1e4 m=n-1", 10000, 9999), ("n=600 m=n-2", 600, 598)):
        path = ring_file(f"lines-{n}-{m}", n, m)
        written = os.path.join(work, f"lines-{n}-{m}.out")
        with open(path, "rb") as stdin, open(written, "wb") as out:
            subprocess.run([ringwalk], stdin=stdin, stdout=out, check=True)
        size_mb = os.path.getsize(written) / 1e6
        ours, cat = side_by_side([([ringwalk], path, True), (["cat"], written, True)], repeats)
        row(f"long lines {name} | cat", ours, cat, ratio(ours, cat),
            f"{size_mb:.0f} MB; other: cat of the same bytes | cat")
        if before:
            ours, old = side_by_side([([ringwalk], path, False), ([before], path, False)], repeats)
            row(f"long lines {name} > null", ours, old, ratio(ours, old), "other: BEFORE")

    def bytes_a_cube(argv, path, n):
        kib = peak_kib(argv, path)
        return f"{mib(kib)}, {kib * 1024 / n:.1f} bytes a cube"

    # Long rings: only the walk that flips everywhere can count. The
    # baseline's fixed table holds 100,099 cubes, so it cannot take these.
    long_ring = ring_file("long", 1000000, 1000000)
    (ours,) = side_by_side([([ringwalk], long_ring, True)], repeats)
    row("long n=1e6 m=n", ours, "", "", bytes_a_cube([ringwalk], long_ring, 1000000))

    # Ten million cubes: memory has to stay in proportion to n.
    huge_ring = ring_file("huge", 10000000, 10000000)
    (ours,) = side_by_side([([ringwalk], huge_ring, True)], 3)
    row("huge n=1e7 m=n", ours, "", "", bytes_a_cube([ringwalk], huge_ring, 10000000))

    reader_rows(row, ringwalk, before, ring_file, work, repeats)
    if before:
        ours, old = side_by_side([([ringwalk], huge_ring, False), ([before], huge_ring, False)],
                                 repeats)
        row("before/after, huge n=1e7 m=n > null", ours, old, ratio(ours, old), "other: BEFORE")

    # Out of the baseline's reach: 2^59 walks per start face.
    far = ring_file("far", 60, 57)
    (ours,) = side_by_side([([ringwalk], far, True)], repeats)
    row("far n=60 m=57", ours, "", "", "2^59 walks per start face")

    # The progress line: the same listing with standard error on a terminal
    # (status line drawn) and not (no status line), into /dev/null.
    watched = ring_file("watched", 29, 0)
    shown, plain = side_by_side(
        [([ringwalk], watched, False, True), ([ringwalk], watched, False, False)], repeats)
    row("progress n=29 m=0", shown, plain, ratio(shown, plain),
        "other: stderr not a terminal; stdout /dev/null")

    # What _FORTIFY_SOURCE and the stack protector cost.
    if unhardened:
        plain_binary = os.path.join(unhardened, "ringwalk")
        for name, ring_path in (("dense", dense), ("long", long_ring)):
            hard, plain = side_by_side(
                [([ringwalk], ring_path, False), ([plain_binary], ring_path, False)], 3 * repeats)
            row(f"hardening, {name}", hard, plain, ratio(hard, plain),
                "other: unhardened build; stdout /dev/null")

    # Counting without listing.
    for n, m in ((20000, 0), (1000, 500)):
        counted = ring_file(f"count-{n}-{m}", n, m)
        (ours,) = side_by_side([([ringwalk, "--count"], counted, True)], repeats)
        row(f"--count n={n} m={m}", ours, "", "", "exact counts, GMP")

    # Counting at m = n/2, where it costs most: the six start faces on
    # threads of their own, against the same run held to one core, and the
    # older build (BEFORE) beside them when there is one.
    for n in (2000, 4000, 10000):
        counted = ring_file(f"count-half-{n}", n, n // 2)
        if n <= 4000:
            threaded, single = side_by_side(
                [([ringwalk, "--count"], counted, True),
                 (["taskset", "-c", "0", ringwalk, "--count"], counted, True)], 3)
            row(f"--count n={n} m=n/2", threaded, single, ratio(threaded, single),
                f"other: the same on one core; {os.cpu_count()} cores here")
        else:
            (threaded,) = side_by_side([([ringwalk, "--count"], counted, True)], 3)
            row(f"--count n={n} m=n/2", threaded, "", "",
                f"all cores; {mib(peak_kib([ringwalk, '--count'], counted))}")
        if before and n <= 4000:
            single_old = ["taskset", "-c", "0", before, "--count"]
            ours, old = side_by_side(
                [(["taskset", "-c", "0", ringwalk, "--count"], counted, True), (single_old, counted, True)], 3)
            row(f"before/after, --count n={n} m=n/2", ours, old, ratio(ours, old),
                "both on one core; other: BEFORE")
            ours, old = side_by_side(
                [([ringwalk, "--count"], counted, True), ([before, "--count"], counted, True)], 3)
            row(f"before/after, --count n={n} m=n/2 all", ours, old, ratio(ours, old),
                "both on all cores; other: BEFORE")

    # Counting whose cost follows its answer, at a million cubes: few keeps
    # allowed, where every count fits in 64 bits, against reaching the
    # middle line of the same ring; every walk counting (the product tree),
    # on all cores and on one; ten million cubes with m = n, for memory; and
    # m = n/2 at 20,000 cubes, where the passes are needed.
    few = ring_file("count-few-keeps", 1000000, 1000000 - 3)
    total = subprocess.run([ringwalk, "-c", few], capture_output=True, text=True,
                           check=True).stdout.split()[-1]
    middle = (int(total) + 7) // 2
    ours, lines = side_by_side([([ringwalk, "-c"], few, False),
                                ([ringwalk, f"--lines={middle}-{middle}"], few, False)], repeats)
    row("--count n=1e6 m=n-3", ours, lines, ratio(ours, lines),
        f"other: --lines at the middle line; {mib(peak_kib([ringwalk, '-c'], few))}")
    every = ring_file("count-every", 1000000, 0)
    ours, single = side_by_side([([ringwalk, "-c"], every, False),
                                 (["taskset", "-c", "0", ringwalk, "-c"], every, False)], repeats)
    row("--count n=1e6 m=0", ours, single, ratio(ours, single),
        f"other: the same on one core; {mib(peak_kib([ringwalk, '-c'], every))}")
    # --size of the same rings beside --count: the product with its
    # derivative (m = 0), the index's passes with their flip sums (m = n - 3).
    for name, path in (("m=0", every), ("m=n-3", few)):
        ours, counted = side_by_side([([ringwalk, "--size"], path, False),
                                      ([ringwalk, "-c"], path, False)], repeats)
        row(f"--size n=1e6 {name}", ours, counted, ratio(ours, counted),
            f"other: --count; {mib(peak_kib([ringwalk, '--size'], path))}")
    (ours,) = side_by_side([([ringwalk, "-c"], huge_ring, False)], 3)
    row("--count n=1e7 m=n", ours, "", "", mib(peak_kib([ringwalk, "-c"], huge_ring)))
    twice = ring_file("count-half-20000", 20000, 10000)
    (ours,) = side_by_side([([ringwalk, "-c"], twice, False)], 1)
    row("--count n=2e4 m=n/2", ours, "", "", f"all cores; {mib(peak_kib([ringwalk, '-c'], twice))}")

    # Reaching a line: 10,000 lines from the middle of a 50-cube report of
    # about 10^15 lines, against the first 10,000.
    fifty = ring_file("fifty", 50, 0)
    middle = 563000000000000
    ours, first = side_by_side(
        [([ringwalk, f"--lines={middle}-{middle + 9999}"], fifty, True),
         ([ringwalk, "--lines=1-10000"], fifty, True)], repeats)
    row("10k lines mid n=50 m=0", ours, first, ratio(ours, first), "other: the first 10k lines")
    # Ten lines deep in 100,000-cube reports: far past 2^64 lines (m = n/2),
    # and in the middle of one (m = n - 3).
    for name, m, first_line in (("1e18 n=1e5 m=n/2", 50000, 10**18),
                                ("mid n=1e5 m=n-3", 99997, 82000000000000)):
        deep = ring_file(f"deep-{m}", 100000, m)
        argv = [ringwalk, f"--lines={first_line}-{first_line + 9}"]
        (ours,) = side_by_side([(argv, deep, True)], repeats)
        row(f"10 lines at {name}", ours, "", "", mib(peak_kib(argv, deep)))

    # Reaching a line of a ten-million-cube ring: the index keeps a few
    # bytes a cube. Its share of the peak is the peak of the seek less that
    # of a run that starts at line 1 (no index).
    for name, m, position in (("m=n/2", 5000000, 10**12), ("m=n-3", 9999997, 10**12),
                              ("m=n", 10000000, 12)):
        big = ring_file(f"big-{m}", 10000000, m, identical=True)
        argv = [ringwalk, f"--lines={position}-{position}"]
        (ours,) = side_by_side([(argv, big, False)], min(repeats, 3))
        seek, first = peak_kib(argv, big), peak_kib([ringwalk, "--lines=1-1"], big)
        note = mib(seek)
        if seek and first:
            note += f"; index about {(seek - first) * 1024 / 1e7:.1f} bytes a cube"
        row(f"line {position} n=1e7 {name}", ours, "", "", note)
        os.remove(big)

    # --continue of a report killed half-way (torn inside a line), against
    # writing its second half from --lines into a file.
    dense24 = ring_file("dense24", 24, 0, identical=True)
    whole24 = os.path.join(work, "whole24.out")
    subprocess.run([ringwalk, "-o", whole24, dense24], check=True)
    size = os.path.getsize(whole24)
    half = os.path.join(work, "half24.out")
    with open(whole24, "rb") as src, open(half, "wb") as dst:
        dst.write(src.read(size // 2))
    with open(half, "rb") as f:
        kept_lines = f.read().count(b"\n")
    resumed, second = os.path.join(work, "resumed.out"), os.path.join(work, "second.out")
    t_continue, t_lines = [], []
    for _ in range(min(repeats, 3)):
        shutil.copyfile(half, resumed)
        start = time.perf_counter()
        subprocess.run([ringwalk, "-o", resumed, "--continue", dense24], check=True)
        t_continue.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run([ringwalk, f"--lines={kept_lines + 1}-", "-o", second, dense24], check=True)
        t_lines.append(time.perf_counter() - start)
    with open(resumed, "rb") as a, open(whole24, "rb") as b:
        same = a.read() == b.read()
    ours, other = Timing(t_continue), Timing(t_lines)
    row(f"--continue half of {size / 1e9:.1f} GB", ours, other, ratio(ours, other),
        f"other: --lines for the second half; {'identical' if same else 'DIFFERENT'}")
    for path in (whole24, half, resumed, second):
        os.remove(path)

    # A complete report of about 1 GB checked by --continue (every kept byte
    # compared with the report made again), against the same comparison by
    # a pipe into cmp; and written with -o, synced to disk before status 0,
    # against the same bytes by a shell redirection, which syncs nothing.
    gig = ring_file("gig", 25, 0, identical=True)
    gig_lines = 70000000
    complete = os.path.join(work, "complete.out")
    subprocess.run([ringwalk, f"--lines=1-{gig_lines}", "-o", complete, gig], check=True)
    gig_size = os.path.getsize(complete)
    t_continue, t_cmp = [], []
    for _ in range(min(repeats, 3)):
        start = time.perf_counter()
        subprocess.run([ringwalk, f"--lines=1-{gig_lines}", "-o", complete, "--continue", gig],
                       check=True)
        t_continue.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run(["sh", "-c", f'"$0" --lines=1-{gig_lines} "$1" | cmp - "$2"', ringwalk,
                        gig, complete], check=True)
        t_cmp.append(time.perf_counter() - start)
    ours, other = Timing(t_continue), Timing(t_cmp)
    row(f"--continue, complete {gig_size / 1e9:.1f} GB", ours, other, ratio(ours, other),
        "other: ringwalk | cmp - FILE")
    written = os.path.join(work, "written.out")
    t_synced, t_plain = [], []
    for _ in range(min(repeats, 3)):
        start = time.perf_counter()
        subprocess.run([ringwalk, f"--lines=1-{gig_lines}", "-o", written, gig], check=True)
        t_synced.append(time.perf_counter() - start)
        start = time.perf_counter()
        subprocess.run(["sh", "-c", f'"$0" --lines=1-{gig_lines} "$1" > "$2"', ringwalk, gig,
                        written], check=True)
        t_plain.append(time.perf_counter() - start)
    ours, other = Timing(t_synced), Timing(t_plain)
    row(f"-o {gig_size / 1e9:.1f} GB, synced", ours, other, ratio(ours, other),
        "other: > FILE, not synced")
    for path in (complete, written, gig):
        os.remove(path)

    # Eight parts through GNU parallel against one plain run, into a file.
    if shutil.which("parallel"):
        whole = os.path.join(work, "whole.out")

        def plain_run():
            with open(dense, "rb") as stdin, open(whole, "wb") as out:
                subprocess.run([ringwalk], stdin=stdin, stdout=out, check=True)

        def eight_parts():
            with open(whole + ".parts", "wb") as out:
                subprocess.run(["parallel", "--will-cite", "-k", "-j", "8", ringwalk,
                                "--part={}/8", dense, ":::"] + [str(k) for k in range(1, 9)],
                               stdout=out, check=True)

        t_parts = timed(eight_parts, repeats)
        t_plain = timed(plain_run, repeats)
        with open(whole, "rb") as a, open(whole + ".parts", "rb") as b:
            same = a.read() == b.read()
        row("8 parts, GNU parallel", t_parts, t_plain, ratio(t_parts, t_plain),
            f"other: one plain run; n=22 m=0 into a file; {'identical' if same else 'DIFFERENT'}")

    # How long a finished line waits on a long ring, where each start face
    # sets up for a long time before its one line.
    hold = os.path.join(build, "bench", "hold_wait")
    if os.path.exists(hold):
        waits = [float(subprocess.run([hold, "8000000"], capture_output=True, text=True,
                                      check=True).stdout) for _ in range(3)]
        row("hold n=8e6 m=n", f"{max(waits):.1f} ms", "", "",
            "longest wait of a finished line, worst of 3 runs")

    # This build beside an older one, on the rows both can run.
    if before:
        for name, path, into_pipe in (("dense", dense, True), ("sparse", sparse, True),
                                      ("long", long_ring, True), ("huge", huge_ring, True),
                                      ("far", far, True)):
            ours, old = side_by_side([([ringwalk], path, into_pipe), ([before], path, into_pipe)],
                                     repeats)
            row(f"before/after, {name}", ours, old, ratio(ours, old), "other: BEFORE")
        counted = os.path.join(work, "count-1000-500.txt")
        ours, old = side_by_side([([ringwalk, "-c"], counted, True), ([before, "-c"], counted, True)],
                                 repeats)
        row("before/after, --count", ours, old, ratio(ours, old), "other: BEFORE")

    counting_rows(row, ringwalk, before, ring_file, repeats,
                  os.path.join(build, "bench", "plain_tree"))
    middle_rows(row, ringwalk, before, ring_file, repeats, os.path.join(build, "bench", "flip_counts"))
    print_rows()


def reader_rows(row, ringwalk, before, ring_file, work, repeats):
    """The reader alone, on one core: ten million cubes with m past n, so
    that nothing is listed, against cat reading the same file into
    /dev/null and against BEFORE; then every layout the README promises, ten
    million cubes each, the same way (at a million, starting the process
    is a third of the time)."""
    read_only = ring_file("read", 10000000, 10000005)
    one_core = ["taskset", "-c", "0"]

    def against_cat_and_before(case, path, note=""):
        size_mb = os.path.getsize(path) / 1e6
        ours, cat = side_by_side([(one_core + [ringwalk], path, False),
                                  (one_core + ["cat"], path, False)], repeats)
        row(case, ours, cat, ratio(ours, cat),
            f"{note}{size_mb / ours.median:.0f} MB/s; other: cat > /dev/null, "
            f"{size_mb / cat.median:.0f} MB/s")
        if before:
            ours, old = side_by_side([(one_core + [ringwalk], path, False),
                                      (one_core + [before], path, False)], repeats)
            row(f"before/after, {case}", ours, old, ratio(ours, old),
                f"{note}{size_mb / ours.median:.0f} MB/s; other: BEFORE, "
                f"{size_mb / old.median:.0f} MB/s")

    against_cat_and_before("reader n=1e7", read_only)
    plain = ring(10000000, 10000005, 1)
    layouts = {
        "spaced out": plain.replace(" ", "  "),
        "CRLF": plain.replace("\n", "\r\n"),
        "a number a line": plain.replace(" ", "\n"),
        "tabs": plain.replace(" ", "\t"),
    }
    for name, text in layouts.items():
        path = os.path.join(work, "layout-" + name.replace(" ", "-") + ".txt")
        with open(path, "w") as out:
            out.write(text)
        against_cat_and_before(f"reader, {name}", path, "n=1e7; ")


def timed_with_peak(argv, stdin_path):
    """One run of argv under GNU time: (seconds, peak KiB)."""
    with open(stdin_path, "rb") as stdin, tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name] + argv, stdin=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        seconds, kib = report.read().split()[-2:]
    return float(seconds), int(kib)


def middle_rows(row, ringwalk, before, ring_file, repeats, flip_counts):
    """--count at m = n/2, where the flip polynomial's tree counts, on one
    core and two beside BEFORE, each run's peak memory by GNU time (runs of
    minutes go once); and the whole flip polynomial (flip_counts) beside
    --count of the same ring and beside its plain pass. MIDDLE_CORES names
    the one core and the two ("0 0-1" unless set)."""
    for n, name, rounds in ((10000, "1e4", max(1, repeats // 2)), (20000, "2e4", 1),
                            (30000, "3e4", 1)):
        path = ring_file(f"middle-{n}", n, n // 2)
        for cores, label in zip(os.environ.get("MIDDLE_CORES", "0 0-1").split(),
                                ("1 core", "2 cores")):
            pin = ["taskset", "-c", cores]
            programs = [pin + [ringwalk, "-c"]] + ([pin + [before, "-c"]] if before else [])
            runs = [[] for _ in programs]
            for _ in range(rounds):
                for i, argv in enumerate(programs):
                    runs[i].append(timed_with_peak(argv, path))
            ours = Timing([t for t, _ in runs[0]])
            peak = f"peak RSS {max(k for _, k in runs[0]) / 1024:.0f} MiB"
            if before:
                old = Timing([t for t, _ in runs[1]])
                row(f"--count n={name} m=n/2, {label}", ours, old, ratio(ours, old),
                    f"other: BEFORE; {peak}, BEFORE's {max(k for _, k in runs[1]) / 1024:.0f} MiB")
            else:
                row(f"--count n={name} m=n/2, {label}", ours, "", "", peak)
    # Every k at once against the counts from m = n/2 up, one core.
    path = ring_file("middle-10000", 10000, 5000)
    pin = ["taskset", "-c", os.environ.get("MIDDLE_CORES", "0").split()[0]]
    flips, count = side_by_side([(pin + [flip_counts], path, False),
                                 (pin + [ringwalk, "-c"], path, False)], max(1, repeats // 2))
    row("flip polynomial n=1e4, 1 core", flips, count, ratio(flips, count),
        "other: --count m=n/2 of the same ring")
    # The tree beside the plain pass, which takes minutes at 10^4 cubes.
    path = ring_file("middle-3000", 3000, 1500)
    tree, plain = side_by_side([(pin + [flip_counts], path, False),
                                (pin + [flip_counts, "--plain"], path, False)], max(1, repeats // 2))
    row("flip polynomial n=3000, 1 core", tree, plain, ratio(tree, plain), "other: the plain pass")


def counting_rows(row, ringwalk, before, ring_file, repeats, plain_tree):
    """--count at both ends of m and on every core, and reaching lines that
    the faces' counts lie before, each beside BEFORE where there is one;
    every walk also beside a plain balanced product tree (plain_tree)."""
    def beside_before(case, argv, path, note="", cores=None):
        pin = ["taskset", "-c", cores] if cores else []
        if before:
            ours, old = side_by_side([(pin + [ringwalk] + argv, path, False),
                                      (pin + [before] + argv, path, False)], repeats)
            row(case, ours, old, ratio(ours, old), ("other: BEFORE; " + note).rstrip("; "))
            return ours
        (ours,) = side_by_side([(pin + [ringwalk] + argv, path, False)], repeats)
        row(case, ours, "", "", note)
        return ours

    # Small thresholds beside none, at a million cubes.
    zero = None
    for m in (0, 1, 3, 10, 64):
        path = ring_file(f"small-m-{m}", 1000000, m)
        ours = beside_before(f"--count n=1e6 m={m}", ["-c"], path)
        zero = zero or ours
        if m > 0:
            row(f"  m={m} against m=0", ours, zero, ratio(ours, zero), "other: m=0, this run")
    # Few keeps: the faces' 64-bit counts against one face's index, which
    # reaching the middle line builds.
    for n, name in ((1000000, "1e6"), (10000000, "1e7")):
        path = ring_file(f"few-keeps-{n}", n, n - 3)
        total = subprocess.run([ringwalk, "-c", path], capture_output=True, text=True,
                               check=True).stdout.split()[-1]
        # The middle line, or line 2^63 where the report passes 2^64 lines.
        middle = min((int(total) + 7) // 2, 2 ** 63)
        for cores, label in (("0-4", "5 cores"), ("0", "1 core")):
            pin = ["taskset", "-c", cores]
            ours, lines = side_by_side([(pin + [ringwalk, "-c"], path, False),
                                        (pin + [ringwalk, f"--lines={middle}-{middle}"], path, False)],
                                       repeats)
            row(f"--count n={name} m=n-3, {label}", ours, lines, ratio(ours, lines),
                "other: --lines of the middle line")
        beside_before(f"--count n={name} m=n-3, 5 cores", ["-c"], path, cores="0-4")
    # Every walk: the product tree and its decimal conversion.
    path = ring_file("every-1e7", 10000000, 0)
    for cores, label in (("0-4", "5 cores"), ("0", "1 core")):
        beside_before(f"--count n=1e7 m=0, {label}", ["-c"], path, cores=cores)
        pin = ["taskset", "-c", cores]
        ours, plain = side_by_side([(pin + [ringwalk, "-c"], path, False),
                                    (pin + [plain_tree], path, False)], repeats)
        row(f"--count n=1e7 m=0, {label}", ours, plain, ratio(ours, plain),
            "other: a plain 3x3 product tree, halves on threads")
    # m = n/2, where the passes cost most.
    path = ring_file("half-1e4", 10000, 5000)
    beside_before("--count n=1e4 m=n/2, 5 cores", ["-c"], path,
                  mib(peak_kib(["taskset", "-c", "0-4", ringwalk, "-c"], path)), cores="0-4")
    by_flips_rows(row, ringwalk, ring_file, repeats)
    # Three times as long: minutes a run, so one run, timed and its peak
    # memory read by GNU time.
    path = ring_file("half-3e4", 30000, 15000)
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name, "taskset", "-c", "0-4",
                        ringwalk, "-c", path], stdout=subprocess.DEVNULL, check=True)
        seconds, kib = report.read().split()[-2:]
    row("--count n=3e4 m=n/2, 5 cores", f"{float(seconds):.1f} s", "", "",
        mib(int(kib)) + "; one run")
    # A line past every face's count line, against the first.
    path = ring_file("all-flips-1e7", 10000000, 10000000)
    ours, first = side_by_side([([ringwalk, "--lines=12-12"], path, False),
                                ([ringwalk, "--lines=1-1"], path, False)], repeats)
    row("--lines=12-12 n=1e7 m=n", ours, first, ratio(ours, first), "other: --lines=1-1")
    if before:
        beside_before("--lines=12-12 n=1e7 m=n", ["--lines=12-12"], path)
    # Lines far into short rings, where the memory room is not read.
    for n in (50, 1000):
        path = ring_file(f"short-{n}", n, 0)
        beside_before(f"--lines far into n={n} m=0", ["--lines=1000000000-1000000100"], path)


def by_flips_rows(row, ringwalk, ring_file, repeats):
    """--by-flips of every k, from m = 0, beside --count at m = n/2 of the
    same cubes, both on five cores, with the peak memory of --by-flips."""
    pin = ["taskset", "-c", "0-4"]
    every_k = ring_file("by-flips-1e4", 10000, 0)
    half = ring_file("half-1e4", 10000, 5000)  # the cubes of the same seed
    ours, count = side_by_side([(pin + [ringwalk, "--by-flips"], every_k, False),
                                (pin + [ringwalk, "-c"], half, False)], min(repeats, 3))
    row("--by-flips n=1e4", ours, count, ratio(ours, count),
        "other: --count m=n/2 of the same ring; 5 cores; "
        + mib(peak_kib(pin + [ringwalk, "--by-flips"], every_k)))


if __name__ == "__main__":
    main()
