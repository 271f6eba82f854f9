"""Type stubs for the compiled module ringwalk._ringwalk."""
import os
from typing import IO, Iterable, Iterator, Optional, Sequence, Tuple, Union

__version__: str

class Lines(Iterator[str]):
    """The lines of a report, without their newlines, made as they are read."""
    def __iter__(self) -> "Lines": ...
    def __next__(self) -> str: ...
    def close(self) -> None:
        """Stops making lines; the iterator then ends."""

class Ring:
    """A ring of cubes and its threshold m."""
    def __init__(self, m: int, cubes: Iterable[Sequence[int]]) -> None: ...
    @staticmethod
    def read(source: Union[str, bytes, "os.PathLike[str]", IO[str], IO[bytes]]) -> "Ring":
        """The ring in a file: a path, or a file object open for reading."""
    @staticmethod
    def parse(text: str) -> "Ring":
        """The ring in `text`: n, m, then n cubes of six face numbers."""
    @property
    def n(self) -> int:
        """The number of cubes."""
    @property
    def m(self) -> int:
        """The least number of flips a walk must make to count."""
    def counts(self) -> Tuple[int, int, int, int, int, int, int]:
        """(c1, ..., c6, total): what `ringwalk --count` prints, as exact ints."""
    def lines(self, first: int = 1, last: Optional[int] = None) -> Lines:
        """Lines first..last (None: to the end) of the report, made as they are read."""
    def part(self, k: int, parts: int) -> Lines:
        """The lines of part k of parts of the report, as `ringwalk --part=K/N` writes them."""
    def line(self, position: int) -> Optional[str]:
        """Line `position` (from 1) of the report, or None past its end."""
    def size(self, first: int = 1, last: Optional[int] = None) -> Tuple[int, int]:
        """(lines, bytes) of the report, or of its lines first..last."""
    def by_flips(self) -> list[Tuple[int, int, int, int, int, int, int, int]]:
        """The rows of `ringwalk --by-flips`: (k, c1, ..., c6, total)."""
