// What the scale benchmarks share: keys made one at a time by a generator behind
// the key-source interface, never stored as a list, and what a process costs.
#ifndef VORN_BENCH_GENERATED_KEYS_H
#define VORN_BENCH_GENERATED_KEYS_H

#include "vorn.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

struct generator {
    uint64_t seed;
    uint32_t length; // at least 8
    uint32_t next = 0;
    std::vector<char> key;
    // With a stride other than 1, the keys come in another order: key i * stride
    // mod n at read i (stride coprime with n).
    uint64_t stride = 1;
    uint32_t n = 0;
};

inline uint32_t key_at_read(const generator &g, uint32_t i)
{
    return g.stride == 1 ? i : static_cast<uint32_t>(i * g.stride % g.n);
}

inline uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Key i: a bijective mix of i in its first 8 bytes, so no two keys are equal;
// filler mixed from the seed after them.
inline void make_key(const generator &g, uint32_t i, char *out)
{
    const uint64_t head = mix(i + g.seed * 0x9E3779B97F4A7C15u);
    std::memcpy(out, &head, 8);
    for (uint32_t at = 8; at < g.length; at += 8) {
        const uint64_t tail = mix(head + at);
        std::memcpy(out + at, &tail, std::min<uint32_t>(8, g.length - at));
    }
}

inline int read_key(void *data, char **key, uint32_t *keylen)
{
    auto &g = *static_cast<generator *>(data);
    make_key(g, key_at_read(g, g.next++), g.key.data());
    *key = g.key.data();
    *keylen = g.length;
    return static_cast<int>(g.length);
}

inline void release_key(void *, char *, uint32_t) {}
inline void restart(void *data) { static_cast<generator *>(data)->next = 0; }

// Processor time of the whole process so far, all threads: on a shared machine
// it says what the build cost when the wall clock says how long it waited too.
inline double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline uint64_t peak_rss_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

#endif
