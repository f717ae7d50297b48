// C++ convenience layer over the C front door: owners that free what they hold,
// string views for keys, exceptions for failures. It adds no behaviour of its own.
#ifndef VORN_HPP
#define VORN_HPP

#include "vorn.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The index of key in a packed block made by function::pack().
inline uint32_t search_packed(const void *block, std::string_view key)
{
    return vorn_search_packed(block, key.data(), static_cast<uint32_t>(key.size()));
}

class function {
public:
    // Builds over keys with the given algorithm; c = 0 takes the algorithm's default.
    // A key is every byte of its string, NUL bytes included.
    static function build(const std::vector<std::string> &keys, VORN_ALGO algo, double c = 0.0,
                          uint32_t verbosity = 0)
    {
        std::vector<const char *> pointers;
        std::vector<uint32_t> lengths;
        pointers.reserve(keys.size());
        lengths.reserve(keys.size());
        for (const auto &key : keys) {
            pointers.push_back(key.data());
            lengths.push_back(static_cast<uint32_t>(key.size()));
        }
        std::unique_ptr<vorn_io_adapter, decltype(&vorn_io_byte_vector_adapter_destroy)> source(
            vorn_io_byte_vector_adapter(pointers.data(), lengths.data(), static_cast<uint32_t>(pointers.size())),
            &vorn_io_byte_vector_adapter_destroy);
        if (!source) throw error("vorn: cannot create the key source");
        std::unique_ptr<vorn_config, decltype(&vorn_config_destroy)> config(vorn_config_new(source.get()),
                                                                            &vorn_config_destroy);
        if (!config) throw error("vorn: cannot create the settings");
        vorn_config_set_algo(config.get(), algo);
        vorn_config_set_verbosity(config.get(), verbosity);
        if (c != 0.0) vorn_config_set_graphsize(config.get(), c);
        vorn_mphf *built = vorn_new(config.get());
        if (!built) throw error(std::string("vorn: building with ") + algorithm_name(algo) + " failed");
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
        // vorn_dump only reads the function; its C signature predates const.
        if (vorn_dump(const_cast<vorn_mphf *>(checked()), out.get()) != 1 || std::fflush(out.get()) != 0)
            throw error("vorn: cannot write " + path);
    }

    uint32_t operator()(std::string_view key) const
    {
        return vorn_search(checked(), key.data(), static_cast<uint32_t>(key.size()));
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
    const vorn_mphf *checked() const
    {
        if (!mphf_) throw error("vorn: the function is empty (it was moved from)");
        return mphf_.get();
    }
    std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)> mphf_;
};

} // namespace vorn

#endif
