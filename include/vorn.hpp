// C++ convenience layer over the C front door: owners that free what they hold,
// string views and byte spans for keys, exceptions for failures. It adds no
// behaviour of its own. Needs C++17; byte spans need C++20.
//
// Threads: a function (built, loaded or mapped) is only read by queries, so any
// number of threads may query one at once. Builds keep their state in their own
// settings; see vorn.h for what concurrent builds guarantee.
#ifndef VORN_HPP
#define VORN_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "vorn.hpp needs C++17 or later (compile with -std=c++17; the CMake target vorn::vorn asks for it)"
#endif

#include "vorn.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace vorn {

class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name of an algorithm, also for a value outside the enumeration.
inline std::string algorithm_name(VORN_ALGO algo)
{
    const auto index = static_cast<unsigned>(algo);
    return index < VORN_COUNT ? vorn_names[index] : "algorithm " + std::to_string(index);
}

// How to build: the algorithm and its parameters. Zero takes the algorithm's
// default; each setting reaches only the algorithms that read it (b: BDZ's rank
// sampling, the keys per bucket of BRZ and CHD; t: CHD's keys per bin; threads,
// tmp_dir and memory_mb: BRZ). A value outside the range the algorithm accepts
// (vorn_algo_param_bounds) is refused: build throws vorn::error naming the
// setting and its range, where the C front door would replace it.
struct options {
    VORN_ALGO algorithm = VORN_CHM;
    double c = 0.0;
    uint32_t b = 0;
    uint32_t t = 0;
    uint32_t threads = 0;               // threads building; the function is the same for any number
    std::optional<std::string> tmp_dir; // where temporary files go (BRZ's default: /var/tmp)
    uint32_t memory_mb = 0;             // memory for key buffers, in megabytes
    // Seeds from a sequence of the build's own (what rand() gives after
    // srand(seed)); none: the process-wide rand().
    std::optional<uint32_t> seed;
    uint32_t verbosity = 0; // progress on standard error
    // The hash kind of every hash the function draws: VORN_HASH_XXH3 queries
    // faster; Jenkins builds the functions earlier versions built.
    VORN_HASH hash = VORN_HASH_JENKINS;
};

namespace detail {

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The failure line of a settings record without its line feed.
inline std::string reason_of(const vorn_config *config)
{
    std::string reason = vorn_config_last_failure(config);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return reason;
}

// A bound as a user writes it.
inline std::string bound_text(double value)
{
    if (value == HUGE_VAL) return "any";
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Refuses a setting outside what algo accepts; 0 asks for the default, and a
// setting the algorithm does not read is left to it.
inline void check_setting(VORN_ALGO algo, int param, const char *name, double value)
{
    vorn_param_bounds b{};
    if (value == 0.0 || !vorn_algo_param_bounds(algo, param, &b) || !b.used) return;
    if (value >= b.lower && value <= b.upper) return;
    throw error("vorn: " + algorithm_name(algo) + " takes " + name + " from " + bound_text(b.lower) + " to " +
                bound_text(b.upper) + ", not " + bound_text(value));
}

inline void check_options(const options &opts)
{
    check_setting(opts.algorithm, VORN_PARAM_C, "c", opts.c);
    check_setting(opts.algorithm, VORN_PARAM_B, "b", opts.b);
    check_setting(opts.algorithm, VORN_PARAM_KEYS_PER_BIN, "t", opts.t);
    check_setting(opts.algorithm, VORN_PARAM_THREADS, "threads", opts.threads);
    check_setting(opts.algorithm, VORN_PARAM_MEMORY, "memory_mb", opts.memory_mb);
}

// Bytes vorn_dump writes for a function.
inline std::vector<char> dumped(const vorn_mphf *mphf)
{
    char *buffer = nullptr;
    std::size_t length = 0;
    std::FILE *out = open_memstream(&buffer, &length);
    if (!out) throw error("vorn: cannot write the function to memory");
    // vorn_dump only reads the function; its C signature predates const.
    const bool written = vorn_dump(const_cast<vorn_mphf *>(mphf), out) == 1;
    const bool closed = std::fclose(out) == 0;
    std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    if (!written || !closed) throw error("vorn: cannot write the function to memory");
    return std::vector<char>(buffer, buffer + length);
}

template <class Range>
using element_of = decltype(*std::begin(std::declval<const Range &>()));

template <class Range, class = void>
struct is_key_range : std::false_type {};
template <class Range>
struct is_key_range<Range, std::void_t<element_of<Range>>>
    : std::is_convertible<element_of<Range>, std::string_view> {};

// Where a batch puts its indexes: a contiguous buffer of uint32_t (a vector, an
// array, a span).
template <class Out, class = void>
struct is_index_buffer : std::false_type {};
template <class Out>
struct is_index_buffer<Out, std::void_t<decltype(std::data(std::declval<Out &>())), decltype(std::size(std::declval<Out &>()))>>
    : std::is_same<decltype(std::data(std::declval<Out &>())), uint32_t *> {};

template <class Range>
using if_key_range = std::enable_if_t<is_key_range<Range>::value, int>;
template <class Range, class Out>
using if_batch = std::enable_if_t<is_key_range<Range>::value && is_index_buffer<Out>::value, int>;

// Hands keys (anything a string_view is made from) to a batched query a slice at
// a time, their pointers and lengths on the stack.
// out must hold at least out_size indexes.
template <class Range, class Batch>
void search_slices(const Range &keys, uint32_t *out, std::size_t out_size, Batch batch)
{
    if (static_cast<std::size_t>(std::distance(std::begin(keys), std::end(keys))) > out_size)
        throw std::length_error("vorn: fewer places than keys");
    constexpr std::size_t slice = 256;
    const char *pointers[slice];
    uint32_t lengths[slice];
    std::size_t count = 0;
    for (auto &&key : keys) {
        const std::string_view view = key;
        pointers[count] = view.data();
        lengths[count] = static_cast<uint32_t>(view.size());
        if (++count == slice) {
            batch(pointers, lengths, static_cast<uint32_t>(count), out);
            out += count;
            count = 0;
        }
    }
    if (count) batch(pointers, lengths, static_cast<uint32_t>(count), out);
}

// The keys of a range as the C front door takes them: pointers and lengths.
// Elements a range makes on the fly (say, strings by value) are kept until the
// build is over; references and views are used where they lie.
struct key_list {
    std::vector<std::string> kept;
    std::vector<const char *> pointers;
    std::vector<uint32_t> lengths;
};

template <class Range>
key_list gather_keys(const Range &keys)
{
    using element = element_of<Range>;
    constexpr bool borrowed = std::is_lvalue_reference_v<element> || std::is_trivially_copyable_v<std::decay_t<element>>;
    key_list list;
    for (auto &&key : keys) {
        std::string_view view = key;
        if constexpr (!borrowed) view = list.kept.emplace_back(view);
        list.pointers.push_back(view.data());
        list.lengths.push_back(static_cast<uint32_t>(view.size()));
    }
    if constexpr (!borrowed) {
        // Growing `kept` may have moved short strings: point at where they are now.
        for (std::size_t i = 0; i < list.kept.size(); ++i) list.pointers[i] = list.kept[i].data();
    }
    return list;
}

using source_ptr = std::unique_ptr<vorn_io_adapter, decltype(&vorn_io_byte_vector_adapter_destroy)>;
using config_ptr = std::unique_ptr<vorn_config, decltype(&vorn_config_destroy)>;

// A settings record over a key list, set as opts says.
inline std::pair<source_ptr, config_ptr> configure(key_list &keys, const options &opts)
{
    source_ptr source(vorn_io_byte_vector_adapter(keys.pointers.data(), keys.lengths.data(),
                                                  static_cast<uint32_t>(keys.pointers.size())),
                      &vorn_io_byte_vector_adapter_destroy);
    if (!source) throw error("vorn: cannot create the key source");
    config_ptr config(vorn_config_new(source.get()), &vorn_config_destroy);
    if (!config) throw error("vorn: cannot create the settings");
    check_options(opts);
    vorn_config_set_algo(config.get(), opts.algorithm);
    vorn_config_set_verbosity(config.get(), opts.verbosity);
    if (opts.c != 0.0) vorn_config_set_graphsize(config.get(), opts.c);
    if (opts.b != 0) vorn_config_set_b(config.get(), opts.b);
    if (opts.t != 0) vorn_config_set_keys_per_bin(config.get(), opts.t);
    if (opts.threads != 0) vorn_config_set_threads(config.get(), opts.threads);
    if (opts.memory_mb != 0) vorn_config_set_memory_availability(config.get(), opts.memory_mb);
    if (opts.tmp_dir) vorn_config_set_tmp_dir(config.get(), opts.tmp_dir->c_str());
    if (opts.seed) vorn_config_set_seed(config.get(), *opts.seed);
    VORN_HASH hashes[] = {opts.hash, opts.hash, VORN_HASH_COUNT};
    vorn_config_set_hashfuncs(config.get(), hashes);
    return {std::move(source), std::move(config)};
}

} // namespace detail

// The index of key in a packed block made by function::pack().
inline uint32_t search_packed(const void *block, std::string_view key)
{
    return vorn_search_packed(block, key.data(), static_cast<uint32_t>(key.size()));
}

// The indexes of many keys in a packed block, as one-by-one queries give them,
// with the memory reads of many keys in flight: into out (at least as many
// places as keys, or std::length_error).
template <class Range, class Out, detail::if_batch<Range, Out> = 0>
void search_packed(const void *block, const Range &keys, Out &&out)
{
    detail::search_slices(keys, std::data(out), std::size(out), [&](const char *const *k, const uint32_t *l, uint32_t n, uint32_t *o) {
        vorn_search_packed_batch(block, k, l, n, o);
    });
}

// Query forms shared by every kind of function: a string view, a C string, bytes.
template <class Function>
class queries {
public:
    uint32_t operator()(const char *key) const { return self()(std::string_view(key)); }
    uint32_t operator()(const void *bytes, std::size_t length) const
    {
        return self()(std::string_view(static_cast<const char *>(bytes), length));
    }
#if __cplusplus >= 202002L
    uint32_t operator()(std::span<const std::byte> key) const { return (*this)(key.data(), key.size()); }
    uint32_t operator()(std::span<const unsigned char> key) const { return (*this)(key.data(), key.size()); }
#endif

private:
    const Function &self() const { return static_cast<const Function &>(*this); }
};

class function : public queries<function> {
public:
    // Builds over any range whose elements convert to std::string_view (strings,
    // views, C strings). A key is every byte of its string, NUL bytes included.
    // Throws vorn::error saying why a build failed.
    template <class Range, std::enable_if_t<detail::is_key_range<Range>::value, int> = 0>
    static function build(const Range &keys, const options &opts = {})
    {
        detail::key_list list = detail::gather_keys(keys);
        return build_from(list, opts);
    }
    static function build(std::initializer_list<std::string_view> keys, const options &opts = {})
    {
        return build<std::initializer_list<std::string_view>>(keys, opts);
    }
    // The short form: an algorithm, and perhaps c and verbosity.
    template <class Range, std::enable_if_t<detail::is_key_range<Range>::value, int> = 0>
    static function build(const Range &keys, VORN_ALGO algo, double c = 0.0, uint32_t verbosity = 0)
    {
        options opts;
        opts.algorithm = algo;
        opts.c = c;
        opts.verbosity = verbosity;
        return build(keys, opts);
    }
    static function build(std::initializer_list<std::string_view> keys, VORN_ALGO algo, double c = 0.0,
                          uint32_t verbosity = 0)
    {
        return build<std::initializer_list<std::string_view>>(keys, algo, c, verbosity);
    }

    static function load(const std::string &path)
    {
        detail::file_ptr in(std::fopen(path.c_str(), "rb"));
        if (!in) throw error("vorn: cannot open " + path);
        return load_stream(in.get(), path);
    }
    // From a function's stored bytes in memory.
    static function load(const void *bytes, std::size_t length)
    {
        // fmemopen refuses an empty buffer: no bytes hold no function either way.
        detail::file_ptr in(length ? fmemopen(const_cast<void *>(bytes), length, "rb") : nullptr);
        if (!in) throw error("vorn: no stored function in " + std::to_string(length) + " bytes");
        return load_stream(in.get(), "the given bytes");
    }
#if __cplusplus >= 202002L
    static function load(std::span<const std::byte> bytes) { return load(bytes.data(), bytes.size()); }
#endif
    // From a stream, read to its end.
    static function load(std::istream &in)
    {
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return load(bytes.data(), bytes.size());
    }

    void save(const std::string &path) const
    {
        detail::file_ptr out(std::fopen(path.c_str(), "wb"));
        if (!out) throw error("vorn: cannot create " + path);
        // vorn_dump only reads the function; its C signature predates const.
        const bool dumped = vorn_dump(const_cast<vorn_mphf *>(checked()), out.get()) == 1;
        // Closing is the last write: its failure is a file not written either.
        if (std::fclose(out.release()) != 0 || !dumped) throw error("vorn: cannot write " + path);
    }
    // The stored bytes, as save writes them and load(bytes, length) reads them.
    std::vector<char> save() const { return detail::dumped(checked()); }
    void save(std::ostream &out) const
    {
        const std::vector<char> bytes = save();
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            throw error("vorn: cannot write the function to the stream");
    }

    VORN_ALGO algorithm() const { return vorn_algorithm(checked()); }
    // Bits of the stored form per index of the range: per key, for a minimal function.
    double bits_per_key() const
    {
        const uint32_t range = size();
        return range ? 8.0 * static_cast<double>(save().size()) / range : 0.0;
    }

    using queries<function>::operator();
    uint32_t operator()(std::string_view key) const
    {
        return vorn_search(checked(), key.data(), static_cast<uint32_t>(key.size()));
    }
    // The indexes of many keys at once, as one-by-one queries give them, with the
    // reads of many keys in flight: into out (at least as many places as keys, or
    // std::length_error), or returned.
    template <class Range, class Out, detail::if_batch<Range, Out> = 0>
    void operator()(const Range &keys, Out &&out) const
    {
        const vorn_mphf *mphf = checked();
        detail::search_slices(keys, std::data(out), std::size(out), [&](const char *const *k, const uint32_t *l, uint32_t n, uint32_t *o) {
            vorn_search_batch(mphf, k, l, n, o);
        });
    }
    template <class Range, detail::if_key_range<Range> = 0>
    std::vector<uint32_t> operator()(const Range &keys) const
    {
        std::vector<uint32_t> out(static_cast<std::size_t>(std::distance(std::begin(keys), std::end(keys))));
        (*this)(keys, out);
        return out;
    }
    uint32_t size() const { return vorn_size(checked()); }

    std::vector<char> pack() const
    {
        std::vector<char> block(vorn_packed_size(checked()));
        vorn_pack(checked(), block.data());
        return block;
    }

    // A function moved from holds nothing: every operation but these throws vorn::error.
    bool empty() const { return !mphf_; }
    explicit operator bool() const { return !empty(); }
    // The C record, or null when empty.
    const vorn_mphf *get() const { return mphf_.get(); }

private:
    explicit function(vorn_mphf *mphf) : mphf_(mphf, &vorn_destroy) {}

    static function build_from(detail::key_list &keys, const options &opts)
    {
        auto [source, config] = detail::configure(keys, opts);
        vorn_mphf *built = vorn_new(config.get());
        if (!built)
            throw error("vorn: building with " + algorithm_name(opts.algorithm) +
                        " failed: " + detail::reason_of(config.get()));
        return function(built);
    }

    static function load_stream(std::FILE *in, const std::string &where)
    {
        vorn_mphf *loaded = vorn_load(in);
        if (!loaded) throw error("vorn: " + where + " holds no valid function");
        return function(loaded);
    }

    const vorn_mphf *checked() const
    {
        if (!mphf_) throw error("vorn: the function is empty (it was moved from)");
        return mphf_.get();
    }

    std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)> mphf_;
};

// A packed function in a file (vorn::function::pack() written out, or
// `hashgen -g --packed`), mapped read-only and evaluated where it lies: opening
// copies nothing and checks the block once, so a damaged or foreign file is an
// error at open, never a bad read at a query.
class mapped_function : public queries<mapped_function> {
public:
    static mapped_function open(const std::string &path)
    {
        std::size_t length = 0;
        const void *block = vorn_packed_map(path.c_str(), &length);
        if (!block) throw error("vorn: " + path + " cannot be mapped or holds no valid packed function");
        return mapped_function(block, length);
    }

    mapped_function(mapped_function &&other) noexcept
        : block_(std::exchange(other.block_, nullptr)), length_(std::exchange(other.length_, 0))
    {
    }
    mapped_function &operator=(mapped_function &&other) noexcept
    {
        if (this != &other) {
            vorn_packed_unmap(block_, length_);
            block_ = std::exchange(other.block_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    mapped_function(const mapped_function &) = delete;
    mapped_function &operator=(const mapped_function &) = delete;
    ~mapped_function() { vorn_packed_unmap(block_, length_); }

    using queries<mapped_function>::operator();
    uint32_t operator()(std::string_view key) const { return search_packed(checked(), key); }
    template <class Range, class Out, detail::if_batch<Range, Out> = 0>
    void operator()(const Range &keys, Out &&out) const
    {
        search_packed(checked(), keys, std::forward<Out>(out));
    }

    // The block and its length; a function moved from holds none (null, 0) and
    // throws vorn::error when queried.
    const void *data() const { return block_; }
    std::size_t length() const { return length_; }
    // The range, as the block records it: every key of the set evaluates below
    // it. BMZ and BMZ8 blocks do not record it: 0 for them.
    uint32_t size() const { return vorn_packed_range(checked()); }
    VORN_ALGO algorithm() const
    {
        uint32_t tag = 0;
        std::memcpy(&tag, checked(), sizeof tag);
        return static_cast<VORN_ALGO>(tag);
    }
    bool empty() const { return !block_; }
    explicit operator bool() const { return !empty(); }

private:
    mapped_function(const void *block, std::size_t length) : block_(block), length_(length) {}
    const void *checked() const
    {
        if (!block_) throw error("vorn: the mapped function is empty (it was moved from)");
        return block_;
    }

    const void *block_;
    std::size_t length_;
};

// A sharded function: the keys split into shards by a partition hash, each shard
// a function of the chosen algorithm, indexes 64-bit (see vorn.h). Built on
// several threads; stored, loaded and packed like a function.
class sharded_function {
public:
    template <class Range, detail::if_key_range<Range> = 0>
    static sharded_function build(const Range &keys, uint32_t shards, uint32_t threads = 1, const options &opts = {})
    {
        detail::key_list list = detail::gather_keys(keys);
        auto [source, config] = detail::configure(list, opts);
        vorn_sharded *built = vorn_sharded_new(config.get(), shards, threads);
        if (!built)
            throw error("vorn: building " + std::to_string(shards) + " shards with " + algorithm_name(opts.algorithm) +
                        " failed: " + detail::reason_of(config.get()));
        return sharded_function(built);
    }

    static sharded_function load(const std::string &path)
    {
        detail::file_ptr in(std::fopen(path.c_str(), "rb"));
        if (!in) throw error("vorn: cannot open " + path);
        vorn_sharded *loaded = vorn_sharded_load(in.get());
        if (!loaded) throw error("vorn: " + path + " holds no valid sharded function");
        return sharded_function(loaded);
    }

    void save(const std::string &path) const
    {
        detail::file_ptr out(std::fopen(path.c_str(), "wb"));
        if (!out) throw error("vorn: cannot create " + path);
        if (vorn_sharded_dump(checked(), out.get()) != 1 || std::fflush(out.get()) != 0)
            throw error("vorn: cannot write " + path);
    }

    uint64_t operator()(std::string_view key) const
    {
        return vorn_sharded_search(checked(), key.data(), static_cast<uint32_t>(key.size()));
    }
    // The indexes of many keys at once, as one-by-one queries give them.
    template <class Range, detail::if_key_range<Range> = 0>
    std::vector<uint64_t> operator()(const Range &keys) const
    {
        detail::key_list list = detail::gather_keys(keys);
        std::vector<uint64_t> out(list.pointers.size());
        vorn_sharded_search_batch(checked(), list.pointers.data(), list.lengths.data(),
                                  static_cast<uint32_t>(out.size()), out.data());
        return out;
    }
    uint64_t size() const { return vorn_sharded_size(checked()); }
    uint32_t shards() const { return vorn_sharded_shard_count(checked()); }

    // The packed block: vorn_packed_check and vorn::mapped_function's mapping
    // accept it; evaluate it with vorn_sharded_search_packed.
    std::vector<char> pack() const
    {
        std::vector<char> block(vorn_sharded_packed_size(checked()));
        vorn_sharded_pack(checked(), block.data());
        return block;
    }

    bool empty() const { return !sharded_; }
    explicit operator bool() const { return !empty(); }
    const vorn_sharded *get() const { return sharded_.get(); }

private:
    explicit sharded_function(vorn_sharded *sharded) : sharded_(sharded, &vorn_sharded_destroy) {}
    const vorn_sharded *checked() const
    {
        if (!sharded_) throw error("vorn: the sharded function is empty (it was moved from)");
        return sharded_.get();
    }

    std::unique_ptr<vorn_sharded, decltype(&vorn_sharded_destroy)> sharded_;
};

} // namespace vorn

#endif
