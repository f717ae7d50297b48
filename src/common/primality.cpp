#include "common/primality.h"

namespace vorn {

namespace {

uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t m)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

uint64_t pow_mod(uint64_t base, uint64_t exponent, uint64_t m)
{
    uint64_t result = 1;
    base %= m;
    while (exponent) {
        if (exponent & 1) result = mul_mod(result, base, m);
        base = mul_mod(base, base, m);
        exponent >>= 1;
    }
    return result;
}

} // namespace

// Miller-Rabin with the first twelve primes as bases is deterministic for every
// 64-bit x, so no probabilistic answer can leak into a build.
bool check_primality(uint64_t x)
{
    constexpr uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (x < 2) return false;
    for (uint64_t p : bases) {
        if (x % p == 0) return x == p;
    }
    uint64_t d = x - 1;
    unsigned s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    for (uint64_t a : bases) {
        uint64_t y = pow_mod(a, d, x);
        if (y == 1 || y == x - 1) continue;
        bool composite = true;
        for (unsigned r = 1; r < s && composite; ++r) {
            y = mul_mod(y, y, x);
            if (y == x - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

} // namespace vorn
