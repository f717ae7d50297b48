"""Perfect hash functions over static key sets, built and queried by libvorn.

A function maps every key of a set of distinct keys (str as UTF-8, or bytes) to its
own index below len(f), without storing the keys::

    f = vorn.build(["apple", "banana", "cherry"])
    f("banana")                     # one key
    f.lookup(numpy_array_of_keys)   # many, as a numpy.uint32 array

Functions are saved and loaded (save, load, bytes, loads, pickle), or packed into
one block that is mapped from a file and queried in place (pack, map_packed).
"""
from __future__ import annotations

import math
import os
from typing import Any, Callable, Dict, Iterable, List, NamedTuple, Optional, Tuple, Union

from . import _vorn
from ._vorn import Function, MappedFunction

__all__ = [
    "BuildError", "Function", "MappedFunction", "Parameter", "RepeatedKey", "algorithms", "build",
    "find_repeated_key", "hashes", "load", "loads", "map_packed", "__version__",
]

#: The library's release.
__version__: str = _vorn.__version__

Key = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class BuildError(Exception):
    """A build failed. ``reason`` is the library's own line; when a key repeats,
    ``key`` is that key and ``first`` < ``second`` the indexes of its two copies."""

    def __init__(self, reason: str, key: Any = None, first: Optional[int] = None,
                 second: Optional[int] = None) -> None:
        message = reason if key is None else f"{reason} (the key {key!r})"
        super().__init__(message)
        self.reason = reason
        self.key = key
        self.first = first
        self.second = second


_vorn.set_build_error(BuildError)


class Parameter(NamedTuple):
    """The values an algorithm accepts for one option of vorn.build, ends included.
    ``tmp_dir`` has no range: its bounds are None."""

    integer: bool
    lower: Optional[float]
    upper: Optional[float]
    default: Optional[float]


class RepeatedKey(NamedTuple):
    """A key given twice: its copies at indexes ``first`` < ``second``."""

    first: int
    second: int
    key: Any


# The options of build, in the order of the library's setting numbers.
_OPTIONS = ("c", "b", "t", "memory_mb", "threads", "tmp_dir")


def _parameters(algo: int) -> Dict[str, Parameter]:
    found = {}
    for number, option in enumerate(_OPTIONS):
        bounds = _vorn.param_bounds(algo, number)
        if bounds is None:
            continue
        if option == "tmp_dir":
            found[option] = Parameter(False, None, None, None)
        else:
            integer, lower, upper, default = bounds
            found[option] = Parameter(integer, lower, upper, default)
    return found


def algorithms() -> Dict[str, Dict[str, Parameter]]:
    """Every algorithm's name with the options it takes and the values each accepts."""
    return {name: _parameters(algo) for algo, name in enumerate(_vorn.algorithm_names)}


def _number(value: float) -> str:
    return f"{int(value)}" if float(value).is_integer() else f"{value:g}"


def _range_text(p: Parameter) -> str:
    assert p.lower is not None and p.upper is not None
    kind = "a whole number" if p.integer else "a number"
    if math.isinf(p.upper):
        return f"{kind} of at least {_number(p.lower)}"
    return f"{kind} from {_number(p.lower)} to {_number(p.upper)}"


def _checked(algorithm: str, params: Dict[str, Parameter], option: str, value: Any) -> Any:
    """value if the algorithm takes it for option; ValueError naming the option and
    its range otherwise."""
    if option not in params:
        takes = ", ".join(params) or "no options"
        raise ValueError(f"{algorithm} does not take {option} (it takes {takes})")
    p = params[option]
    if option == "tmp_dir":
        return os.fsdecode(value)
    whole = isinstance(value, int) and not isinstance(value, bool)
    number = whole or isinstance(value, float)
    if not number or (p.integer and not whole) or math.isnan(value) or not p.lower <= value <= p.upper:
        raise ValueError(f"{option} must be {_range_text(p)} for {algorithm}, not {value!r}")
    return value


ProgressCallback = Callable[[int, int, int], Any]
# (algorithm index, c, b, t, seed, threads, tmp_dir, memory_mb, hash kind)
_Settings = Tuple[int, float, int, int, Optional[int], int, Optional[str], int, int]


def build(keys: Iterable[Key], algorithm: str = "chd", *, seed: Optional[int] = None,
          c: Optional[float] = None, b: Optional[int] = None, t: Optional[int] = None,
          threads: Optional[int] = None, tmp_dir: Optional[PathLike] = None,
          memory_mb: Optional[int] = None, hash: str = "jenkins",
          progress: Optional[ProgressCallback] = None) -> Function:
    """Builds a function over keys: any iterable of str (as UTF-8) or bytes, read once
    into the library's memory, or a one-dimensional numpy array read where it lies
    (see Function.lookup for how its elements are keys).

    algorithm is one of vorn.algorithms(); c, b, t, threads, tmp_dir and memory_mb are
    its options (ValueError names one it does not take or a value out of its range;
    None keeps the default). seed fixes the hash seeds: the same seed and keys give
    the same function. Without one, seeds come from the C library's rand(). hash is
    one of vorn.hashes(): "jenkins", the default, or "xxh3", a faster hash that
    makes one-by-one lookups quicker; the function records it, and hashgen -f xxh3
    builds the same bytes.

    The build runs on a thread of its own with the GIL released. progress, if given,
    is called about 20 times a second from the calling thread as
    progress(keys_read, key_count, passes) (keys read in the current pass over the
    keys, and passes begun so far). Ctrl-C, or an exception from progress, stops the
    build, removes its temporary files and raises. A build that fails raises
    BuildError with the library's reason; a repeated key is named.
    """
    settings = _settings(algorithm, seed, {"c": c, "b": b, "t": t, "memory_mb": memory_mb, "threads": threads,
                                           "tmp_dir": tmp_dir, "hash": hash})
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    return _vorn.build(keys, *settings, progress)


def hashes() -> List[str]:
    """The names of the hash kinds a build may take (build's hash=)."""
    return [name for name in _vorn.hash_names if name is not None]


def _settings(algorithm: str, seed: Optional[int], given: Dict[str, Any]) -> _Settings:
    """The checked build settings as the compiled module takes them: (algorithm
    index, c, b, t, seed, threads, tmp_dir, memory_mb, hash kind), zero or None for
    defaults. given holds the options by name, hash among them."""
    given = dict(given)
    hash_name = given.pop("hash", None)
    hash_name = "jenkins" if hash_name is None else hash_name
    if not isinstance(hash_name, str) or hash_name not in hashes():
        raise ValueError(f"hash must be one of {', '.join(hashes())}, not {hash_name!r}")
    algo = _vorn.algorithm_index(algorithm) if isinstance(algorithm, str) else len(_vorn.algorithm_names)
    if algo >= len(_vorn.algorithm_names):
        names = ", ".join(_vorn.algorithm_names)
        raise ValueError(f"algorithm must be one of {names}, not {algorithm!r}")
    if seed is not None and (not isinstance(seed, int) or isinstance(seed, bool) or not 0 <= seed < 2**32):
        raise ValueError(f"seed must be a whole number from 0 to {2**32 - 1}, not {seed!r}")
    params = _parameters(algo)
    options = {name: _checked(algorithm, params, name, value)
               for name, value in given.items() if value is not None}
    return (algo, float(options.get("c", 0.0)), options.get("b", 0), options.get("t", 0), seed,
            options.get("threads", 0), options.get("tmp_dir"), options.get("memory_mb", 0),
            _vorn.hash_names.index(hash_name))


def load(path: PathLike) -> Function:
    """Reads a function from a file written by Function.save (or hashgen)."""
    return _vorn.load(path)


def loads(data: bytes) -> Function:
    """Reads a function from its stored bytes (bytes(f))."""
    return _vorn.loads(data)


def map_packed(path: PathLike) -> MappedFunction:
    """Maps a packed file (Function.pack(path), or hashgen -g --packed) read-only and
    checks it once; queries then read the file's pages in place."""
    return _vorn.map_packed(path)


def find_repeated_key(keys: Iterable[Key]) -> Optional[RepeatedKey]:
    """The first key that repeats an earlier one, with both indexes; None when every
    key is distinct."""
    found = _vorn.find_repeated_key(keys)
    return None if found is None else RepeatedKey(*found)
