// Sharded functions for builds spread over many processes: the partition hash
// over many keys at once, one shard built into its part bytes, parts joined into
// the stored function, and the function loaded and queried.
#include "sharded.h"

#include "build.h"
#include "files.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vorn_python {

namespace {

// Lets unique_ptr pass a vorn_sharded to vorn_sharded_destroy. assemble relies on it to free the
// function if anything raises before ownership moves to sharded_function.
struct sharded_deleter {
    void operator()(vorn_sharded *sharded) const { vorn_sharded_destroy(sharded); }
};
using sharded_ptr = std::unique_ptr<vorn_sharded, sharded_deleter>;

// The options as the package's Python half hands them over, already checked:
// (algorithm, c, b, t, seed or None, threads, tmp_dir or None, memory_mb, hash kind).
build_options options_of(const py::tuple &given)
{
    // The nine values come in a fixed order. Any other count is refused before any cast is tried.
    if (given.size() != 9) throw py::value_error("the build options are nine values");
    build_options o;
    o.algorithm = given[0].cast<int>();
    o.c = given[1].cast<double>();
    o.b = given[2].cast<uint32_t>();
    o.t = given[3].cast<uint32_t>();
    // None leaves seed unset in build_options. tmp_dir below is handled the same way.
    if (!given[4].is_none()) o.seed = given[4].cast<uint32_t>();
    o.threads = given[5].cast<uint32_t>();
    if (!given[6].is_none()) o.tmp_dir = given[6].cast<std::string>();
    o.memory_mb = given[7].cast<uint32_t>();
    // The hash kind arrives as a plain int and is converted like the module's build does.
    o.hash = hash_kind(given[8].cast<int>());
    return o;
}

// Bytes a writer puts on a stream, gathered in memory.
template <class Write>
std::string written_bytes(Write &&write)
{
    char *data = nullptr;
    size_t length = 0;
    // open_memstream keeps data and length up to date only through flush or close.
    std::FILE *stream = open_memstream(&data, &length);
    if (!stream) throw std::bad_alloc();
    // write reports success as true. The flush pushes every written byte into data before it is
    // copied.
    const bool ok = write(stream) && std::fflush(stream) == 0;
    // data and length are read only after fclose, when they hold their final values.
    std::fclose(stream);
    std::string bytes = ok ? std::string(data, length) : std::string();
    // The buffer is freed on both outcomes, and before the throw, so a failed writer leaks
    // nothing.
    std::free(data);
    // A failed writer or flush is raised as bad_alloc, which surfaces as MemoryError.
    if (!ok) throw std::bad_alloc();
    return bytes;
}

// out[i] = value(key i, its length) over an iterable or array of keys, as a numpy
// array, computed with the GIL released.
template <class T, class Value>
py::array_t<T> per_key(py::handle keys, Value &&value)
{
    const key_set set(keys);
    key_set::source source(set);
    // The output array is allocated while the GIL is still held, since the loop below only writes
    // raw values into it.
    py::array_t<T> out(static_cast<py::ssize_t>(set.size()));
    T *values = out.mutable_data();
    vorn_io_adapter *adapter = source.adapter();
    // The GIL stays released for the rest of the function. The loop touches only the set's bytes
    // and the array's buffer.
    py::gil_scoped_release unlocked;
    // restart rewinds the adapter to key 0. Each read_key then yields the next key in set order,
    // which is what makes values[i] belong to key i.
    adapter->restart(adapter->user_data);
    for (size_t i = 0; i < set.size(); ++i) {
        char *key = nullptr;
        uint32_t keylen = 0;
        adapter->read_key(adapter->user_data, &key, &keylen);
        values[i] = value(key, keylen);
    }
    return out;
}

py::array_t<uint32_t> shard_of(py::handle keys, uint32_t partition_seed, uint32_t shards)
{
    // Shard counts run from 1 to VORN_SHARDED_MAX_SHARDS. Zero would leave no shard for a key.
    if (shards == 0 || shards > VORN_SHARDED_MAX_SHARDS)
        throw py::value_error("shards must be from 1 to " + std::to_string(VORN_SHARDED_MAX_SHARDS));
    return per_key<uint32_t>(keys, [&](const char *key, uint32_t keylen) {
        return vorn_sharded_shard_of(partition_seed, shards, key, keylen);
    });
}

// The lengths of the count keys order names into out, as T.
template <class T>
void put_lengths(const std::vector<std::pair<const char *, uint32_t>> &keys, const uint32_t *order, size_t count,
                 void *out)
{
    // order holds key positions, and keys[order[i]].second is that key's length. It is narrowed to
    // T, which the caller picks wide enough for the longest key.
    T *lengths = static_cast<T *>(out);
    for (size_t i = 0; i < count; ++i) lengths[i] = static_cast<T>(keys[order[i]].second);
}

// The keys grouped by shard, for the cluster engine to move: for every shard with
// keys, in shard order, its keys one after another in one bytes object and their
// lengths in a numpy array of the narrowest unsigned type that holds them. A
// handful of Python objects per shard, however many keys; the keys keep their
// order within a shard. Gives (shards with keys as numpy.uint32, the bytes
// objects, the length arrays, whether every key came as a str).
py::tuple route(py::handle keys, uint32_t partition_seed, uint32_t shards)
{
    // route uses the same bounds on shards as shard_of.
    if (shards == 0 || shards > VORN_SHARDED_MAX_SHARDS)
        throw py::value_error("shards must be from 1 to " + std::to_string(VORN_SHARDED_MAX_SHARDS));
    const key_set set(keys);
    key_set::source source(set);
    vorn_io_adapter *adapter = source.adapter();
    const size_t count = set.size();
    // The set holds every key in place while it lives: keep where each one is.
    std::vector<std::pair<const char *, uint32_t>> at(count);
    // order holds key positions, sorted by shard.
    std::vector<uint32_t> order(count);
    // shard_keys holds the number of keys per shard, indexed by shard number.
    std::vector<uint32_t> shard_keys(shards, 0);
    std::vector<uint32_t> shard_of_key(count);
    {
        // First pass, without the GIL: record each key's place, its shard and the shard totals.
        py::gil_scoped_release unlocked;
        adapter->restart(adapter->user_data);
        for (size_t i = 0; i < count; ++i) {
            char *key = nullptr;
            uint32_t keylen = 0;
            adapter->read_key(adapter->user_data, &key, &keylen);
            at[i] = {key, keylen};
            // The same partition hash shard_of gives, so route agrees with it key for key.
            shard_of_key[i] = vorn_sharded_shard_of(partition_seed, shards, key, keylen);
            ++shard_keys[shard_of_key[i]];
        }
        // A counting sort by shard, stable.
        std::vector<uint32_t> next(shards);
        uint32_t first = 0;
        for (uint32_t s = 0; s < shards; ++s) {
            // next[s] starts at the number of keys in earlier shards. With counts 2, 0, 3 the
            // shards start at 0, 2 and 2.
            next[s] = first;
            first += shard_keys[s];
        }
        // Keys are placed in input order, each bumping its shard's cursor, so the keys within a
        // shard keep their input order.
        for (size_t i = 0; i < count; ++i) order[next[shard_of_key[i]]++] = static_cast<uint32_t>(i);
    }
    std::vector<uint32_t> present;
    py::list blobs, lengths;
    // Raw pointers into each shard's bytes object and length array, so the copy pass can fill them
    // without the GIL.
    struct output {
        char *bytes;
        void *lengths;
        uint32_t longest;
    };
    std::vector<output> outputs;
    // first grows by every shard's count, empty ones included, so it is always the shard's start
    // in order.
    for (uint32_t s = 0, first = 0; s < shards; first += shard_keys[s++]) {
        if (!shard_keys[s]) continue;
        size_t bytes = 0;
        uint32_t longest = 0;
        // Sums the shard's key lengths to size its bytes object, and finds the longest key to pick
        // the length type.
        for (uint32_t i = first; i < first + shard_keys[s]; ++i) {
            bytes += at[order[i]].second;
            longest = std::max(longest, at[order[i]].second);
        }
        // A bytes object of exactly the shard's total length. Null data makes
        // PyBytes_FromStringAndSize allocate without copying, and the contents are filled in place
        // later.
        py::bytes blob(py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(bytes))));
        // A null result leaves a Python error set, which error_already_set carries up.
        if (!blob) throw py::error_already_set();
        // The narrowest type holding the longest key: a longest key of 300 bytes gives uint16.
        const py::dtype type = longest <= UINT8_MAX    ? py::dtype::of<uint8_t>()
                               : longest <= UINT16_MAX ? py::dtype::of<uint16_t>()
                                                       : py::dtype::of<uint32_t>();
        py::array length_array(type, static_cast<py::ssize_t>(shard_keys[s]));
        // The pointers are taken before the objects move into the lists. The lists keep them
        // alive, so the pointers stay valid in the copy pass.
        outputs.push_back({PyBytes_AS_STRING(blob.ptr()), length_array.mutable_data(), longest});
        present.push_back(s);
        blobs.append(std::move(blob));
        lengths.append(std::move(length_array));
    }
    {
        // Second pass, without the GIL: only memcpy into buffers already allocated.
        py::gil_scoped_release unlocked;
        // Empty shards add nothing to order, so a running start over present shards lands where
        // the first pass put each shard.
        size_t first = 0;
        for (size_t p = 0; p < present.size(); ++p) {
            const uint32_t n = shard_keys[present[p]];
            const output &o = outputs[p];
            char *out = o.bytes;
            for (uint32_t i = 0; i < n; ++i) {
                const auto &[key, keylen] = at[order[first + i]];
                std::memcpy(out, key, keylen);
                out += keylen;
            }
            // The width is chosen by the same bounds used when the array's dtype was picked, so
            // the writes match its item size.
            if (o.longest <= UINT8_MAX)
                put_lengths<uint8_t>(at, &order[first], n, o.lengths);
            else if (o.longest <= UINT16_MAX)
                put_lengths<uint16_t>(at, &order[first], n, o.lengths);
            else
                put_lengths<uint32_t>(at, &order[first], n, o.lengths);
            first += n;
        }
    }
    // The array is built from present's data with no base object, so pybind11 copies it and the
    // vector may go away.
    return py::make_tuple(py::array_t<uint32_t>(static_cast<py::ssize_t>(present.size()), present.data()), blobs,
                          lengths, set.all_text());
}

uint32_t draw_partition_seed(const py::tuple &options)
{
    // configure needs a key source, so an empty set serves. The seed is then drawn from a config
    // built with these options.
    const key_set none(py::list{});
    key_set::source source(none);
    config_ptr config = configure(source, options_of(options));
    return vorn_sharded_draw_seed(config.get());
}

// Builds shard `index` over its keys, packed in blob with their lengths as route
// gives them (keys of other shards are refused), and gives
// (key count, part bytes); raises the build error, naming a repeated key.
py::tuple build_part(py::bytes blob, const py::array_t<uint32_t, py::array::c_style | py::array::forcecast> &lengths,
                     uint32_t partition_seed, uint32_t shards, uint32_t index, const py::tuple &options)
{
    // The keys are read from blob, split by lengths as route lays them out.
    const key_set set(blob, lengths);
    key_set::source source(set);
    config_ptr config = configure(source, options_of(options));
    uint32_t count = 0;
    vorn_mphf *shard;
    {
        py::gil_scoped_release unlocked;
        // The library builds only shard index and fills count with the keys it took.
        shard = vorn_sharded_build_shard(config.get(), partition_seed, shards, index, &count);
    }
    // A null shard with a recorded failure raises the build error; set is passed so a repeated key
    // can be named.
    if (!shard && *vorn_config_last_failure(config.get())) raise_build_error(config.get(), set);
    // The part is dumped into memory; a dump result other than 1 raises MemoryError through
    // written_bytes.
    std::string part = written_bytes([&](std::FILE *out) {
        return vorn_sharded_part_dump(shard, partition_seed, shards, index, count, out) == 1;
    });
    // The in-memory shard is no longer needed once its part bytes are taken.
    vorn_destroy(shard);
    return py::make_tuple(count, py::bytes(part));
}

} // namespace

sharded_function::sharded_function(vorn_sharded *sharded) : sharded_(sharded)
{
    // The size is measured once, by dumping into memory. The bytes themselves are dropped.
    nbytes_ = written_bytes([&](std::FILE *out) { return vorn_sharded_dump(sharded_, out) == 1; }).size();
}

sharded_function::sharded_function(sharded_function &&other) noexcept
    : sharded_(other.sharded_), nbytes_(other.nbytes_)
{
    // other gives up its pointer, so only this object destroys the function.
    other.sharded_ = nullptr;
}

sharded_function::~sharded_function() { vorn_sharded_destroy(sharded_); }

uint64_t sharded_function::search(py::handle key) const
{
    // with_key_bytes passes the key's bytes and length to the callback, which searches the sharded
    // function.
    return with_key_bytes(key.ptr(),
                          [&](const char *data, uint32_t length) { return vorn_sharded_search(sharded_, data, length); });
}

py::array_t<uint64_t> sharded_function::lookup(py::handle keys) const
{
    // A str or bytes is itself iterable, so it is refused rather than read as many one-character
    // keys.
    if (PyUnicode_Check(keys.ptr()) || PyBytes_Check(keys.ptr()))
        throw py::type_error("lookup takes an iterable of keys; call the function itself for one key");
    // The indexes are 64-bit, since a sharded function's range can exceed 32 bits.
    return per_key<uint64_t>(
        keys, [&](const char *key, uint32_t keylen) { return vorn_sharded_search(sharded_, key, keylen); });
}

void register_sharded(py::module_ &m)
{
    py::class_<sharded_function>(m, "ShardedFunction",
                                 "A sharded perfect hash function: keys routed by the partition hash to shards,\n"
                                 "each a function of its own, with indexes below len(f) (64-bit).")
        .def("__call__", &sharded_function::search, py::arg("key"), "The index of key.")
        .def("lookup", &sharded_function::lookup, py::arg("keys"),
             "The indexes of many keys (an iterable, or a one-dimensional numpy array) as a\n"
             "numpy.uint64 array.")
        .def("__len__", [](const sharded_function &f) { return vorn_sharded_size(f.get()); })
        .def_property_readonly("shards", [](const sharded_function &f) { return vorn_sharded_shard_count(f.get()); })
        .def_property_readonly("partition_seed",
                               [](const sharded_function &f) { return vorn_sharded_partition_seed(f.get()); })
        .def_property_readonly(
            "algorithm", [](const sharded_function &f) { return std::string(vorn_names[vorn_sharded_algo(f.get())]); })
        .def_property_readonly("nbytes", &sharded_function::nbytes, "Bytes of the stored form.")
        .def("__repr__", [](const sharded_function &f) {
            // Shows the algorithm name, the shard count and the 64-bit range.
            return "<vorn.ShardedFunction " + std::string(vorn_names[vorn_sharded_algo(f.get())]) + " " +
                   std::to_string(vorn_sharded_shard_count(f.get())) + " shards range " +
                   std::to_string(vorn_sharded_size(f.get())) + ">";
        });

    m.def("shard_of", &shard_of, py::arg("keys"), py::arg("partition_seed"), py::arg("shards"));
    m.def("draw_partition_seed", &draw_partition_seed, py::arg("options"));
    m.def("route", &route, py::arg("keys"), py::arg("partition_seed"), py::arg("shards"));
    m.def("build_part", &build_part, py::arg("blob"), py::arg("lengths"), py::arg("partition_seed"), py::arg("shards"), py::arg("index"),
          py::arg("options"));
    m.def(
        "assemble",
        [](const std::vector<py::object> &parts, const std::vector<uint32_t> &expected_keys, py::handle out_path) {
            // expected_keys[i] is the key count the part at parts[i] must hold.
            if (expected_keys.size() != parts.size()) throw py::value_error("one key count per part");
            // Every part file is opened before the library is called. opened owns the streams and
            // closes them when the call returns, and streams is the plain array the library takes.
            std::vector<file_ptr> opened;
            std::vector<std::FILE *> streams;
            for (const py::object &part : parts) {
                const std::string path = fs_path(part);
                opened.emplace_back(std::fopen(path.c_str(), "rb"));
                if (!opened.back()) raise_os_error(path);
                streams.push_back(opened.back().get());
            }
            // On failure, why receives the library's reason. It starts empty, so a failure with no
            // reason gives an empty message.
            char why[256] = "";
            sharded_ptr sharded;
            {
                // Assembly reads every part without the GIL, touching no Python object.
                py::gil_scoped_release unlocked;
                sharded.reset(vorn_sharded_assemble(streams.data(), static_cast<uint32_t>(streams.size()),
                                                    expected_keys.data(), why, sizeof why));
            }
            if (!sharded) {
                std::string reason = why;
                while (!reason.empty() && reason.back() == '\n') reason.pop_back();
                throw py::value_error("the parts do not assemble: " + reason);
            }
            const std::string path = fs_path(out_path);
            file_ptr out(std::fopen(path.c_str(), "wb"));
            // The function is written to path before it is returned. A failed open, dump or flush
            // raises the OS error for path.
            if (!out || vorn_sharded_dump(sharded.get(), out.get()) != 1 || std::fflush(out.get()) != 0)
                raise_os_error(path);
            // release hands ownership to sharded_function. Until this line, sharded_ptr destroys
            // the function if anything raises.
            return sharded_function(sharded.release());
        },
        py::arg("parts"), py::arg("expected_keys"), py::arg("path"));
    m.def(
        "load_sharded",
        [](py::handle path) {
            const std::string p = fs_path(path);
            file_ptr in(std::fopen(p.c_str(), "rb"));
            if (!in) raise_os_error(p);
            vorn_sharded *loaded = vorn_sharded_load(in.get());
            // A null load becomes ValueError naming the file.
            if (!loaded) throw py::value_error(p + " holds no valid sharded function");
            return sharded_function(loaded);
        },
        py::arg("path"));
}

} // namespace vorn_python
