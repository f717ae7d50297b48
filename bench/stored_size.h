// What the benchmark programs share: the size of a function's stored form.
#ifndef VORN_BENCH_STORED_SIZE_H
#define VORN_BENCH_STORED_SIZE_H

#include "vorn.h"

#include <cstdio>
#include <cstdlib>

// Bytes vorn_dump writes for mphf, counted in memory.
inline size_t stored_size(vorn_mphf *mphf)
{
    char *stored = nullptr;
    size_t stored_len = 0;
    FILE *mem = open_memstream(&stored, &stored_len);
    vorn_dump(mphf, mem);
    std::fclose(mem);
    std::free(stored);
    return stored_len;
}

#endif
