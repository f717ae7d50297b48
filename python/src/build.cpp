/*
 * Builds a minimal perfect hash function from Python keys and raises a Python error when the build
 * fails. key_set holds the keys in one of three ways: a numpy array read in place, a bytes blob
 * with its lengths, or a copy of any other iterable. key_set::source serves those keys to the
 * library through adapter callbacks and counts position and passes in atomics for progress
 * reports. configure turns build_options into a config that watches the source's stop flag. build
 * runs the library on a worker thread while the calling thread polls for signals and progress, and
 * the key_set must outlive the source, which must outlive the build.
 */
#include "build.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vorn_python {

namespace {

// Holds RuntimeError until set_build_error replaces it.
py::object &build_error_type()
{
    // Leaked on purpose: the interpreter may be gone when statics are destroyed.
    static auto *type = new py::object(py::reinterpret_borrow<py::object>(PyExc_RuntimeError));
    return *type;
}

bool is_sequence(py::handle keys)
{
    return PyList_Check(keys.ptr()) || PyTuple_Check(keys.ptr()) || py::isinstance<py::array>(keys);
}

// How often the calling thread looks for signals and reports progress.
constexpr std::chrono::milliseconds watch_interval{50};

} // namespace

key_set::key_set(py::handle keys) : given_(py::reinterpret_borrow<py::object>(keys))
{
    // A lone str or bytes is itself iterable and would be read as many one-character keys, so it
    // is rejected.
    if (PyUnicode_Check(keys.ptr()) || PyBytes_Check(keys.ptr()))
        throw py::type_error("keys are an iterable of keys, not one str or bytes");
    // fits throws for an array with more than one dimension, so such arrays raise here instead of
    // being copied.
    if (array_keys::fits(keys)) {
        array_.emplace(keys);
        if (array_->size() > max_keys) throw py::value_error("more than 4294967295 keys");
    } else {
        copied_.add_all(keys);
        // These pointers point into copied_'s vectors, which stay valid because nothing adds to
        // copied_ after this.
        bytes_ = copied_.bytes();
        lengths_ = copied_.lengths().data();
        count_ = copied_.size();
    }
}

key_set::key_set(py::bytes blob, py::array_t<uint32_t, py::array::c_style | py::array::forcecast> lengths)
    : given_(blob), held_(lengths), bytes_(PyBytes_AS_STRING(blob.ptr())), lengths_(lengths.data()),
      count_(static_cast<size_t>(lengths.size()))
{
    // given_ keeps the bytes alive, held_ the lengths (forcecast may have made them anew).
    if (lengths.ndim() != 1) throw py::value_error("the key lengths have one dimension");
    if (count_ > max_keys) throw py::value_error("more than 4294967295 keys");
    size_t total = 0;
    // With lengths [3, 2], a 5-byte blob passes and a 6-byte blob raises.
    for (size_t i = 0; i < count_; ++i) total += lengths_[i];
    if (total != static_cast<size_t>(PyBytes_GET_SIZE(given_.ptr())))
        throw py::value_error("the key lengths add up to " + std::to_string(total) + " bytes, not the " +
                              std::to_string(PyBytes_GET_SIZE(given_.ptr())) + " given");
}

py::object key_set::original(size_t i) const
{
    // For any other source, such as a generator or a blob, key i's bytes are found again by
    // summing the lengths before it, which takes time linear in i.
    if (is_sequence(given_)) return given_[py::int_(i)];
    size_t start = 0;
    for (size_t j = 0; j < i; ++j) start += lengths_[j];
    return py::bytes(bytes_ + start, lengths_[i]);
}

key_set::source::source(const key_set &keys) : keys_(keys)
{
    adapter_.user_data = this;
    adapter_.key_count = static_cast<uint32_t>(keys.size());
    adapter_.read_key = &read_key;
    adapter_.release_key = &release_key;
    adapter_.restart = &restart;
    // The constructor's own restart bumps passes_, so the count is zeroed here and records only
    // the restarts the library asks for.
    restart(this);
    passes_.store(0, std::memory_order_relaxed);
}

int key_set::source::read_key(void *self, char **key, uint32_t *keylen)
{
    auto &s = *static_cast<source *>(self);
    // Returning -1 ends the pass, and the library calls restart to read the keys again.
    if (s.next_ == s.keys_.size()) return -1;
    const char *data;
    uint32_t length;
    if (s.keys_.array_) {
        std::tie(data, length) = (*s.keys_.array_)[s.next_];
    } else {
        // Copied and blob keys lie end to end, so the cursor is right only when keys are read in
        // order from a restart.
        data = s.cursor_;
        length = s.keys_.lengths_[s.next_];
        s.cursor_ += length;
    }
    ++s.next_;
    s.position_.store(static_cast<uint32_t>(s.next_), std::memory_order_relaxed);
    *key = const_cast<char *>(data);
    *keylen = length;
    return static_cast<int>(length);
}

void key_set::source::restart(void *self)
{
    auto &s = *static_cast<source *>(self);
    s.next_ = 0;
    s.cursor_ = s.keys_.bytes_;
    s.position_.store(0, std::memory_order_relaxed);
    s.passes_.fetch_add(1, std::memory_order_relaxed);
}

void set_build_error(py::object type) { build_error_type() = std::move(type); }

VORN_HASH hash_kind(int kind)
{
    // Rejects numbers out of range and numbers with no entry in vorn_hash_names.
    if (kind < 0 || kind >= VORN_HASH_KINDS || !vorn_hash_names[kind])
        throw py::value_error("no hash kind " + std::to_string(kind));
    return static_cast<VORN_HASH>(kind);
}

config_ptr configure(key_set::source &source, const build_options &o)
{
    config_ptr config(vorn_config_new(source.adapter()));
    if (!config) throw std::bad_alloc();
    vorn_config_set_algo(config.get(), static_cast<VORN_ALGO>(o.algorithm));
    // A zero option leaves the library's default. The seed is optional, so a seed of 0 can still
    // be set.
    if (o.c != 0.0) vorn_config_set_graphsize(config.get(), o.c);
    if (o.b) vorn_config_set_b(config.get(), o.b);
    if (o.t) vorn_config_set_keys_per_bin(config.get(), o.t);
    if (o.threads) vorn_config_set_threads(config.get(), o.threads);
    if (o.memory_mb) vorn_config_set_memory_availability(config.get(), o.memory_mb);
    if (o.tmp_dir) vorn_config_set_tmp_dir(config.get(), o.tmp_dir->c_str());
    if (o.seed) vorn_config_set_seed(config.get(), *o.seed);
    // Every hash the algorithm draws is of the one kind (two at most), as with a
    // lone hashgen -f; Jenkins is every algorithm's default already.
    if (o.hash != VORN_HASH_JENKINS) {
        // The list ends with VORN_HASH_COUNT.
        VORN_HASH kinds[] = {o.hash, o.hash, VORN_HASH_COUNT};
        vorn_config_set_hashfuncs(config.get(), kinds);
    }
    // The library reads the source's flag while it builds, so stop() from the watching thread ends
    // the build early.
    vorn_config_set_stop(config.get(), source.stop_flag());
    return config;
}

namespace {

// Runs vorn_new on a thread of its own. The calling thread, with the GIL released
// between looks, runs signal handlers and the progress callback; an exception
// from either stops the build and is raised once the build has wound down.
vorn_mphf *build_watched(vorn_config *config, key_set::source &source, const py::object &progress,
                         uint32_t key_count)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    vorn_mphf *built = nullptr;
    // done is set under the mutex, and the wait's predicate checks it, so a notify that comes
    // before the wait is not lost.
    std::thread worker([&] {
        vorn_mphf *result = vorn_new(config);
        std::lock_guard<std::mutex> lock(mutex);
        built = result;
        done = true;
        finished.notify_one();
    });
    std::optional<py::error_already_set> raised;
    for (bool over = false; !over;) {
        {
            // The GIL is released only while waiting, so the progress callback and signal handlers
            // run with it held.
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(mutex);
            over = finished.wait_for(lock, watch_interval, [&] { return done; });
        }
        // After an error, the loop stops calling progress and only waits for the worker to wind
        // down.
        if (over || raised) continue;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // progress receives the keys read in this pass, the total number of keys and the
            // number of passes.
            if (!progress.is_none()) progress(source.position(), key_count, source.passes());
        } catch (py::error_already_set &error) {
            raised.emplace(std::move(error));
            source.stop();
        }
    }
    worker.join();
    if (raised) {
        // A function that finished despite the stop is destroyed before the error is re-raised.
        vorn_destroy(built);
        throw std::move(*raised);
    }
    return built;
}

} // namespace

built_function build(py::handle keys, const build_options &options, py::object progress)
{
    const key_set set(keys);
    key_set::source source(set);
    config_ptr config = configure(source, options);
    // key_set enforces max_keys, so the count fits in 32 bits.
    vorn_mphf *built = build_watched(config.get(), source, progress, static_cast<uint32_t>(set.size()));
    if (built) return built_function(built, set.size());
    // raise_build_error never returns, so build never falls off its end.
    raise_build_error(config.get(), set);
}

void raise_build_error(const vorn_config *config, const key_set &set)
{
    std::string reason = vorn_config_last_failure(config);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    unsigned second = 0, first = 0;
    py::object key = py::none(), first_index = py::none(), second_index = py::none();
    // For the reason "Key 7 repeats key 2", second is 7 and first is 2, and key is the caller's
    // key at index 7. The bound check keeps original within the set.
    if (std::sscanf(reason.c_str(), "Key %u repeats key %u", &second, &first) == 2 && second < set.size()) {
        key = set.original(second);
        first_index = py::int_(first);
        second_index = py::int_(second);
    }
    // The error type is called with (reason, key, first, second).
    PyErr_SetObject(build_error_type().ptr(), py::make_tuple(reason, key, first_index, second_index).ptr());
    throw py::error_already_set();
}

} // namespace vorn_python
