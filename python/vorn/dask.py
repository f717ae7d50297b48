"""Sharded functions built on a Dask cluster.

Every key goes to its shard by the library's partition hash, Dask's own shuffle
moves each shard's keys to one partition, a worker builds that shard with the
library, and the driver writes the parts to disk as they arrive and joins them
into one sharded file. The file is byte for byte the one ``hashgen --shards``
writes for the same keys, seed and options, however the keys are partitioned and
however many workers build them::

    from distributed import Client, LocalCluster
    import dask.bag as db
    import vorn.dask

    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster):
        lines = db.read_text("keys-*.txt", blocksize=16 << 20)
        keys = lines.map_partitions(lambda part: [line.rstrip("\n") for line in part])
        f = vorn.dask.build_sharded(keys, "keys.mph", shards=64, seed=7)

A partition at a time (map_partitions) rather than a key at a time (map): a bag's
per-key map costs more than building the function.

The dashboard names each build task "shard i".

Keys travel packed: each input partition becomes one row per shard it has keys
of, holding them as one bytes object beside their lengths, so the engine
moves a few objects per shard rather than one per key, and its shuffle sends row
i straight to partition i, without sorting.
"""
from __future__ import annotations

import logging
import os
import shutil
import sys
import tempfile
import time
from typing import Any, Dict, Optional, Sequence, Tuple, Union

import dask
import dask.bag as db
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.base import tokenize
from dask.dataframe.shuffle import rearrange_by_column
from distributed import Client, KilledWorker, as_completed, default_client

from . import BuildError, PathLike, _settings, _vorn
from ._vorn import ShardedFunction

__all__ = ["ShardBuildError", "ShardedFunction", "build_sharded", "load_sharded", "shard_of"]

log = logging.getLogger(__name__)

# The frame the keys travel in: a row per shard an input partition has keys of,
# with the shard in the column Dask's shuffle takes as the output partition
# itself, the keys packed in one bytes object, their lengths as the bytes of an
# unsigned array `width` bytes an element, and whether they all came as str (a
# repeated one is then named as a str). Lengths travel as bytes, not arrays: an
# array arrives as a view of the whole message it came in, which would keep that
# message alive beside the keys copied out of it until the shard is built.
_META = pd.DataFrame({"_partitions": pd.Series(dtype="int64"), "keys": pd.Series(dtype=object),
                      "lengths": pd.Series(dtype=object), "width": pd.Series(dtype="int64"),
                      "text": pd.Series(dtype=bool)})

# Up to this many input or output partitions the shuffle splits each input once,
# straight to the shards; beyond, Dask shuffles in stages to bound its task count.
_MAX_BRANCH = 256


class ShardBuildError(BuildError):
    """A shard could not be built. ``shard`` is its index and ``reason`` the
    library's line (or what befell the workers building it); a repeated key is
    ``key``. The whole build stops with it."""

    def __init__(self, shard: int, reason: str, key: Any = None) -> None:
        super().__init__(f"shard {shard}: {reason}", key)
        self.shard = shard
        self.reason = reason

    def __reduce__(self) -> Tuple[Any, ...]:
        # Raised on a worker and raised again on the driver: keep every field.
        return (type(self), (self.shard, self.reason, self.key))


def shard_of(keys: Any, partition_seed: int, shards: int) -> "np.ndarray[Any, np.dtype[np.uint32]]":
    """The shard of every key (str as UTF-8, bytes, or a numpy array as vorn.build
    reads it) under the library's partition hash, as a numpy.uint32 array."""
    return _vorn.shard_of(keys, partition_seed, shards)


def load_sharded(path: PathLike) -> ShardedFunction:
    """Reads a sharded function from a file build_sharded or hashgen --shards wrote."""
    return _vorn.load_sharded(path)


def _objects(items: Sequence[Any]) -> "np.ndarray[Any, np.dtype[np.object_]]":
    """items as a one-dimensional numpy array of objects, whatever they are."""
    out = np.empty(len(items), dtype=object)
    for i, item in enumerate(items):
        out[i] = item
    return out


def _packed(keys: Union[Sequence[Any], pd.Series], partition_seed: int, shards: int) -> pd.DataFrame:
    """The keys of one input partition in rows by shard (see _META)."""
    values = keys.tolist() if isinstance(keys, pd.Series) else keys if isinstance(keys, (list, tuple)) else list(keys)
    present, blobs, lengths, text = _vorn.route(values, partition_seed, shards)
    return pd.DataFrame({"_partitions": present.astype(np.int64), "keys": _objects(blobs),
                         "lengths": _objects([length.tobytes() for length in lengths]),
                         "width": np.array([length.itemsize for length in lengths], dtype=np.int64),
                         "text": np.full(len(present), text)})


def _routed(keys: Any, partition_seed: int, shards: int) -> dd.DataFrame:
    """The keys in `shards` partitions, partition i holding the keys of shard i."""
    if isinstance(keys, dd.DataFrame):
        if len(keys.columns) != 1:
            raise TypeError("keys is a bag or one column of a Dask DataFrame, not a frame of several columns")
        keys = keys[keys.columns[0]]
    if isinstance(keys, dd.Series):
        frame = keys.map_partitions(_packed, partition_seed, shards, meta=_META, token="route-keys")
    elif isinstance(keys, db.Bag):
        parts = [dask.delayed(_packed, pure=True)(part, partition_seed, shards) for part in keys.to_delayed()]
        frame = dd.from_delayed(parts, meta=_META, verify_meta=False, prefix="route-keys")
    else:
        raise TypeError(f"keys is a Dask bag or a Dask DataFrame column, not {type(keys).__name__}")
    # The task shuffle runs on any cluster (the disk one needs the workers to share a disk).
    return rearrange_by_column(frame, "_partitions", npartitions=shards, max_branch=_MAX_BRANCH, shuffle="tasks",
                               ignore_index=True)


def _build_part(frame: pd.DataFrame, partition_seed: int, shards: int, index: int,
                settings: Tuple[Any, ...]) -> Tuple[int, int, bytes]:
    """On a worker: (index, key count, part bytes) of shard `index`."""
    blob = b"".join(frame["keys"])
    lengths = np.concatenate([np.frombuffer(row, dtype=f"=u{width}") for row, width in
                              zip(frame["lengths"], frame["width"])]) if len(frame) else np.empty(0, dtype=np.uint32)
    try:
        count, part = _vorn.build_part(blob, lengths, partition_seed, shards, index, settings)
    except BuildError as failed:
        key = failed.key
        if isinstance(key, bytes) and frame["text"].all():
            key = key.decode()
        raise ShardBuildError(index, failed.reason, key) from None
    except MemoryError:
        raise ShardBuildError(index, f"out of memory building {len(lengths)} keys") from None
    return index, count, part


def _summary(f: ShardedFunction, keys: int, nbytes: int, seconds: float) -> str:
    bits = 8.0 * nbytes / keys if keys else 0.0
    return (f"Built sharded function with {f.algorithm} on Dask: {keys} keys, {f.shards} shards, "
            f"partition seed {f.partition_seed}, range {len(f)}, {bits:.3f} bits per key, {seconds:.2f} s")


def build_sharded(keys: Any, path: PathLike, *, shards: int, algorithm: str = "chd", seed: Optional[int] = None,
                  client: Optional[Client] = None, return_path: bool = False, verbose: bool = False,
                  **options: Any) -> Union[ShardedFunction, PathLike]:
    """Builds a sharded function of keys (a Dask bag of str/bytes, or one column of
    a Dask DataFrame) on the cluster of client (the default client if None) and
    writes it to path. Returns the function, or path with return_path=True.

    shards, algorithm, seed and options (c, b, t, threads, tmp_dir, memory_mb, hash,
    as vorn.build takes them) are hashgen's --shards, -a, -s and their options: with the
    same keys the file holds the same bytes. Without a seed the partition seed is
    drawn from the C library's rand().

    A shard that fails stops the build with ShardBuildError naming the shard (and a
    repeated key); so do workers that keep dying on one shard, as when it needs more
    memory than a worker has. A worker lost once costs a re-run of its tasks only.
    The summary line (keys, shards, bits per key, seconds) is logged on the
    "vorn.dask" logger, and printed to stderr with verbose=True.
    """
    start = time.monotonic()
    if not isinstance(shards, int) or isinstance(shards, bool) or not 1 <= shards <= 1 << 24:
        raise ValueError(f"shards must be a whole number from 1 to {1 << 24}, not {shards!r}")
    settings = _settings(algorithm, seed, _options_given(options))
    client = client if client is not None else default_client()
    partition_seed = _vorn.draw_partition_seed(settings)

    routed = _routed(keys, partition_seed, shards)
    token = tokenize(routed, partition_seed, shards, settings)
    tasks = [dask.delayed(_build_part, pure=True)(part, partition_seed, shards, i, settings,
                                                   dask_key_name=f"shard {i}-{token}")
             for i, part in enumerate(routed.to_delayed())]
    futures = client.compute(tasks)
    shard_of_key = {future.key: i for i, future in enumerate(futures)}

    target = os.fsdecode(path)
    spool = tempfile.mkdtemp(prefix=".vorn-parts-", dir=os.path.dirname(os.path.abspath(target)) or None)
    part_paths = [os.path.join(spool, f"{i}.part") for i in range(shards)]
    counts = [0] * shards
    try:
        # Parts go to disk as they arrive: the driver holds one at a time.
        for future in as_completed(futures):
            try:
                index, count, part = future.result()
            except KilledWorker as lost:
                shard = shard_of_key[future.key]
                raise ShardBuildError(shard, f"the workers building it died ({lost}); the likeliest cause is "
                                             "that it needs more memory than a worker may use") from None
            with open(part_paths[index], "wb") as out:
                out.write(part)
            counts[index] = count
            del part
            future.release()
        f = _vorn.assemble(part_paths, counts, path)
    finally:
        client.cancel(futures)
        shutil.rmtree(spool, ignore_errors=True)

    line = _summary(f, sum(counts), f.nbytes, time.monotonic() - start)
    log.info("%s", line)
    if verbose:
        print(line, file=sys.stderr)
    return path if return_path else f


def _options_given(options: Dict[str, Any]) -> Dict[str, Any]:
    """options, checked to be those vorn.build takes beside keys, algorithm and seed."""
    known = ("c", "b", "t", "threads", "tmp_dir", "memory_mb", "hash")
    for name in options:
        if name not in known:
            raise TypeError(f"build_sharded got an unknown option {name!r} (it takes {', '.join(known)})")
    return options
