// vorn_load on arbitrary bytes, seeded with stored functions of one algorithm:
// one target per algorithm the registry lists, FUZZ_ALGORITHM naming it.
#include "load_function.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const VORN_ALGO algo = vorn_algo_by_name(FUZZ_ALGORITHM);
    return fuzz::load_target(algo, data, size);
}
