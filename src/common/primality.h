// Exact primality of 64-bit integers (CHD_PH makes its number of bins prime).
#ifndef VORN_PRIMALITY_H
#define VORN_PRIMALITY_H

#include <cstdint>

namespace vorn {

// True exactly when x is prime; 0 and 1 are not.
bool check_primality(uint64_t x);

} // namespace vorn

#endif
