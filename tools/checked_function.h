// A single-algorithm function file as the tools check it: a stored function is
// loaded, a packed one mapped and evaluated where it lies.
#ifndef VORN_TOOLS_CHECKED_FUNCTION_H
#define VORN_TOOLS_CHECKED_FUNCTION_H

#include "vorn.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace vorn_tools {

// A function to check: stored and loaded, or packed and mapped in place.
class checked_function {
public:
    ~checked_function()
    {
        vorn_destroy(mphf_);
        if (block_) vorn_packed_unmap(block_, length_);
    }
    // False, having said why, when the file holds no function of the kind.
    bool open(const std::string &path, bool packed)
    {
        if (packed) {
            block_ = vorn_packed_map(path.c_str(), &length_);
        } else if (FILE *in = std::fopen(path.c_str(), "rb")) {
            mphf_ = vorn_load(in);
            std::fclose(in);
        } else {
            std::fprintf(stderr, "Unable to open input file %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        if (!mphf_ && !block_) std::fprintf(stderr, "Unable to parser input file %s\n", path.c_str());
        return mphf_ || block_;
    }
    // The range; a block that does not record it (BMZ, BMZ8: minimal) has one
    // index per key, so the keys checked give it.
    uint32_t size(uint32_t key_count) const
    {
        if (mphf_) return vorn_size(mphf_);
        const uint32_t range = vorn_packed_range(block_);
        return range ? range : key_count;
    }
    uint32_t operator()(const char *key, uint32_t keylen) const
    {
        return mphf_ ? vorn_search(mphf_, key, keylen) : vorn_search_packed(block_, key, keylen);
    }

private:
    vorn_mphf *mphf_ = nullptr;
    const void *block_ = nullptr;
    size_t length_ = 0;
};

} // namespace vorn_tools

#endif
