// Finding a key that a key source gives twice. No perfect hash function exists
// for such a source, and every algorithm would otherwise spend its whole retry
// budget before giving up, which takes hours on large sets.
#pragma once

#include "vorn.h"

#include <cstdint>

namespace vorn {

enum class repeat_search { none, found, no_memory };

struct repeated_key {
    uint32_t first = 0;  // index of the earlier copy
    uint32_t second = 0; // index of the later copy: the first key in source order that repeats one before it
};

// How a build says it: the later index, then the earlier one.
inline constexpr char repeated_key_line[] = "Key %u repeats key %u: no perfect hash function exists for these keys\n";

// Two passes over the source: 64-bit fingerprints of every key, sorted to find the
// equal ones, then the keys behind equal fingerprints compared byte for byte.
// Costs 8 bytes per key for the duration of the call.
repeat_search find_repeated_key(vorn_io_adapter &source, repeated_key *found);

} // namespace vorn
