// brzscale: BRZ over more keys than memory would hold as a list. The keys come
// from a generator behind the library's key-source interface, made one at a time
// as the build reads them and never stored, so the run measures the build alone.
//
//   brzscale [-n KEYS] [-l KEYLEN] [-M MB] [-d TMPDIR] [-b B] [-T THREADS] [-s SEED]
//
// Prints one JSON object: wall time of the build, ns per key, bits per key of
// the stored function, the most temporary disk space in use during the build
// (sampled), the peak resident set, and an evaluation pass over every key that
// checks the function is minimal and perfect.
#include "generated_keys.h"
#include "stored_size.h"
#include "vorn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint64_t free_bytes(const std::string &dir)
{
    struct statvfs s {};
    if (statvfs(dir.c_str(), &s) != 0) return 0;
    return uint64_t{s.f_bavail} * s.f_frsize;
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t n = 100000000, length = 16, mb = 300, b = 128, threads = 1, seed = 1;
    std::string tmp_dir = "/var/tmp";
    int ch;
    while ((ch = getopt(argc, argv, "n:l:M:d:b:T:s:")) != -1) {
        switch (ch) {
        case 'n': n = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'l': length = std::max<uint32_t>(8, static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10))); break;
        case 'M': mb = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'd': tmp_dir = optarg; break;
        case 'b': b = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'T': threads = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 's': seed = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        default:
            std::fprintf(stderr, "usage: %s [-n KEYS] [-l KEYLEN] [-M MB] [-d TMPDIR] [-b B] [-T THREADS] [-s SEED]\n",
                         argv[0]);
            return 1;
        }
    }

    generator g{seed, length, 0, std::vector<char>(length)};
    vorn_io_adapter source{&g, n, read_key, release_key, restart};
    vorn_config *config = vorn_config_new(&source);
    vorn_config_set_algo(config, VORN_BRZ);
    vorn_config_set_tmp_dir(config, tmp_dir.c_str());
    vorn_config_set_memory_availability(config, mb);
    vorn_config_set_b(config, b);
    vorn_config_set_threads(config, threads);
    vorn_config_set_verbosity(config, 1);

    // The temporary files are the only thing the build writes: the most free
    // space it took from the directory's file system is their size.
    const uint64_t free_before = free_bytes(tmp_dir);
    std::atomic<bool> building{true};
    std::atomic<uint64_t> least_free{free_before};
    std::thread sampler([&] {
        while (building) {
            least_free = std::min<uint64_t>(least_free, free_bytes(tmp_dir));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::srand(seed);
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    vorn_mphf *mphf = vorn_new(config);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    building = false;
    sampler.join();
    vorn_config_destroy(config);
    if (!mphf) {
        std::printf("{\"algo\":\"brz\",\"keys\":%u,\"ok\":false,\"error\":\"build failed\"}\n", n);
        return 255;
    }

    const size_t stored_len = stored_size(mphf);

    // Every key once: in range and never twice.
    std::vector<uint64_t> seen((uint64_t{n} + 63) / 64, 0);
    std::vector<char> key(length);
    bool ok = vorn_size(mphf) == n;
    const auto query_start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n && ok; ++i) {
        make_key(g, i, key.data());
        const uint32_t h = vorn_search(mphf, key.data(), length);
        ok = h < n && !(seen[h / 64] >> (h % 64) & 1);
        seen[h / 64] |= uint64_t{1} << (h % 64);
    }
    const double query_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - query_start).count();
    vorn_destroy(mphf);

    std::printf("{\"algo\":\"brz\",\"dataset\":\"generated-%u-byte\",\"keys\":%u,\"b\":%u,\"memory_mb\":%u,"
                "\"threads\":%u,\"build_s\":%.2f,\"build_cpu_s\":%.2f,\"build_ns_per_key\":%.1f,\"query_ns_per_key\":%.1f,"
                "\"bits_per_key\":%.3f,\"temp_disk_bytes\":%llu,\"peak_rss_bytes\":%llu,\"ok\":%s}\n",
                length, n, b, mb, threads, seconds, cpu, seconds * 1e9 / n, query_seconds * 1e9 / n,
                stored_len * 8.0 / n, static_cast<unsigned long long>(free_before - std::min(free_before, least_free.load())),
                static_cast<unsigned long long>(peak_rss_bytes()), ok ? "true" : "false");
    return ok ? 0 : 1;
}
