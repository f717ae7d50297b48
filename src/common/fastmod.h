// Remainders by a divisor fixed for a function's lifetime, without a division per
// use: with magic = ceil(2^64 / d), a mod d = high 64 bits of (magic * a mod 2^64) * d.
// Exact for every 32-bit a and every d >= 1 (d = 1 gives magic 0 and remainder 0).
#ifndef VORN_FASTMOD_H
#define VORN_FASTMOD_H

#include <atomic>
#include <cstdint>

namespace vorn {

inline constexpr uint64_t fastmod_magic(uint32_t d) { return UINT64_MAX / d + 1; }

inline constexpr uint32_t fastmod(uint32_t a, uint64_t magic, uint32_t d)
{
    const uint64_t low = magic * a;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d) >> 64);
}

// The multipliers of the divisors met last, kept between calls: packed blocks hold
// no multipliers, and deriving one is a 64-bit division, dearer than the rest of
// a query. A few divisors are kept, one slot each by a hash of the divisor, for
// the shards of a sharded function: their blocks are queried in turn, each with
// divisors of its own. A remembered multiplier is taken only after a check that it
// belongs to d (magic is ceil(2^64 / d) exactly when magic * d lies in
// [2^64, 2^64 + d)), so that any thread may overwrite a slot with another
// divisor's at any time.
class fastmod_memo {
public:
    constexpr fastmod_memo() = default;
    uint64_t operator()(uint32_t d)
    {
        if (d == 1) return 0;
        std::atomic<uint64_t> &slot = magic_[(d * 0x9E3779B9u) >> (32 - slot_bits)];
        uint64_t magic = slot.load(std::memory_order_relaxed);
        const unsigned __int128 product = static_cast<unsigned __int128>(magic) * d;
        if (static_cast<uint64_t>(product >> 64) == 1 && static_cast<uint64_t>(product) < d) return magic;
        magic = fastmod_magic(d);
        slot.store(magic, std::memory_order_relaxed);
        return magic;
    }

private:
    static constexpr unsigned slot_bits = 6;
    std::atomic<uint64_t> magic_[1u << slot_bits]{};
};

} // namespace vorn

#endif
