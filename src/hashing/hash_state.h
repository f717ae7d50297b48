// The base of every hash state, and where builds draw their seeds.
#ifndef VORN_HASH_STATE_H
#define VORN_HASH_STATE_H

#include "vorn.h"

#include <cstdint>

namespace vorn {

// A hash function of some kind with its seed; the kind's own record derives from it.
struct hash_state {
    VORN_HASH hashfunc;
};

// Where a build draws its hash seeds. Every seed of the library comes through one
// of these, so that srand(s) fixes every function bit for bit, and a build on
// several threads can give each thread a source of its own.
class seed_source {
public:
    virtual ~seed_source() = default;
    // The next raw draw, 0 to RAND_MAX.
    virtual uint32_t draw() = 0;
};

// The process-wide rand() sequence, which every build uses today.
seed_source &process_seeds();

} // namespace vorn

#endif
