"""ringwalk's benchmark: medians of side-by-side runs, printed as a table.

Usage: REPEATS=5 python3 bench/run.py BUILD_DIR [UNHARDENED_BUILD_DIR]

Every pair of programs in a row is run alternately in the same loop, so
the machine's load falls on both alike; a row shows each one's median wall
time and their ratio.
"""
import os
import pty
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


def side_by_side(commands, repeats):
    """commands: list of (argv, stdin_path, into_pipe[, stderr_tty]). Runs
    them in turn, `repeats` rounds. Returns the median seconds of each."""
    times = [[] for _ in commands]
    for _ in range(repeats):
        for i, command in enumerate(commands):
            times[i].append(run_once(*command))
    return [statistics.median(t) for t in times]


def peak_kib(argv, stdin_path):
    """Peak resident memory of one run, as GNU time reports it: counted from
    the exec, unlike the rusage of a child forked from this script."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with open(stdin_path, "rb") as stdin, tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                       stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    unhardened = sys.argv[2] if len(sys.argv) > 2 else None
    repeats = int(os.environ.get("REPEATS", "5"))
    ringwalk = os.path.join(build, "ringwalk")
    baseline = os.path.join(build, "bench", "ringwalk_baseline")
    work = tempfile.mkdtemp(prefix="ringwalk-bench-")

    def ring_file(name, n, m, seed=1, identical=False):
        path = os.path.join(work, name + ".txt")
        with open(path, "w") as out:
            out.write(ring(n, m, seed, identical))
        return path

    rows = []

    def row(case, ours, theirs, ratio_text, note=""):
        rows.append((case, ours, theirs, ratio_text, note))

    # Dense: every walk that closes counts; ~56 MB of report, into a pipe.
    dense = ring_file("dense", 22, 0)
    report = os.path.join(work, "dense.out")
    with open(dense, "rb") as stdin, open(report, "wb") as out:
        subprocess.run([ringwalk], stdin=stdin, stdout=out, check=True)
    size_mb = os.path.getsize(report) / 1e6
    t_ours, t_base = side_by_side(
        [([ringwalk], dense, True), ([baseline], dense, True)], max(3, repeats // 2))
    row("dense n=22 m=0 | cat", ms(t_ours), ms(t_base), f"{t_base / t_ours:.0f}x faster",
        f"{size_mb:.1f} MB report")
    t_ours, t_cat = side_by_side(
        [([ringwalk], dense, True), (["cat"], report, True)], repeats)
    row("dense vs pipe limit", ms(t_ours), ms(t_cat), f"{t_ours / t_cat:.2f}x the pipe",
        "other column: cat of the same bytes | cat")

    # Sparse: few walks reach m = 20 of 26 possible flips.
    sparse = ring_file("sparse", 26, 20)
    t_ours, t_base = side_by_side(
        [([ringwalk], sparse, True), ([baseline], sparse, True)], 3)
    row("sparse n=26 m=20", ms(t_ours), ms(t_base), f"{t_base / t_ours:.0f}x faster")

    # Long: a million cubes, only the all-flip walk can count. The baseline's
    # fixed table holds 100,099 cubes, so it cannot take this ring.
    long_ring = ring_file("long", 1000000, 1000000)
    (t_ours,) = side_by_side([([ringwalk], long_ring, True)], repeats)
    peak = peak_kib([ringwalk], long_ring)
    row("long n=1e6 m=n", ms(t_ours), "cannot", "-",
        f"peak RSS {peak / 1024:.1f} MiB" if peak else "peak RSS: no /usr/bin/time")

    # Ten million cubes: memory has to stay in proportion to n.
    huge_ring = ring_file("huge", 10000000, 10000000)
    (t_ours,) = side_by_side([([ringwalk], huge_ring, True)], 3)
    peak = peak_kib([ringwalk], huge_ring)
    row("huge n=1e7 m=n", ms(t_ours), "cannot", "-",
        f"peak RSS {peak / 1024:.1f} MiB" if peak else "peak RSS: no /usr/bin/time")

    # Out of the baseline's reach: 2^59 walks per start face.
    far = ring_file("far", 60, 57)
    (t_ours,) = side_by_side([([ringwalk], far, True)], repeats)
    row("far n=60 m=57", ms(t_ours), "cannot", "-", "2^59 walks per start face")

    # The progress line: the same listing with standard error on a terminal
    # (status line drawn) and not (no status line), into /dev/null.
    watched = ring_file("watched", 29, 0)
    t_shown, t_plain = side_by_side(
        [([ringwalk], watched, False, True), ([ringwalk], watched, False, False)], repeats)
    row("progress n=29 m=0", ms(t_shown), ms(t_plain), f"{t_shown / t_plain:.2f}x",
        "stderr on a terminal vs not; stdout /dev/null")

    # What _FORTIFY_SOURCE and the stack protector cost.
    if unhardened:
        plain = os.path.join(unhardened, "ringwalk")
        for name, ring_path in (("dense", dense), ("long", long_ring)):
            t_hard, t_plain = side_by_side(
                [([ringwalk], ring_path, False), ([plain], ring_path, False)], 3 * repeats)
            row(f"hardening, {name}", ms(t_hard), ms(t_plain), f"{t_hard / t_plain:.2f}x",
                "hardened vs not; stdout /dev/null")

    # Counting without listing.
    for n, m in ((20000, 0), (1000, 500)):
        counted = ring_file(f"count-{n}-{m}", n, m)
        (t_ours,) = side_by_side([([ringwalk, "--count"], counted, True)], repeats)
        row(f"--count n={n} m={m}", ms(t_ours), "", "", "exact counts, GMP")

    header = ("case", "ringwalk", "other", "ratio", "note")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    for r in [header] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"medians of {repeats} runs (3 for the baseline's slow cases); machine: "
          f"{os.cpu_count()} cores")


if __name__ == "__main__":
    main()
