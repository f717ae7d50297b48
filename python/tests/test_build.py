"""Building: every algorithm, every kind of key, the options and their bounds, and
the failures a caller must be told about."""
import subprocess

import numpy as np
import pytest

import vorn

ALGORITHMS = ["bmz", "bmz8", "chm", "brz", "fch", "bdz", "bdz_ph", "chd_ph", "chd"]
NON_MINIMAL = {"bdz_ph", "chd_ph"}


def keys_for(algorithm, words):
    # BMZ8 keeps its indexes in a byte.
    return words[:200] if algorithm == "bmz8" else words[:3000]


def assert_perfect(f, keys):
    indexes = f.lookup(keys)
    assert indexes.dtype == np.uint32 and indexes.shape == (len(keys),)
    assert len(set(indexes.tolist())) == len(keys)
    assert int(indexes.max()) < len(f)
    assert [f(k) for k in keys] == indexes.tolist()
    return indexes


def test_every_algorithm_is_offered():
    assert list(vorn.algorithms()) == ALGORITHMS


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_every_algorithm_builds_a_perfect_function(algorithm, words):
    keys = keys_for(algorithm, words)
    f = vorn.build(keys, algorithm, seed=7)
    assert f.algorithm == algorithm
    assert f.minimal == (algorithm not in NON_MINIMAL)
    assert (len(f) == len(keys)) == f.minimal
    assert f.bits_per_key == pytest.approx(8 * f.nbytes / len(keys))
    assert_perfect(f, keys)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_lookups_equal_the_c_program(algorithm, words, hashgen, tmp_path):
    """hashgen loads what Python saved and prints every key's index as the C library
    computes it: single and batched lookups in Python give the same."""
    keys = keys_for(algorithm, words)
    f = vorn.build(keys, algorithm, seed=11)
    f.save(tmp_path / "f.mph")
    (tmp_path / "keys.txt").write_text("".join(k + "\n" for k in keys), encoding="utf-8")
    run = subprocess.run([hashgen, "-v", "-m", tmp_path / "f.mph", tmp_path / "keys.txt"],
                         capture_output=True, text=True, encoding="utf-8", check=True)
    expected = [int(line.rsplit(" -> ", 1)[1]) for line in run.stdout.splitlines()]
    assert f.lookup(keys).tolist() == expected
    assert f.lookup(np.array([k.encode() for k in keys])).tolist() == expected
    assert [f(k) for k in keys] == expected


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_the_fast_hash_builds_what_hashgen_builds(algorithm, words, hashgen, tmp_path):
    """hash="xxh3" is hashgen's -f xxh3: the same seed writes the same bytes, and
    they differ from the Jenkins function's."""
    keys = keys_for(algorithm, words)
    f = vorn.build(keys, algorithm, seed=11, hash="xxh3")
    assert_perfect(f, keys)
    (tmp_path / "keys.txt").write_text("".join(k + "\n" for k in keys), encoding="utf-8")
    subprocess.run([hashgen, "-g", "-a", algorithm, "-s", "11", "-f", "xxh3", "-m", tmp_path / "f.mph",
                    tmp_path / "keys.txt"], capture_output=True, check=True)
    assert bytes(f) == (tmp_path / "f.mph").read_bytes()
    assert bytes(f) != bytes(vorn.build(keys, algorithm, seed=11))
    assert vorn.loads(bytes(f)).lookup(keys).tolist() == f.lookup(keys).tolist()


def test_the_same_seed_builds_the_same_function(words):
    first, second = (vorn.build(words, "bdz", seed=5) for _ in range(2))
    assert bytes(first) == bytes(second)
    assert bytes(vorn.build(words, "bdz", seed=6)) != bytes(first)


KEY_KINDS = {
    "str": ["apple", "banana", "cherry", "date"],
    "bytes": [b"apple", b"banana", b"cherry", b"date"],
    "non-ASCII text": ["café", "naïve", "日本語", "emoji 😀", "cafe"],
    "NUL bytes": [b"\0", b"\0\0", b"a\0b", b"a\0c", b"", b"a"],
    "bytes-likes": [bytearray(b"one"), memoryview(b"two"), b"three"],
    "generator": (w for w in ["x", "y", "z"]),
}


@pytest.mark.parametrize("kind", KEY_KINDS)
def test_keys_of_every_kind(kind):
    keys = list(KEY_KINDS[kind])
    f = vorn.build(iter(keys) if kind == "generator" else keys, "chd", seed=1)
    assert len(f) == len(keys)
    assert_perfect(f, keys)


def test_text_is_its_utf8_bytes():
    words = ["café", "日本語", "plain"]
    f = vorn.build(words, seed=2)
    assert [f(w) for w in words] == [f(w.encode("utf-8")) for w in words]
    assert f.lookup(words).tolist() == f.lookup(np.array([w.encode() for w in words], dtype=object)).tolist()


def test_numpy_arrays_of_keys():
    rng = np.random.default_rng(3)
    numbers = np.unique(rng.integers(0, 2**63, size=5000, dtype=np.uint64))
    f = vorn.build(numbers, "bdz", seed=3)
    assert len(f) == len(numbers)
    # An integer key is its bytes in the machine's order.
    indexes = f.lookup(numbers)
    assert [f(n.tobytes()) for n in numbers[:100]] == indexes[:100].tolist()
    assert [f(n) for n in numbers[:100]] == indexes[:100].tolist()
    assert len(set(indexes.tolist())) == len(numbers)
    # Byte strings: elements without their trailing NULs, as numpy gives them;
    # text arrays: UTF-8; arrays that are not contiguous are read alike.
    fixed = np.array([b"a", b"b\0c", b"longer key"])
    g = vorn.build(fixed, seed=3)
    assert g.lookup(fixed).tolist() == [g(b"a"), g(b"b\0c"), g(b"longer key")]
    assert g.lookup(np.array(["a", "b\0c", "longer key"])).tolist() == g.lookup(fixed).tolist()
    assert g.lookup(np.repeat(fixed, 2)[::2]).tolist() == g.lookup(fixed).tolist()
    with pytest.raises(ValueError, match="one dimension"):
        g.lookup(fixed.reshape(3, 1))


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_single_key(algorithm):
    f = vorn.build(["only"], algorithm, seed=4)
    assert f("only") < len(f)
    assert f.lookup(["only"]).tolist() == [f("only")]


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_no_keys(algorithm):
    if algorithm == "bdz_ph":
        f = vorn.build([], algorithm)
        assert f.lookup([]).tolist() == []
    else:
        with pytest.raises(vorn.BuildError, match="number of keys"):
            vorn.build([], algorithm)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_repeated_key_is_named(algorithm):
    keys = ["red", "green", "blue", "green", "cyan"]
    with pytest.raises(vorn.BuildError) as raised:
        vorn.build(keys, algorithm, seed=1)
    error = raised.value
    assert (error.key, error.first, error.second) == ("green", 1, 3)
    assert error.reason == "Key 3 repeats key 1: no perfect hash function exists for these keys"
    assert "'green'" in str(error)


def test_find_repeated_key():
    assert vorn.find_repeated_key(["a", "b", "c"]) is None
    assert vorn.find_repeated_key([b"x", b"y", b"x", b"y"]) == vorn.RepeatedKey(0, 2, b"x")
    # Text and its UTF-8 bytes are the same key.
    assert vorn.find_repeated_key(iter(["é", "e", "é".encode()])) == (0, 2, "é".encode())
    assert vorn.find_repeated_key([]) is None


BAD_OPTIONS = [
    # options, what the message says
    ({"algorithm": "nope"}, "algorithm must be one of bmz, bmz8, chm, brz, fch, bdz, bdz_ph, chd_ph, chd, not 'nope'"),
    ({"algorithm": "chd", "c": 1.5}, "c must be a number from 0.5 to 0.99 for chd, not 1.5"),
    ({"algorithm": "chm", "c": 1}, "c must be a number of at least 2 for chm, not 1"),
    ({"algorithm": "bdz", "b": 11}, "b must be a whole number from 3 to 10 for bdz, not 11"),
    ({"algorithm": "bdz", "b": 7.0}, "b must be a whole number from 3 to 10 for bdz, not 7.0"),
    ({"algorithm": "chd", "t": 0}, "t must be a whole number from 1 to 127 for chd, not 0"),
    ({"algorithm": "brz", "memory_mb": 4096}, "memory_mb must be a whole number from 1 to 4095 for brz, not 4096"),
    ({"algorithm": "brz", "threads": 0}, "threads must be a whole number from 1 to 256 for brz, not 0"),
    ({"algorithm": "chd", "c": float("nan")}, "c must be a number from 0.5 to 0.99 for chd, not nan"),
    ({"algorithm": "chd", "c": "0.7"}, "c must be a number from 0.5 to 0.99 for chd, not '0.7'"),
    ({"algorithm": "chm", "b": 4}, "chm does not take b (it takes c)"),
    ({"algorithm": "chd", "threads": 2}, "chd does not take threads (it takes c, b, t)"),
    ({"algorithm": "bdz", "tmp_dir": "/tmp"}, "bdz does not take tmp_dir (it takes c, b)"),
    ({"seed": -1}, "seed must be a whole number from 0 to 4294967295, not -1"),
    ({"seed": 2**32}, "seed must be a whole number from 0 to 4294967295, not 4294967296"),
    ({"hash": "md5"}, "hash must be one of jenkins, xxh3, not 'md5'"),
    ({"hash": 2}, "hash must be one of jenkins, xxh3, not 2"),
]


@pytest.mark.parametrize("options,message", BAD_OPTIONS)
def test_bad_options_name_the_option_and_its_range(options, message):
    with pytest.raises(ValueError) as raised:
        vorn.build(["a", "b"], **options)
    assert str(raised.value) == message


def test_hashes_come_from_the_library():
    assert vorn.hashes() == ["jenkins", "xxh3"]


def test_ranges_come_from_the_library():
    chd = vorn.algorithms()["chd"]
    assert set(chd) == {"c", "b", "t"}
    assert chd["c"] == vorn.Parameter(False, 0.5, 0.99, 0.99)
    assert chd["b"].integer and (chd["b"].lower, chd["b"].upper) == (1, 14)
    assert set(vorn.algorithms()["brz"]) == {"c", "b", "memory_mb", "threads", "tmp_dir"}


def test_options_within_their_ranges_build(words, tmp_path):
    f = vorn.build(words[:2000], "chd", c=0.9, b=5, t=1, seed=9)
    assert_perfect(f, words[:2000])
    g = vorn.build(words, "brz", c=2.0, b=100, memory_mb=5, threads=2, tmp_dir=tmp_path, seed=9)
    assert_perfect(g, words)
    assert list(tmp_path.iterdir()) == []


WRONG_TYPES = [
    (lambda f: f(3), "a key is str, bytes or a bytes-like object, not int"),
    (lambda f: f.lookup("abc"), "lookup takes an iterable of keys"),
    (lambda f: f.lookup([b"a", 4]), "not int"),
    (lambda f: vorn.build("abc"), "not one str or bytes"),
    (lambda f: vorn.build([b"a", None]), "not NoneType"),
    (lambda f: vorn.build(["a"], progress=5), "progress must be callable"),
]


@pytest.mark.parametrize("call,message", WRONG_TYPES)
def test_wrong_types(call, message):
    f = vorn.build(["a", "b"])
    with pytest.raises(TypeError, match=message):
        call(f)


def test_progress_is_reported_and_may_stop_the_build():
    keys = np.arange(1_000_000, dtype=np.uint64)
    calls = []
    f = vorn.build(keys, "chd", seed=1, progress=lambda read, total, passes: calls.append((read, total, passes)))
    assert len(f) == len(keys)
    assert calls and all(total == len(keys) and 0 <= read <= total and passes >= 1 for read, total, passes in calls)

    class Stop(Exception):
        pass

    def stop(read, total, passes):
        raise Stop()

    with pytest.raises(Stop):
        vorn.build(keys, "chd", seed=1, progress=stop)
