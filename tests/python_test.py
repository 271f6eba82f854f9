"""The Python module ringwalk against the ringwalk command on the same rings:
counts, whole reports, ranges, parts, single lines, sizes, rows by flips and
refusals; exact ints past what int() reads from text; Ctrl-C during a long
count and during iteration; another thread running while a count runs.

Run by ctest with PYTHONPATH naming the built module and RINGWALK_BINARY
the built command; or against an installed module with RINGWALK_BINARY set.
"""
import dis
import io
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import ringwalk

BINARY = os.environ.get("RINGWALK_BINARY", "ringwalk")


def command(text, *args):
    """What the command writes for the ring `text`: (status, stdout, stderr)."""
    done = subprocess.run([BINARY, *args], input=text.encode(), capture_output=True)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def ring_text(m, cubes):
    return f"{len(cubes)} {m}\n" + "".join(" ".join(map(str, c)) + "\n" for c in cubes)


def random_cubes(rng, n):
    cubes = []
    for _ in range(n):
        faces = [1, 2, 3, 4, 5, 6]
        rng.shuffle(faces)
        cubes.append(faces)
    return cubes


def random_rings():
    """(m, cubes) of random rings up to ten cubes, every kind of threshold."""
    rng = random.Random(2027)
    rings = []
    for trial in range(24):
        n = 1 + trial % 10
        m = rng.randrange(-1, n + 2)
        rings.append((m, random_cubes(rng, n)))
    return rings


RINGS = random_rings()


@pytest.mark.parametrize("m,cubes", RINGS)
def test_equal_to_the_command(m, cubes):
    text = ring_text(m, cubes)
    ring = ringwalk.Ring.parse(text)
    assert (ring.n, ring.m) == (len(cubes), m)

    status, report, _ = command(text)
    assert status == 0
    assert "".join(line + "\n" for line in ring.lines()) == report
    lines = report.splitlines()

    _, counted, _ = command(text, "--count")
    assert ring.counts() == tuple(int(x) for x in counted.split())

    rng = random.Random(len(lines) * 31 + m)
    first = rng.randrange(1, len(lines) + 3)
    last = first + rng.randrange(0, len(lines) + 2)
    _, wanted, _ = command(text, f"--lines={first}-{last}")
    assert [line + "\n" for line in ring.lines(first, last)] == wanted.splitlines(keepends=True)
    _, tail, _ = command(text, f"--lines={first}-")
    assert "".join(line + "\n" for line in ring.lines(first)) == tail

    for parts in (1, 3, len(lines) + 2):
        joined = []
        for k in range(1, parts + 1):
            _, part, _ = command(text, f"--part={k}/{parts}")
            got = list(ring.part(k, parts))
            assert got == part.splitlines()
            joined += got
        assert joined == lines

    for position in (1, len(lines), len(lines) + 1, 10**15):
        assert ring.line(position) == (lines[position - 1] if position <= len(lines) else None)

    _, size, _ = command(text, "--size")
    assert ring.size() == tuple(int(x) for x in size.split())
    _, size, _ = command(text, "--size", f"--lines={first}-{last}")
    assert ring.size(first, last) == tuple(int(x) for x in size.split())

    _, rows, _ = command(text, "--by-flips")
    assert ring.by_flips() == [tuple(int(x) for x in row.split("\t")) for row in rows.splitlines()]

    assert list(ringwalk.Ring(m, cubes).lines()) == lines


REFUSED = [
    "",
    "2 1\n1 2 3 4 5 6\n",
    "2 1\n1 2 3 4 5 6\n1 1 3 4 5 6\n",
    "0 0\n",
    "x 1\n",
    "1 99999999999\n1 2 3 4 5 6\n",
    "1 0\n1 2 3 4 5 7\n",
]


@pytest.mark.parametrize("text", REFUSED)
def test_refusals_carry_the_commands_message(text):
    status, _, said = command(text)
    assert status == 1
    with pytest.raises(ValueError) as refused:
        ringwalk.Ring.parse(text)
    assert "ringwalk: " + str(refused.value) + "\n" == said
    # A file names itself in the message as it does to the command.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "ring.txt")
        with open(path, "w") as f:
            f.write(text)
        done = subprocess.run([BINARY, path], capture_output=True, text=True)
        for source in (path, open(path), open(path, "rb")):
            with pytest.raises(ValueError) as refused:
                ringwalk.Ring.read(source)
            assert "ringwalk: " + str(refused.value) + "\n" == done.stderr
            if not isinstance(source, str):
                source.close()


def test_reads_paths_and_file_objects_alike():
    m, cubes = RINGS[5]
    text = ring_text(m, cubes)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "ring.txt")
        with open(path, "w") as f:
            f.write(text)
        from pathlib import Path
        rings = [ringwalk.Ring.read(path), ringwalk.Ring.read(Path(path)),
                 ringwalk.Ring.read(io.StringIO(text)), ringwalk.Ring.read(io.BytesIO(text.encode()))]
    assert len({tuple(r.lines()) for r in rings}) == 1
    with pytest.raises(FileNotFoundError) as missing:
        ringwalk.Ring.read(os.path.join(folder, "gone.txt"))
    assert missing.value.errno == 2
    with pytest.raises(TypeError):
        ringwalk.Ring.read(42)


@pytest.mark.parametrize("call", [
    lambda r: r.lines(0, 5), lambda r: r.lines(5, 4), lambda r: r.part(0, 3), lambda r: r.part(4, 3),
    lambda r: r.line(0),
])
def test_ranges_without_lines_are_refused_at_once(call):
    with pytest.raises(ValueError):
        call(ringwalk.Ring.parse("2 1\n1 2 3 4 5 6\n1 2 3 4 5 6\n"))


# Every walk counts (m = 0): numbers of some 9,000 digits, past the 4,300
# that int() reads from text by default; and walks with at most two keeps.
@pytest.mark.parametrize("m", [0, 29998])
def test_a_count_of_thirty_thousand_cubes_is_exact(m):
    text = ring_text(m, random_cubes(random.Random(30000), 30000))
    _, counted, _ = command(text, "--count")
    digits = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        wanted = tuple(int(x) for x in counted.split())
    finally:
        sys.set_int_max_str_digits(digits)
    assert ringwalk.Ring.parse(text).counts() == wanted
    assert m != 0 or len(counted.split()[-1]) > 4300


def long_count_ring():
    """Thirty thousand cubes at m = n/2: a count of a minute or more."""
    return ringwalk.Ring(15000, random_cubes(random.Random(1), 30000))


def in_call(thread_id, code, method):
    """True while the thread with `thread_id` is inside the call of `method`
    in `code` (its frame stands on that CALL instruction). The call is into
    the module, so while this thread runs to see it, it has let go of the GIL."""
    frame = sys._current_frames().get(thread_id)
    if frame is None or frame.f_code is not code:
        return False
    instructions = list(dis.get_instructions(code))
    for i, instruction in enumerate(instructions):
        if instruction.offset == frame.f_lasti:
            if instruction.opname != "CALL":
                return False
            # The method the call is of is loaded a few instructions before.
            return any(before.argval == method for before in instructions[max(0, i - 4):i])
    return False


def run_count(ring):
    """ring.counts(), in a frame of its own for in_call() to find."""
    return ring.counts()


def seconds_to_interrupt(started, work):
    """Runs `work()` here and sends SIGINT to this process from another
    thread once `started()` holds; returns the seconds from the signal to
    the KeyboardInterrupt that `work()` must raise."""
    finished = threading.Event()
    sent = []

    def watch():
        while not started():
            if finished.is_set():
                return
            time.sleep(0.001)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            work()
        stopped = time.monotonic()
    finally:
        finished.set()
        watcher.join()
    return stopped - sent[0]


def test_ctrl_c_stops_a_long_count_within_half_a_second():
    ring = long_count_ring()
    main = threading.get_ident()
    assert seconds_to_interrupt(lambda: in_call(main, run_count.__code__, "counts"),
                                lambda: run_count(ring)) < 0.5


def test_ctrl_c_stops_an_iteration_within_half_a_second():
    # Six times 2^39 lines: an iteration that does not end by itself.
    ring = ringwalk.Ring(0, random_cubes(random.Random(2), 40))
    started = threading.Event()

    def iterate():
        for count, _ in enumerate(ring.lines()):
            if count == 1000:
                started.set()

    assert seconds_to_interrupt(started.is_set, iterate) < 0.5


def test_another_thread_runs_while_a_count_runs():
    ring = long_count_ring()
    code = run_count.__code__
    main = threading.get_ident()
    finished = threading.Event()
    steps = []

    def work():
        # A thousand steps of Python, each seen to run while the count does.
        while not in_call(main, code, "counts"):
            if finished.is_set():
                return
            time.sleep(0.001)
        while len(steps) < 1000 and in_call(main, code, "counts"):
            steps.append(sum(range(100)))
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=work)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run_count(ring)
    finally:
        finished.set()
        helper.join()
    assert len(steps) == 1000
