"""Sharded builds on a Dask LocalCluster started here, compared byte for byte with
hashgen --shards. VORN_DASK_KEYS sets the key count of the large builds (the
default, ten million, keeps this file under two minutes on a two-core machine)."""
import os
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import dask.bag as db  # noqa: E402
import dask.dataframe as dd  # noqa: E402
import pandas as pd  # noqa: E402

import vorn  # noqa: E402
import vorn.dask  # noqa: E402

LARGE = int(os.environ.get("VORN_DASK_KEYS", "10000000"))
KEY_FORMAT = "key{:010d}"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as c:
        yield c


def hashgen_file(hashgen, keys_path, out, shards, seed, algorithm, *options):
    subprocess.run([str(hashgen), "-g", "-a", algorithm, "-s", str(seed), "--shards", str(shards), *options,
                    "-m", str(out), str(keys_path)], check=True, stderr=subprocess.DEVNULL)
    return out.read_bytes()


@pytest.fixture(scope="module")
def large_keys(tmp_path_factory):
    """LARGE generated keys in a file, and the same keys as a bag built on the workers."""
    path = tmp_path_factory.mktemp("large") / "keys.txt"
    with open(path, "w") as out:
        for start in range(0, LARGE, 1 << 20):
            out.write("".join(KEY_FORMAT.format(i) + "\n" for i in range(start, min(LARGE, start + (1 << 20)))))
    # Keys made a partition at a time: a bag's per-key map costs more than the build.
    return path, db.range(LARGE, npartitions=8).map_partitions(lambda numbers: [KEY_FORMAT.format(i) for i in numbers])


def run_catching(call):
    """[the error call raised], or [] if none: for builds run on a thread of their own."""
    try:
        call()
    except BaseException as error:
        return [error]
    return []


def words_as(kind, words, partitions):
    if kind == "bag":
        return db.from_sequence(words, npartitions=partitions)
    if kind == "bytes bag":
        return db.from_sequence([w.encode() for w in words], npartitions=partitions)
    return dd.from_pandas(pd.DataFrame({"word": words}), npartitions=partitions)["word"]


@pytest.mark.parametrize("kind, partitions, shards, algorithm, seed", [
    ("bag", 1, 1, "chd", 3),
    ("bag", 5, 7, "chd", 11),
    ("bytes bag", 4, 16, "bdz", 5),
    ("column", 3, 7, "chd", 11),
    ("column", 9, 300, "chm", 2),  # more shards than keys in some: empty shards
])
def test_same_bytes_as_hashgen(client, hashgen, words, tmp_path, kind, partitions, shards, algorithm, seed):
    keys_path = tmp_path / "words.txt"
    keys_path.write_text("".join(w + "\n" for w in words))
    expected = hashgen_file(hashgen, keys_path, tmp_path / "hashgen.mph", shards, seed, algorithm)
    out = tmp_path / "dask.mph"
    f = vorn.dask.build_sharded(words_as(kind, words, partitions), out, shards=shards, algorithm=algorithm, seed=seed)
    assert out.read_bytes() == expected
    assert (f.shards, len(f), f.algorithm) == (shards, len(words), algorithm)
    assert sorted(f.lookup(words)) == list(range(len(words)))
    assert vorn.dask.load_sharded(out)(words[10]) == f(words[10])


def test_the_fast_hash_gives_hashgens_bytes(client, hashgen, words, tmp_path):
    keys_path = tmp_path / "words.txt"
    keys_path.write_text("".join(w + "\n" for w in words))
    expected = hashgen_file(hashgen, keys_path, tmp_path / "hashgen.mph", 7, 5, "bdz", "-f", "xxh3")
    out = tmp_path / "dask.mph"
    vorn.dask.build_sharded(words_as("bag", words, 3), out, shards=7, algorithm="bdz", seed=5, hash="xxh3")
    assert out.read_bytes() == expected


def unpacked(blob, lengths):
    ends = np.cumsum(lengths, dtype=np.int64)
    return [blob[end - length:end] for end, length in zip(ends, lengths.astype(np.int64))]


@pytest.mark.parametrize("keys, width", [
    (["a", "bb", "", "a" * 255, "é"], np.uint8),
    ([b"x" * 256, b"y", b"\n\0"], np.uint16),
    ([b"z" * 65536, b""], np.uint32),
    (np.array([b"ab", b"c", b"ab\0d"], dtype="S"), np.uint8),
    ([], None),
])
def test_route_packs_each_shards_keys_in_order(keys, width):
    """Every key lands once, in its shard's row, in the order given, with lengths in
    the narrowest type that holds the shard's longest key."""
    shards, seed = 3, 77
    present, blobs, lengths, text = vorn._vorn.route(keys, seed, shards)
    as_bytes = [k.encode() if isinstance(k, str) else bytes(k) for k in keys]
    shard = vorn.dask.shard_of(keys, seed, shards)
    assert list(present) == sorted(set(shard.tolist()))
    assert text == all(isinstance(k, str) for k in keys)
    for s, blob, length in zip(present, blobs, lengths):
        assert unpacked(blob, length) == [k for k, i in zip(as_bytes, shard) if i == s]
    if width is not None:
        assert max(np.dtype(length.dtype).itemsize for length in lengths) == np.dtype(width).itemsize


def test_build_part_refuses_lengths_that_do_not_fit_the_bytes():
    settings = vorn._settings("chd", 1, {})
    with pytest.raises(ValueError, match="add up to 5 bytes, not the 4 given"):
        vorn._vorn.build_part(b"abcd", np.array([2, 3], dtype=np.uint32), 1, 1, 0, settings)


def test_long_keys_give_the_same_bytes_as_hashgen(client, hashgen, tmp_path):
    # Lengths past one and two bytes travel in wider arrays.
    keys = [f"k{i}" for i in range(2000)] + ["L" * 300 + str(i) for i in range(20)] + \
        ["X" * 70000 + str(i) for i in range(3)]
    keys_path = tmp_path / "keys.txt"
    keys_path.write_text("".join(k + "\n" for k in keys))
    expected = hashgen_file(hashgen, keys_path, tmp_path / "hashgen.mph", 5, 3, "chd")
    vorn.dask.build_sharded(db.from_sequence(keys, npartitions=3), tmp_path / "dask.mph", shards=5, seed=3)
    assert (tmp_path / "dask.mph").read_bytes() == expected


def test_shard_of_is_the_partition_of_the_function(client, words, tmp_path):
    """Keys of shard i take the indexes of shard i: the exposed partition hash is the
    one the function routes by, for lists and numpy arrays alike."""
    f = vorn.dask.build_sharded(db.from_sequence(words, npartitions=2), tmp_path / "f.mph", shards=5, seed=1)
    shard = vorn.dask.shard_of(words, f.partition_seed, 5)
    np.testing.assert_array_equal(shard, vorn.dask.shard_of(np.array([w.encode() for w in words], dtype="S"), f.partition_seed, 5))
    counts = np.bincount(shard, minlength=5)
    offsets = np.concatenate(([0], np.cumsum(counts)))
    indexes = f.lookup(words)
    assert np.all((offsets[shard] <= indexes) & (indexes < offsets[shard + 1]))


def test_large_build_is_identical_and_survives_a_killed_worker(client, hashgen, large_keys, tmp_path):
    keys_path, bag = large_keys
    shards, seed = 4, 9
    expected = hashgen_file(hashgen, keys_path, tmp_path / "hashgen.mph", shards, seed, "chd")

    out = tmp_path / "first.mph"
    assert vorn.dask.build_sharded(bag, out, shards=shards, seed=seed, return_path=True) == out
    assert out.read_bytes() == expected

    # Again, killing a worker once it runs a shard's build: its tasks run again.
    again = tmp_path / "again.mph"
    failed = []
    pids = client.run(os.getpid)
    builder = threading.Thread(target=lambda: failed.extend(
        run_catching(lambda: vorn.dask.build_sharded(bag, again, shards=shards, seed=seed))))
    builder.start()
    killed = None
    deadline = time.monotonic() + 120
    while killed is None and builder.is_alive() and time.monotonic() < deadline:
        for worker, keys in client.processing().items():
            if any(str(key).startswith("shard ") for key in keys):
                os.kill(pids[worker], signal.SIGKILL)
                killed = worker
                break
        time.sleep(0.05)
    builder.join()
    assert not failed, failed
    assert killed is not None, "no shard build was seen running"
    assert again.read_bytes() == expected


def test_repeated_key_fails_naming_it_and_its_shard(client, words, tmp_path):
    keys = words + [words[500]]
    with pytest.raises(vorn.dask.ShardBuildError) as raised:
        vorn.dask.build_sharded(db.from_sequence(keys, npartitions=3), tmp_path / "f.mph", shards=4, seed=2)
    f_seed = vorn.dask.build_sharded(db.from_sequence(words, npartitions=1), tmp_path / "g.mph", shards=4,
                                     seed=2).partition_seed
    assert raised.value.key == words[500]
    assert raised.value.shard == vorn.dask.shard_of([words[500]], f_seed, 4)[0]
    assert f"shard {raised.value.shard}" in str(raised.value) and repr(words[500]) in str(raised.value)
    assert isinstance(raised.value, vorn.BuildError)
    assert not (tmp_path / "f.mph").exists()
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".vorn-parts-")]


@pytest.mark.parametrize("arguments, error, words_in_message", [
    ({"shards": 0}, ValueError, "shards"),
    ({"shards": 2, "algorithm": "nope"}, ValueError, "algorithm"),
    ({"shards": 2, "colour": 1}, TypeError, "colour"),
    ({"shards": 2, "algorithm": "chd", "b": 0.5}, ValueError, "b must be"),
])
def test_bad_arguments(client, tmp_path, arguments, error, words_in_message):
    with pytest.raises(error, match=words_in_message):
        vorn.dask.build_sharded(db.from_sequence(["a", "b"]), tmp_path / "f.mph", **arguments)


def test_keys_must_be_a_bag_or_a_column(client, tmp_path):
    with pytest.raises(TypeError, match="bag"):
        vorn.dask.build_sharded(["a", "b"], tmp_path / "f.mph", shards=2)
    frame = dd.from_pandas(pd.DataFrame({"a": ["x"], "b": ["y"]}), npartitions=1)
    with pytest.raises(TypeError, match="one column"):
        vorn.dask.build_sharded(frame, tmp_path / "f.mph", shards=2)


def test_summary_line(client, words, tmp_path, capsys):
    # A path given as bytes, as os.fsencode makes it.
    vorn.dask.build_sharded(db.from_sequence(words), os.fsencode(tmp_path / "f.mph"), shards=3, seed=1, verbose=True)
    line = capsys.readouterr().err.strip().splitlines()[-1]
    assert line.startswith(f"Built sharded function with chd on Dask: {len(words)} keys, 3 shards, ")
    assert "bits per key" in line and line.endswith(" s")


def test_workers_dying_on_a_shard_are_reported_with_it(large_keys, tmp_path):
    """A shard whose workers keep dying (as when it needs more memory than a worker
    may use) stops the build, named. Here the scheduler gives up after one death."""
    _, bag = large_keys
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                                     silence_logs=50) as cluster, distributed.Client(cluster) as client:
        pid = next(iter(client.run(os.getpid).values()))
        failed = []
        builder = threading.Thread(target=lambda: failed.extend(
            run_catching(lambda: vorn.dask.build_sharded(bag, tmp_path / "f.mph", shards=4, seed=9))))
        builder.start()
        running = None
        deadline = time.monotonic() + 120
        while running is None and builder.is_alive() and time.monotonic() < deadline:
            running = next((str(key) for keys in client.processing().values() for key in keys
                            if str(key).startswith("shard ")), None)
            time.sleep(0.02)
        assert running is not None, "no shard build was seen running"
        os.kill(pid, signal.SIGKILL)
        builder.join()
    # Which shard is named depends on timing: every shard the worker held when it
    # died fails (the one running and the one queued behind it), and the build
    # names the first failure it hears of.
    assert len(failed) == 1 and isinstance(failed[0], vorn.dask.ShardBuildError), failed
    assert 0 <= failed[0].shard < 4 and f"shard {failed[0].shard}" in str(failed[0])
    assert "memory" in str(failed[0])
