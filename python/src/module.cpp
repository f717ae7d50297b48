// The compiled half of the vorn package: builds, queries and storage over the C
// front door. The package's __init__.py checks options against the library's
// bounds and shapes results; everything here trusts what it is handed.
#include "build.h"
#include "files.h"
#include "functions.h"
#include "sharded.h"

#include <pybind11/stl.h>

#include <cstdio>

namespace py = pybind11;
using namespace vorn_python;

namespace {

// Writes bytes to path in a single fwrite, replacing any file there. A failed open, a short write
// or a failed flush raises the OS error for path. The flush makes stdio's buffered write errors
// show up here, before the stream is closed.
void write_file(const std::string &path, const std::string &bytes)
{
    file_ptr out(std::fopen(path.c_str(), "wb"));
    if (!out) raise_os_error(path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() || std::fflush(out.get()) != 0)
        raise_os_error(path);
}

// Reads one stored function from an open stream; where names the source in the error message. A
// null result from vorn_load becomes ValueError. key_count is kept with the function for
// bits_per_key, and is 0 when it is not known.
built_function load_stream(std::FILE *in, size_t key_count, const std::string &where)
{
    vorn_mphf *loaded = vorn_load(in);
    if (!loaded) throw py::value_error(where + " holds no valid function");
    return built_function(loaded, key_count);
}

built_function load_bytes(py::buffer data, size_t key_count)
{
    // The request gives the buffer's layout. Any item type is read as its raw bytes.
    const py::buffer_info info = data.request();
    // Elements times item size, so a buffer of 10 uint32 items is read as 40 bytes.
    const auto length = static_cast<size_t>(info.size * info.itemsize);
    // fmemopen refuses an empty buffer; no bytes hold no function either way.
    file_ptr in(length ? fmemopen(info.ptr, length, "rb") : nullptr);
    // Reached for an empty buffer and whenever fmemopen gives no stream.
    if (!in) throw py::value_error("no stored function in " + std::to_string(length) + " bytes");
    return load_stream(in.get(), key_count, "the given bytes");
}

// Algorithm numbers that are negative or at least VORN_COUNT read as "unknown" rather than
// indexing vorn_names.
const char *algorithm_name(int algo) { return algo >= 0 && algo < VORN_COUNT ? vorn_names[algo] : "unknown"; }

// Eight bits per byte over the count: 1000 bytes for 4000 keys gives 2.0. A count of zero gives
// 0.0 rather than dividing by zero.
double bits_per_key(size_t bytes, size_t keys) { return keys ? 8.0 * static_cast<double>(bytes) / keys : 0.0; }

// The queries and facts both kinds of function share, with their docstrings.
template <class Function, class Class>
void add_queries(Class &cls)
{
    // Function must provide range and algorithm, and query_one and query_many must accept it.
    // Function and MappedFunction both get these bindings, so they answer queries alike.
    cls.def("__call__", &query_one<Function>, py::arg("key"),
            "The index of key (str as UTF-8, bytes, or any bytes-like object): below len(f) for\n"
            "every key of the set, some value for any other key.")
        .def("lookup", &query_many<Function>, py::arg("keys"),
             "The indexes of many keys as a numpy.uint32 array, the same values f(key) gives.\n"
             "keys is a list or tuple of keys, any iterable of them, or a one-dimensional numpy\n"
             "array (dtype \"S\": elements without their trailing NUL bytes, as numpy shows them;\n"
             "integers and other fixed widths: every byte of each element). The library runs\n"
             "with the GIL released.")
        .def("__len__", &Function::range, "The range: every key of the set maps below it.")
        .def_property_readonly(
            "algorithm", [](const Function &f) { return algorithm_name(f.algorithm()); },
            "The name of the algorithm that built the function.")
        .def_property_readonly(
            "minimal", [](const Function &f) { return vorn_minimal(f.algorithm()) != 0; },
            "True when the algorithm makes minimal functions: the range is the number of keys.");
}

} // namespace

// The module-level tables are set first, so the Python half can check names, hash kinds and
// parameter bounds before it calls build.
PYBIND11_MODULE(_vorn, m)
{
    m.doc() = "The compiled part of the vorn package; use the vorn module.";
    m.attr("__version__") = VORN_VERSION_STRING;

    py::list names;
    // A name's position in algorithm_names is the algorithm number the build calls take, the same
    // index algorithm_name reads.
    for (const char *name : vorn_names) names.append(name);
    m.attr("algorithm_names") = names;
    // Indexed by kind, None where a kind number names no hash.
    py::list hashes;
    // vorn_hash_names may hold null entries. Each null becomes None, so positions still match hash
    // kind numbers.
    for (const char *name : vorn_hash_names) hashes.append(name ? py::object(py::str(name)) : py::object(py::none()));
    m.attr("hash_names") = hashes;
    // The library's answer is passed on as an int, whatever vorn_algo_by_name gives for a name it
    // does not know.
    m.def("algorithm_index", [](const std::string &name) { return static_cast<int>(vorn_algo_by_name(name.c_str())); });
    m.def("param_bounds", [](int algo, int param) -> py::object {
        vorn_param_bounds b;
        // Gives None when the library refuses the pair or the algorithm does not use the
        // parameter. Otherwise it gives (integer, lower, upper, default).
        if (!vorn_algo_param_bounds(algo, param, &b) || !b.used) return py::none();
        return py::make_tuple(b.integer != 0, b.lower, b.upper, b.default_value);
    });
    m.def("set_build_error", &set_build_error);
    // Adds ShardedFunction and the sharded calls to this same module.
    register_sharded(m);

    py::class_<built_function> function(m, "Function",
                                        "A perfect hash function built or loaded into memory (vorn.build, vorn.load,\n"
                                        "vorn.loads). Queries only read it: threads may share one.");
    add_queries<built_function>(function);
    function
        .def_property_readonly(
            "nbytes", [](const built_function &f) { return f.stored().size(); },
            "Bytes of the function's stored form, what it needs in memory.")
        .def_property_readonly(
            "bits_per_key",
            [](const built_function &f) {
                // A loaded function has a key count of 0, so the range takes its place: 1200
                // stored bytes over a range of 1000 gives 9.6 bits.
                return bits_per_key(f.stored().size(), f.key_count() ? f.key_count() : f.range());
            },
            "Bits of the stored form per key; for a loaded function, whose key count is not\n"
            "stored, per element of the range (the same for minimal functions).")
        .def(
            "save", [](const built_function &f, py::handle path) { write_file(fs_path(path), f.stored()); },
            py::arg("path"), "Writes the stored form to path; vorn.load reads it back.")
        .def(
            "__bytes__", [](const built_function &f) { return py::bytes(f.stored()); },
            "The stored form, as save writes it; vorn.loads reads it back.")
        .def(
            "pack",
            [](const built_function &f, py::object path) -> py::object {
                // Without a path the packed form is returned. With a path it is written there and
                // None is returned.
                if (path.is_none()) return py::bytes(f.packed());
                write_file(fs_path(path), f.packed());
                return py::none();
            },
            py::arg("path") = py::none(),
            "The packed form: one block evaluated in place. Returned as bytes, or with a path\n"
            "written to that file, which vorn.map_packed maps.")
        .def(py::pickle(
            [](const built_function &f) { return py::make_tuple(py::bytes(f.stored()), f.key_count()); },
            [](const py::tuple &state) {
                // The state is (stored bytes, key count), as the pickler above builds it. Any
                // other length is refused before any cast.
                if (state.size() != 2) throw py::value_error("not a pickled vorn.Function");
                // Goes through the same loading path as loads, but restores the key count, so
                // bits_per_key still counts keys after unpickling.
                return load_bytes(state[0].cast<py::buffer>(), state[1].cast<size_t>());
            }))
        .def("__repr__", [](const built_function &f) {
            return "<vorn.Function " + std::string(algorithm_name(f.algorithm())) + " range " +
                   std::to_string(f.range()) + ">";
        });

    py::class_<mapped_function> mapped(m, "MappedFunction",
                                       "A packed function mapped read-only from a file (vorn.map_packed) and queried\n"
                                       "where it lies: processes mapping one file share its pages. Pickles as its path.");
    add_queries<mapped_function>(mapped);
    mapped
        .def_property_readonly("path", [](const mapped_function &f) { return py::bytes(f.path()); },
                               "The mapped file's path, as bytes.")
        .def_property_readonly("nbytes", &mapped_function::length, "Bytes of the packed block.")
        .def_property_readonly(
            "bits_per_key", [](const mapped_function &f) { return bits_per_key(f.length(), f.range()); },
            "Bits of the packed block per element of the range (per key for minimal functions).")
        .def(py::pickle([](const mapped_function &f) { return py::make_tuple(py::bytes(f.path())); },
                        [](const py::tuple &state) {
                            // The state must be the one-element tuple the pickler above builds.
                            if (state.size() != 1) throw py::value_error("not a pickled vorn.MappedFunction");
                            // Unpickling maps the file at that path again, so the file must still
                            // be there when the pickle is loaded.
                            return mapped_function(state[0].cast<std::string>());
                        }))
        .def("__repr__", [](const mapped_function &f) {
            return "<vorn.MappedFunction " + std::string(algorithm_name(f.algorithm())) + " range " +
                   std::to_string(f.range()) + ">";
        });

    m.def(
        "build",
        [](py::handle keys, int algorithm, double c, uint32_t b, uint32_t t, std::optional<uint32_t> seed,
           uint32_t threads, std::optional<std::string> tmp_dir, uint32_t memory_mb, int hash, py::object progress) {
            // The fields are copied one to one from arguments the Python half has already checked.
            // Only hash is converted, into a hash_kind.
            build_options o;
            o.algorithm = algorithm;
            o.c = c;
            o.b = b;
            o.t = t;
            o.seed = seed;
            o.threads = threads;
            o.tmp_dir = std::move(tmp_dir);
            o.memory_mb = memory_mb;
            o.hash = hash_kind(hash);
            // progress is moved in. Reading the keys and building both happen in
            // vorn_python::build.
            return vorn_python::build(keys, o, std::move(progress));
        },
        py::arg("keys"), py::arg("algorithm"), py::arg("c"), py::arg("b"), py::arg("t"), py::arg("seed"),
        py::arg("threads"), py::arg("tmp_dir"), py::arg("memory_mb"), py::arg("hash"), py::arg("progress"));

    m.def(
        "load",
        [](py::handle path) {
            const std::string p = fs_path(path);
            file_ptr in(std::fopen(p.c_str(), "rb"));
            if (!in) raise_os_error(p);
            // The key count is not stored in the file, so it is passed as 0.
            return load_stream(in.get(), 0, p);
        },
        py::arg("path"));
    // As with load, the key count is unknown, so 0 is passed.
    m.def("loads", [](py::buffer data) { return load_bytes(std::move(data), 0); }, py::arg("data"));
    m.def("map_packed", [](py::handle path) { return mapped_function(fs_path(path)); }, py::arg("path"));

    m.def(
        "find_repeated_key",
        [](py::handle keys) -> py::object {
            // set holds the keys and source gives the library an adapter over them. Both must
            // outlive the search below.
            const key_set set(keys);
            key_set::source source(set);
            uint32_t first = 0, second = 0;
            int found;
            {
                // The search runs without the GIL, reading only through the adapter.
                py::gil_scoped_release unlocked;
                found = vorn_find_repeated_key(source.adapter(), &first, &second);
            }
            // A negative result is raised as bad_alloc, which pybind11 turns into MemoryError.
            if (found < 0) throw std::bad_alloc();
            // Zero means no key occurs twice.
            if (found == 0) return py::none();
            // first and second are the positions of two equal keys, returned with what
            // set.original gives for the later one.
            return py::make_tuple(first, second, set.original(second));
        },
        py::arg("keys"));
}
