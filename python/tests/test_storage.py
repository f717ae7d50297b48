"""Functions kept and moved: saved, loaded, pickled, packed and mapped, and shared by
processes through one mapped file."""
import importlib.metadata
import multiprocessing
import pickle
import re

import numpy as np
import pytest

import vorn
from conftest import REPOSITORY

KEYS = ["apple", "banana", "cherry", "date", "elderberry", "fig", "grape", "café", b"\0nul\0", "日本"]


@pytest.fixture(params=["chd", "bdz_ph", "bmz"])
def built(request):
    return vorn.build(KEYS, request.param, seed=3)


def same_function(f, g):
    assert (g.algorithm, g.minimal) == (f.algorithm, f.minimal)
    if isinstance(g, vorn.MappedFunction) and g.algorithm == "bmz":
        # Its block holds no key count, and nothing in it tells the range.
        with pytest.raises(TypeError, match="a packed bmz function does not record its range"):
            len(g)
    else:
        assert len(g) == len(f)
    assert g.lookup(KEYS).tolist() == f.lookup(KEYS).tolist()
    assert [g(k) for k in KEYS] == [f(k) for k in KEYS]


ROUND_TRIPS = {
    "save and load": lambda f, path: vorn.load(f.save(path) or path),
    "bytes and loads": lambda f, path: vorn.loads(bytes(f)),
    "pickle": lambda f, path: pickle.loads(pickle.dumps(f)),
    "pack and map": lambda f, path: vorn.map_packed(f.pack(path) or path),
    "pickled map": lambda f, path: pickle.loads(pickle.dumps(vorn.map_packed(f.pack(path) or path))),
}


@pytest.mark.parametrize("trip", ROUND_TRIPS)
def test_round_trips_keep_the_function(built, trip, tmp_path):
    same_function(built, ROUND_TRIPS[trip](built, tmp_path / "f"))


def test_stored_and_packed_forms(built, tmp_path):
    built.save(tmp_path / "f.mph")
    assert (tmp_path / "f.mph").read_bytes() == bytes(built)
    assert len(bytes(built)) == built.nbytes
    built.pack(str(tmp_path / "f.vpk"))
    assert (tmp_path / "f.vpk").read_bytes() == built.pack()
    mapped = vorn.map_packed(tmp_path / "f.vpk")
    assert mapped.nbytes == len(built.pack())
    assert mapped.path == str(tmp_path / "f.vpk").encode()


def test_a_loaded_function_counts_bits_per_element_of_its_range(built):
    loaded = vorn.loads(bytes(built))
    assert loaded.bits_per_key == pytest.approx(8 * loaded.nbytes / len(loaded))
    # A pickle keeps the number of keys the function was built from.
    assert pickle.loads(pickle.dumps(built)).bits_per_key == built.bits_per_key


def test_what_holds_no_function_is_refused(built, tmp_path):
    built.save(tmp_path / "stored.mph")
    (tmp_path / "junk").write_bytes(b"not a function at all")
    with pytest.raises(ValueError, match="no stored function in 0 bytes"):
        vorn.loads(b"")
    with pytest.raises(ValueError, match="holds no valid function"):
        vorn.loads(bytes(built)[:-3])
    with pytest.raises(ValueError, match="holds no valid function"):
        vorn.load(tmp_path / "junk")
    with pytest.raises(ValueError, match="holds no valid packed function"):
        vorn.map_packed(tmp_path / "stored.mph")
    with pytest.raises(FileNotFoundError):
        vorn.load(tmp_path / "missing")
    with pytest.raises(FileNotFoundError):
        vorn.map_packed(tmp_path / "missing")
    with pytest.raises(IsADirectoryError):
        built.save(tmp_path)


def test_functions_from_hashgen_files(words, hashgen, tmp_path):
    import subprocess

    keys = tmp_path / "keys.txt"
    keys.write_text("\n".join(words[:500]) + "\n")
    subprocess.run([hashgen, "-g", "-a", "bdz", "-s", "4", "-m", tmp_path / "f.mph", keys], check=True,
                   capture_output=True)
    subprocess.run([hashgen, "-g", "-a", "bdz", "-s", "4", "--packed", "-m", tmp_path / "f.vpk", keys], check=True,
                   capture_output=True)
    loaded, mapped = vorn.load(tmp_path / "f.mph"), vorn.map_packed(tmp_path / "f.vpk")
    assert loaded.lookup(words[:500]).tolist() == mapped.lookup(words[:500]).tolist()
    assert sorted(loaded.lookup(words[:500]).tolist()) == list(range(500))


def test_a_pool_of_processes_queries_one_mapped_file(tmp_path):
    keys = [f"key {i}" for i in range(20000)]
    f = vorn.build(keys, "chd", seed=8)
    f.pack(tmp_path / "shared.vpk")
    mapped = vorn.map_packed(tmp_path / "shared.vpk")
    chunks = [keys[i:i + 5000] for i in range(0, len(keys), 5000)]
    # Workers start afresh: the function reaches them as its path and is mapped there.
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        batched = pool.map(mapped.lookup, chunks)
        single = pool.map(mapped, keys[:100])
    assert np.concatenate(batched).tolist() == f.lookup(keys).tolist()
    assert single == [f(k) for k in keys[:100]]


def test_the_version_is_the_library_s():
    header = (REPOSITORY / "include" / "vorn.h").read_text()
    release = re.search(r'#define VORN_VERSION_STRING "([^"]+)"', header).group(1)
    assert vorn.__version__ == release
    assert importlib.metadata.version("vorn") == release
