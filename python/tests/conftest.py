import os
import shutil
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def words():
    """The bundled sample of 10,433 English words."""
    text = (REPOSITORY / "examples" / "data" / "sample_keys.txt").read_text(encoding="utf-8")
    return text.splitlines()


@pytest.fixture(scope="session")
def hashgen():
    """The library's own command-line program: VORN_HASHGEN, or a build beside the sources."""
    candidates = [os.environ.get("VORN_HASHGEN"), shutil.which("hashgen"), REPOSITORY / "build" / "src" / "hashgen"]
    for candidate in candidates:
        if candidate and Path(candidate).is_file() and os.access(candidate, os.X_OK):
            return Path(candidate)
    pytest.skip("no hashgen: set VORN_HASHGEN to compare with the C library's program")
