"""ringwalk: the closed walks around a ring of cubes, listed and counted exactly.

    import ringwalk
    ring = ringwalk.Ring.read("ring.txt")   # or Ring.parse(text), Ring(m, cubes)
    print(ring.n, ring.m, ring.counts()[-1])
    for line in ring.lines(1, 10):
        print(line)

The numbers are exact Python ints of any size; the lines are those the
ringwalk command writes, without their newlines. A ring that is not well
formed raises ValueError with the command's message, a file that cannot be
read OSError, and work that needs more memory than there is MemoryError.
Long work lets other Python threads run, and Ctrl-C stops it.
"""
from ._ringwalk import Lines, Ring, __version__

__all__ = ["Lines", "Ring", "__version__"]
