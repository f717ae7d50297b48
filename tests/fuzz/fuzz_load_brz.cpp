// vorn_load on arbitrary bytes, seeded with stored BRZ functions.
#include "load_function.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::load_target(VORN_BRZ, data, size);
}
