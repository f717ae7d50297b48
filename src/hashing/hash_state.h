// The base of every hash state, and where builds draw their seeds.
#ifndef VORN_HASH_STATE_H
#define VORN_HASH_STATE_H

#include "vorn.h"

#include <cstdint>
#include <cstdlib>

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

// The process-wide rand() sequence, which builds use unless given a seed of their own.
seed_source &process_seeds();

// The C runtime's random sequence for one seed, kept apart from the process-wide
// one: it draws what rand() draws after srand(seed), yet builds on other threads
// cannot take draws from it.
class seeded_draws final : public seed_source {
public:
    explicit seeded_draws(uint32_t seed);
    seeded_draws(const seeded_draws &) = delete;
    seeded_draws &operator=(const seeded_draws &) = delete;
    uint32_t draw() override;

private:
    // The generator keeps a pointer into state_, so the object never moves.
    random_data data_{};
    char state_[128]{}; // 128 bytes select the generator rand() uses
};

} // namespace vorn

#endif
