// Builds from Python: the keys held once, a key source over them with the flag
// that stops a build, and the build on a thread of its own while the calling
// thread watches for Ctrl-C and reports progress.
#ifndef VORN_PYTHON_BUILD_H
#define VORN_PYTHON_BUILD_H

#include "functions.h"
#include "keys.h"
#include "vorn.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vorn_python {

// The keys of one build or check: a numpy array read in place, keys packed one
// after another in a bytes object beside their lengths (read in place too), or
// any other iterable copied once.
class key_set {
public:
    explicit key_set(py::handle keys);
    // Key i is lengths[i] bytes of blob, right after key i - 1.
    key_set(py::bytes blob, py::array_t<uint32_t, py::array::c_style | py::array::forcecast> lengths);

    size_t size() const { return array_ ? array_->size() : count_; }
    // Whether the keys came as str objects, every one of them.
    bool all_text() const { return !array_ && copied_.size() == count_ && copied_.all_text(); }
    // The key at index i as the caller gave it when it can be had again (a list,
    // a tuple, an array), else its bytes.
    py::object original(size_t i) const;

    // A key source over the set, with the flag that stops a build reading it.
    class source {
    public:
        explicit source(const key_set &keys);
        vorn_io_adapter *adapter() { return &adapter_; }
        // For vorn_config_set_stop; stop() raises it from any thread.
        const int *stop_flag() const { return &stop_; }
        void stop() { __atomic_store_n(&stop_, 1, __ATOMIC_RELAXED); }
        // Where the running pass is, for progress reports from another thread.
        uint32_t position() const { return position_.load(std::memory_order_relaxed); }
        uint32_t passes() const { return passes_.load(std::memory_order_relaxed); }

    private:
        static int read_key(void *self, char **key, uint32_t *keylen);
        static void release_key(void *, char *, uint32_t) {}
        static void restart(void *self);

        const key_set &keys_;
        vorn_io_adapter adapter_{};
        size_t next_ = 0;
        const char *cursor_ = nullptr; // the next copied key
        int stop_ = 0;
        std::atomic<uint32_t> position_{0};
        std::atomic<uint32_t> passes_{0};
    };

private:
    py::object given_;
    std::optional<array_keys> array_;
    copied_keys copied_;
    // Keys that are not an array: packed bytes and their lengths, in copied_ or
    // in the Python objects given_ and held_ hold.
    py::object held_;
    const char *bytes_ = nullptr;
    const uint32_t *lengths_ = nullptr;
    size_t count_ = 0;
};

// What a build may be given beside its keys; zero and empty leave the
// algorithm's default.
struct build_options {
    int algorithm = VORN_CHD;
    double c = 0.0;
    uint32_t b = 0, t = 0, threads = 0, memory_mb = 0;
    std::optional<uint32_t> seed;
    std::optional<std::string> tmp_dir;
    VORN_HASH hash = VORN_HASH_JENKINS; // the kind of every hash the algorithm draws
};

struct config_deleter {
    void operator()(vorn_config *config) const { vorn_config_destroy(config); }
};
using config_ptr = std::unique_ptr<vorn_config, config_deleter>;

// A settings record over source's keys with these options, stopped by its flag.
config_ptr configure(key_set::source &source, const build_options &options);

// Raises the registered build error for the failure config records, naming the
// key of set that repeats when that is the reason.
[[noreturn]] void raise_build_error(const vorn_config *config, const key_set &set);

// Builds over keys; raises the registered build error with the library's reason,
// or the error the progress callback or a signal handler raised.
built_function build(py::handle keys, const build_options &options, py::object progress);

// The hash kind numbered kind; ValueError unless it names one.
VORN_HASH hash_kind(int kind);

// Sets the exception type failed builds raise: called with
// (reason, key, first, second), the last three None unless a key repeats.
void set_build_error(py::object type);

} // namespace vorn_python

#endif
