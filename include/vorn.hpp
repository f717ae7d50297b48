// C++ convenience layer over the C front door: owners that free what they hold,
// string views for keys, exceptions for failures. It adds no behaviour of its own.
#ifndef VORN_HPP
#define VORN_HPP

#include "vorn.h"

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The index of key in a packed block made by function::pack().
inline uint32_t search_packed(const void *block, std::string_view key)
{
    return vorn_search_packed(block, key.data(), static_cast<uint32_t>(key.size()));
}

namespace detail {

// Hands keys (anything a string_view is made from) to a batched query a slice at
// a time, its pointers and lengths on the stack. out holds keys.size() indexes.
template <class Key, class Batch>
void search_slices(std::span<const Key> keys, uint32_t *out, Batch batch)
{
    constexpr size_t slice = 256;
    const char *pointers[slice];
    uint32_t lengths[slice];
    for (size_t first = 0; first < keys.size(); first += slice) {
        const size_t count = std::min(slice, keys.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const std::string_view key(keys[first + i]);
            pointers[i] = key.data();
            lengths[i] = static_cast<uint32_t>(key.size());
        }
        batch(pointers, lengths, static_cast<uint32_t>(count), out + first);
    }
}

} // namespace detail

// The indexes of keys in a packed block, into out (as many as keys).
template <class Key>
void search_packed(const void *block, std::span<const Key> keys, std::span<uint32_t> out)
{
    if (out.size() < keys.size()) throw std::length_error("vorn: fewer places than keys");
    detail::search_slices(keys, out.data(), [&](const char *const *k, const uint32_t *l, uint32_t n, uint32_t *o) {
        vorn_search_packed_batch(block, k, l, n, o);
    });
}

class function {
public:
    // Builds over keys with the given algorithm; c = 0 takes the algorithm's default.
    static function build(const std::vector<std::string> &keys, VORN_ALGO algo, double c = 0.0,
                          uint32_t verbosity = 0)
    {
        std::vector<char *> pointers;
        pointers.reserve(keys.size());
        for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
        std::unique_ptr<vorn_io_adapter, decltype(&vorn_io_vector_adapter_destroy)> source(
            vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size())),
            &vorn_io_vector_adapter_destroy);
        if (!source) throw error("vorn: cannot create the key source");
        std::unique_ptr<vorn_config, decltype(&vorn_config_destroy)> config(vorn_config_new(source.get()),
                                                                            &vorn_config_destroy);
        if (!config) throw error("vorn: cannot create the settings");
        vorn_config_set_algo(config.get(), algo);
        vorn_config_set_verbosity(config.get(), verbosity);
        if (c != 0.0) vorn_config_set_graphsize(config.get(), c);
        vorn_mphf *built = vorn_new(config.get());
        if (!built) throw error(std::string("vorn: building with ") + vorn_names[algo] + " failed");
        return function(built);
    }

    static function load(const std::string &path)
    {
        std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!in) throw error("vorn: cannot open " + path);
        vorn_mphf *loaded = vorn_load(in.get());
        if (!loaded) throw error("vorn: " + path + " holds no valid function");
        return function(loaded);
    }

    void save(const std::string &path) const
    {
        std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
        if (!out) throw error("vorn: cannot create " + path);
        if (vorn_dump(mphf_.get(), out.get()) != 1 || std::fflush(out.get()) != 0)
            throw error("vorn: cannot write " + path);
    }

    uint32_t operator()(std::string_view key) const
    {
        return vorn_search(mphf_.get(), key.data(), static_cast<uint32_t>(key.size()));
    }
    // The indexes of many keys at once, as one-by-one queries give them, with the
    // reads of many keys in flight: into out (as many as keys), or returned.
    void operator()(std::span<const std::string> keys, std::span<uint32_t> out) const { search_many(keys, out); }
    void operator()(std::span<const std::string_view> keys, std::span<uint32_t> out) const { search_many(keys, out); }
    std::vector<uint32_t> operator()(std::span<const std::string> keys) const
    {
        std::vector<uint32_t> out(keys.size());
        search_many(keys, std::span<uint32_t>(out));
        return out;
    }
    std::vector<uint32_t> operator()(std::span<const std::string_view> keys) const
    {
        std::vector<uint32_t> out(keys.size());
        search_many(keys, std::span<uint32_t>(out));
        return out;
    }
    uint32_t size() const { return vorn_size(mphf_.get()); }

    std::vector<char> pack() const
    {
        std::vector<char> block(vorn_packed_size(mphf_.get()));
        vorn_pack(mphf_.get(), block.data());
        return block;
    }

    const vorn_mphf *get() const { return mphf_.get(); }

private:
    template <class Key>
    void search_many(std::span<const Key> keys, std::span<uint32_t> out) const
    {
        if (out.size() < keys.size()) throw std::length_error("vorn: fewer places than keys");
        detail::search_slices(keys, out.data(), [&](const char *const *k, const uint32_t *l, uint32_t n, uint32_t *o) {
            vorn_search_batch(mphf_.get(), k, l, n, o);
        });
    }

    explicit function(vorn_mphf *mphf) : mphf_(mphf, &vorn_destroy) {}
    std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)> mphf_;
};

} // namespace vorn

#endif
