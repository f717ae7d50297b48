// Word arrays as the succinct structures own them: zero-filled, malloc'd, and
// sized in bits.
#ifndef VORN_WORD_ARRAYS_H
#define VORN_WORD_ARRAYS_H

#include "storage/stored_format.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vorn {

using words_ptr = std::unique_ptr<uint32_t[], free_deleter>;

// A zero-filled array of count words; never null for count 0, so that null
// always means that memory ran out.
inline words_ptr alloc_words(uint64_t count)
{
    return words_ptr(static_cast<uint32_t *>(std::calloc(count ? count : 1, sizeof(uint32_t))));
}

inline uint64_t words_for_bits(uint64_t bits) { return (bits + 31) >> 5; }

// Floor of log2(x); 0 for 0 and 1.
inline uint32_t floor_log2(uint32_t x) { return x <= 1 ? 0 : 31 - static_cast<uint32_t>(__builtin_clz(x)); }

} // namespace vorn

#endif
