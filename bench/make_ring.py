"""Writes a ring for the benchmark: n cubes, threshold m, seeded shuffles."""
import random
import sys


def ring(n, m, seed, identical=False):
    rng = random.Random(seed)
    faces = [1, 2, 3, 4, 5, 6]
    lines = [f"{n} {m}"]
    cube = " ".join(map(str, faces))
    for _ in range(n):
        if not identical:
            rng.shuffle(faces)
            cube = " ".join(map(str, faces))
        lines.append(cube)
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    n, m, seed = (int(a) for a in sys.argv[1:4])
    sys.stdout.write(ring(n, m, seed))
