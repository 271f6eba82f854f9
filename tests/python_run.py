"""Runs pytest on the files named, or skips (status 77, for ctest) with the
reason where this Python has no pytest."""
import sys

try:
    import pytest
except ImportError:
    print("skipped: this Python has no pytest (scripts/install-deps test installs it)")
    sys.exit(77)
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
