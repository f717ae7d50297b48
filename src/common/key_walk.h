// One walk over a key source: back to its start, then each key read, shown to a
// visitor and released before the next is read. Every pass over the keys (the
// builds, the partition of a sharded build, the programs' checks) goes through
// here, so the read/release pairing is written once.
#ifndef VORN_KEY_WALK_H
#define VORN_KEY_WALK_H

#include "vorn.h"

#include <cstdint>
#include <type_traits>

namespace vorn {

// What a walk does when the source has fewer keys than it was asked for: read
// on (the source then gives empty keys, which a build finds repeated), or stop
// there as if the source had claimed no more.
enum class short_source { read_on, stop };

// Visits the first `count` keys of source from its start as
// visit(position, key, keylen), position counted from 0. A visitor that returns
// bool stops the walk by returning false; walk_keys then returns false. The key
// is valid only during its visit.
template <class Visit>
bool walk_keys(vorn_io_adapter &source, uint32_t count, Visit &&visit, short_source when_short = short_source::read_on)
{
    source.restart(source.user_data);
    for (uint32_t i = 0; i < count; ++i) {
        char *key = nullptr;
        uint32_t keylen = 0;
        if (source.read_key(source.user_data, &key, &keylen) < 0 && when_short == short_source::stop) break;
        bool go_on = true;
        if constexpr (std::is_void_v<decltype(visit(i, static_cast<const char *>(key), keylen))>)
            visit(i, static_cast<const char *>(key), keylen);
        else
            go_on = visit(i, static_cast<const char *>(key), keylen);
        source.release_key(source.user_data, key, keylen);
        if (!go_on) return false;
    }
    return true;
}

// The same over every key the source claims.
template <class Visit>
bool walk_keys(vorn_io_adapter &source, Visit &&visit)
{
    return walk_keys(source, source.key_count, static_cast<Visit &&>(visit));
}

} // namespace vorn

#endif
