// Finds a key that a key source gives twice: a set with a repeated key has no
// perfect hash function, and saying which key repeats tells a caller more than
// an algorithm that ran out of attempts.
#ifndef VORN_REPEATED_KEYS_H
#define VORN_REPEATED_KEYS_H

#include "vorn.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace vorn {

// The positions (earlier, later) of two equal keys among the first key_count
// keys of a source, or nothing when they are distinct. Two passes over the keys,
// memory of 16 bytes a key: meant for explaining a failed build.
std::optional<std::pair<uint32_t, uint32_t>> find_repeated_key(vorn_io_adapter &keys);

} // namespace vorn

#endif
