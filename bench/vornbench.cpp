// vornbench: builds one function through the front door and measures it.
//
//   vornbench -a ALGO [-n KEYS | -f KEYFILE] [-c C] [-b B] [-t T] [-q QUERIES] [-s SEED] [-r REPEATS]
//             [--hash jenkins|xxh3] [--layout string|array] [--help]
//
// Prints one JSON object per line, so that runs can be compared line by line.
// Times are medians over the repetitions, in processor time of the thread; each
// hash kind alone over the same keys in the same order is measured in the same
// run as a floor to compare with, and Jenkins over a few keys again and again (in
// cache) as the cost of the hash itself.
// Keys are held as an application holds them: by default each key in its own
// std::string, so that reaching a key's bytes is a memory access of its own;
// random keys may instead lie in one array (--layout array).
#include "hashing/hash.h"
#include "stored_size.h"
#include "vorn.h"

#include <algorithm>
#include <ctime>
#include <getopt.h>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vorn;

namespace {


struct options {
    VORN_ALGO algo = VORN_BDZ_PH;
    uint32_t keys = 1000000;
    std::string key_file;
    double c = 0.0;
    uint32_t b = 0;
    uint32_t t = 1;
    uint32_t queries = 0; // 0: as many as keys
    uint32_t seed = 1;
    uint32_t repeats = 5;
    VORN_HASH hash = VORN_HASH_JENKINS;
    bool strings = true; // random keys each in a std::string, or all in one array
};

[[noreturn]] void usage(const char *prg, int status)
{
    std::fprintf(status ? stderr : stdout,
                 "usage: %s -a ALGO [-n KEYS | -f KEYFILE] [-c C] [-b B] [-t T] [-q QUERIES] [-s SEED] [-r REPEATS]\n"
                 "       [--hash jenkins|xxh3] [--layout string|array] [--help]\n"
                 "  -a ALGO     the algorithm (bdz_ph, chd_ph, bdz, ...)\n"
                 "  -n KEYS     that many random 8-byte keys (default 1000000)\n"
                 "  -f KEYFILE  the lines of a file as keys instead\n"
                 "  -c, -b, -t  the algorithm's parameters (0: its default)\n"
                 "  -q QUERIES  queries per timing (default: as many as keys), in one shuffled order\n"
                 "  -s SEED     seed of the keys, the query order and the builds (default 1)\n"
                 "  -r REPEATS  repetitions; times are their medians (default 5)\n"
                 "  --hash      the hash kind the function is built with (default jenkins)\n"
                 "  --layout    random keys each in its own std::string (default), or all in one array\n"
                 "  --help      this text\n",
                 prg);
    std::exit(status);
}

// Bytes the heap hands out now: a function's own allocations are the growth over
// its making (malloc and new alike).
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Distinct 8-byte keys: a bijective mix of a counter, so no two are equal.
std::vector<char> random_8byte_keys(uint32_t n, uint32_t seed)
{
    std::vector<char> bytes(size_t{n} * 8);
    uint64_t base = uint64_t{seed} * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t z = base + i;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(&bytes[size_t{i} * 8], &z, 8);
    }
    return bytes;
}

// Resident set now and its peak since the last reset, in bytes.
size_t proc_status_kb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, len, field) == 0) return std::strtoull(line.c_str() + len + 1, nullptr, 10) * 1024;
    return 0;
}

void reset_peak_rss()
{
    // Writing 5 to clear_refs resets the peak resident set size to the current one.
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// This thread's processor time, in ns: on a machine shared with other work, the
// time the thread waits for a processor is not its own and would only add noise.
double thread_time_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

template <typename F> double time_ns(F &&f)
{
    const double start = thread_time_ns();
    f();
    return thread_time_ns() - start;
}

// The heap a function holds once loaded from its stored form (read from memory).
size_t loaded_heap_bytes(vorn_mphf *mphf)
{
    char *stored = nullptr;
    size_t stored_len = 0;
    FILE *out = open_memstream(&stored, &stored_len);
    vorn_dump(mphf, out);
    std::fclose(out);
    FILE *in = fmemopen(stored, stored_len, "rb");
    // The stream reads through a buffer of ours: one it allocated at its first
    // read would be counted as the function's (8 KB, 0.07 bits a key at 1M keys).
    std::vector<char> stream_buffer(BUFSIZ);
    std::setvbuf(in, stream_buffer.data(), _IOFBF, stream_buffer.size());
    const size_t before = heap_in_use();
    vorn_mphf *loaded = vorn_load(in);
    const size_t held = heap_in_use() - before;
    std::fclose(in);
    std::free(stored);
    vorn_destroy(loaded);
    return loaded ? held : 0;
}

} // namespace

// Opening the packed block as a file: vorn_packed_map (map, then check) and
// unmap, the median over the repetitions; -1 when no temporary file can be made.
double median_map_ns(const std::vector<char> &packed, uint32_t repeats)
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vornbench.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return -1;
    const bool written = write(fd, packed.data(), packed.size()) == static_cast<ssize_t>(packed.size());
    close(fd);
    std::vector<double> times;
    for (uint32_t r = 0; written && r < repeats; ++r) {
        times.push_back(time_ns([&] {
            size_t length = 0;
            const void *block = vorn_packed_map(path.c_str(), &length);
            if (!block) std::fprintf(stderr, "the packed block does not map\n");
            vorn_packed_unmap(block, length);
        }));
    }
    unlink(path.c_str());
    return times.empty() ? -1 : median(times);
}

int main(int argc, char **argv)
{
    options o;
    bool algo_given = false;
    int ch;
    enum { hash_option = 256, layout_option, help_option };
    static const option long_options[] = {{"hash", required_argument, nullptr, hash_option},
                                          {"layout", required_argument, nullptr, layout_option},
                                          {"help", no_argument, nullptr, help_option},
                                          {nullptr, 0, nullptr, 0}};
    while ((ch = getopt_long(argc, argv, "a:n:f:c:b:t:q:s:r:", long_options, nullptr)) != -1) {
        switch (ch) {
        case 'a': {
            uint32_t i = 0;
            while (i < VORN_COUNT && std::strcmp(optarg, vorn_names[i]) != 0) ++i;
            if (i == VORN_COUNT) usage(argv[0], 1);
            o.algo = static_cast<VORN_ALGO>(i);
            algo_given = true;
            break;
        }
        case 'n': o.keys = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'f': o.key_file = optarg; break;
        case 'c': o.c = std::strtod(optarg, nullptr); break;
        case 'b': o.b = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 't': o.t = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'q': o.queries = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 's': o.seed = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'r': o.repeats = std::max<uint32_t>(1, static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10))); break;
        case hash_option: {
            uint32_t i = 0;
            while (i < VORN_HASH_KINDS && !(vorn_hash_names[i] && std::strcmp(optarg, vorn_hash_names[i]) == 0)) ++i;
            if (i == VORN_HASH_KINDS) usage(argv[0], 1);
            o.hash = static_cast<VORN_HASH>(i);
            break;
        }
        case layout_option:
            if (std::strcmp(optarg, "string") != 0 && std::strcmp(optarg, "array") != 0) usage(argv[0], 1);
            o.strings = std::strcmp(optarg, "string") == 0;
            break;
        case help_option: usage(argv[0], 0);
        default: usage(argv[0], 1);
        }
    }
    if (!algo_given || optind != argc) usage(argv[0], 1);

    // Keys: pointers and lengths, whatever their origin.
    std::vector<char> key_bytes;
    std::vector<std::string> lines;
    std::vector<const char *> key_ptr;
    std::vector<uint32_t> key_len;
    std::string dataset;
    if (!o.key_file.empty()) {
        std::ifstream in(o.key_file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", o.key_file.c_str());
            return 255;
        }
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (const auto &line : lines) {
            key_ptr.push_back(line.c_str());
            key_len.push_back(static_cast<uint32_t>(line.size()));
        }
        dataset = o.key_file.substr(o.key_file.find_last_of('/') + 1);
    } else {
        key_bytes = random_8byte_keys(o.keys, o.seed);
        if (o.strings) {
            lines.reserve(o.keys);
            for (uint32_t i = 0; i < o.keys; ++i) lines.emplace_back(&key_bytes[size_t{i} * 8], 8);
            key_bytes = {};
            for (const auto &line : lines) {
                key_ptr.push_back(line.data());
                key_len.push_back(8);
            }
        } else {
            for (uint32_t i = 0; i < o.keys; ++i) {
                key_ptr.push_back(&key_bytes[size_t{i} * 8]);
                key_len.push_back(8);
            }
        }
        dataset = "random-8-byte";
    }
    const char *layout = lines.empty() ? "array" : "string";
    const auto n = static_cast<uint32_t>(key_ptr.size());
    if (n == 0) {
        std::fprintf(stderr, "no keys\n");
        return 255;
    }

    // The key source reads straight from the arrays above: a build pays for no copies.
    vorn_io_adapter *source = lines.empty() ? vorn_io_struct_vector_adapter(key_bytes.data(), 8, 0, 8, n)
                                            : vorn_io_byte_vector_adapter(const_cast<char **>(key_ptr.data()),
                                                                          key_len.data(), n);

    // Build, repeatedly, keeping the last function; the first build also gives the memory peak.
    std::vector<double> build_ns;
    vorn_mphf *mphf = nullptr;
    size_t peak_growth = 0, built_heap = 0;
    VORN_HASH hashes[] = {o.hash, o.hash, VORN_HASH_COUNT};
    for (uint32_t rep = 0; rep < o.repeats; ++rep) {
        vorn_destroy(mphf);
        mphf = nullptr;
        std::srand(o.seed + rep);
        const size_t heap_before = heap_in_use();
        vorn_config *config = vorn_config_new(source);
        vorn_config_set_algo(config, o.algo);
        vorn_config_set_hashfuncs(config, hashes);
        if (o.c != 0.0) vorn_config_set_graphsize(config, o.c);
        vorn_config_set_b(config, o.b);
        vorn_config_set_keys_per_bin(config, o.t);
        reset_peak_rss();
        const size_t rss_before = proc_status_kb("VmRSS:");
        build_ns.push_back(time_ns([&] { mphf = vorn_new(config); }));
        const size_t peak = proc_status_kb("VmHWM:");
        if (rep == 0) peak_growth = peak > rss_before ? peak - rss_before : 0;
        // What the function holds is what the heap keeps once its settings are gone.
        vorn_config_destroy(config);
        built_heap = heap_in_use() - heap_before;
        if (!mphf) {
            std::printf("{\"algo\":\"%s\",\"keys\":%u,\"dataset\":\"%s\",\"ok\":false,\"error\":\"build failed\"}\n",
                        vorn_names[o.algo], n, dataset.c_str());
            vorn_io_vector_adapter_destroy(source);
            return 255;
        }
    }

    const size_t stored_len = stored_size(mphf);
    const size_t loaded_heap = loaded_heap_bytes(mphf);

    std::vector<char> packed(vorn_packed_size(mphf));
    vorn_pack(mphf, packed.data());
    const double map_ns = median_map_ns(packed, o.repeats);

    // Query order: a random permutation (repeated to reach the number of queries).
    const uint32_t queries = o.queries ? o.queries : n;
    std::vector<uint32_t> order(queries);
    {
        std::vector<uint32_t> perm(n);
        std::iota(perm.begin(), perm.end(), 0u);
        std::mt19937 rng(o.seed);
        std::shuffle(perm.begin(), perm.end(), rng);
        for (uint32_t i = 0; i < queries; ++i) order[i] = perm[i % n];
    }

    // Check every key: in range, at most t keys per index, the same index packed
    // and batched.
    bool ok = true;
    {
        std::vector<uint8_t> count(vorn_size(mphf), 0);
        std::vector<uint32_t> batched(n), packed_batched(n);
        vorn_search_batch(mphf, key_ptr.data(), key_len.data(), n, batched.data());
        vorn_search_packed_batch(packed.data(), key_ptr.data(), key_len.data(), n, packed_batched.data());
        const uint32_t limit = std::max<uint32_t>(1, o.t);
        for (uint32_t i = 0; i < n && ok; ++i) {
            const uint32_t h = vorn_search(mphf, key_ptr[i], key_len[i]);
            ok = h < vorn_size(mphf) && ++count[h] <= limit &&
                 vorn_search_packed(packed.data(), key_ptr[i], key_len[i]) == h && batched[i] == h &&
                 packed_batched[i] == h;
        }
    }

    // The floors call each hash directly, with a seed of its usual range.
    const uint32_t jenkins_seed = static_cast<uint32_t>(std::rand()) % 15;
    const uint64_t xxh3_seed = uint64_t{static_cast<uint32_t>(std::rand())} << 31 ^ static_cast<uint32_t>(std::rand());
    const auto jenkins = [&](const char *key, uint32_t len, uint32_t *h) {
        jenkins_core::jenkins_hash_vector_seed(jenkins_seed, key, len, h);
    };
    const auto xxh3 = [&](const char *key, uint32_t len, uint32_t *h) { xxh3_hash_vector_seed(xxh3_seed, key, len, h); };
    std::vector<double> query_ns, packed_ns, hash_ns, xxh3_hash_ns, cached_hash_ns, batch_ns, packed_batch_ns;
    // The in-cache hash goes round the first few keys of the order until it has
    // hashed as many keys as the others.
    constexpr uint32_t cached_keys = 256;
    const bool fixed_width = lines.empty();
    auto run = [&](auto &&key_at) {
        volatile uint32_t sink = 0;
        // A batched query as a caller makes it: pointers and lengths of a slice of
        // keys gathered on the stack, then one call for the slice.
        constexpr uint32_t slice = 256;
        auto batched = [&](auto &&search_slice) {
            const char *pointers[slice];
            uint32_t lengths[slice], indexes[slice];
            uint32_t acc = 0;
            for (uint32_t first = 0; first < queries; first += slice) {
                const uint32_t count = std::min(slice, queries - first);
                for (uint32_t i = 0; i < count; ++i) {
                    auto [key, len] = key_at(order[first + i]);
                    pointers[i] = key;
                    lengths[i] = len;
                }
                search_slice(pointers, lengths, count, indexes);
                for (uint32_t i = 0; i < count; ++i) acc ^= indexes[i];
            }
            return acc;
        };
        // A hash alone over every key in the query order.
        auto floor = [&](auto &&hash) {
            uint32_t acc = 0, h[3];
            for (uint32_t i : order) {
                auto [key, len] = key_at(i);
                hash(key, len, h);
                acc ^= h[0] ^ h[1] ^ h[2];
            }
            return acc;
        };
        for (uint32_t rep = 0; rep < o.repeats; ++rep) {
            uint32_t acc = 0;
            hash_ns.push_back(time_ns([&] { acc ^= floor(jenkins); }));
            xxh3_hash_ns.push_back(time_ns([&] { acc ^= floor(xxh3); }));
            cached_hash_ns.push_back(time_ns([&] {
                uint32_t h[3];
                const uint32_t round = std::min(cached_keys, queries);
                for (uint32_t done = 0; done < queries; done += round)
                    for (uint32_t j = 0; j < round; ++j) {
                        auto [key, len] = key_at(order[j]);
                        jenkins(key, len, h);
                        acc ^= h[0] ^ h[1] ^ h[2];
                    }
            }));
            batch_ns.push_back(time_ns([&] {
                acc ^= batched([&](const char *const *k, const uint32_t *l, uint32_t c, uint32_t *out) {
                    vorn_search_batch(mphf, k, l, c, out);
                });
            }));
            packed_batch_ns.push_back(time_ns([&] {
                acc ^= batched([&](const char *const *k, const uint32_t *l, uint32_t c, uint32_t *out) {
                    vorn_search_packed_batch(packed.data(), k, l, c, out);
                });
            }));
            query_ns.push_back(time_ns([&] {
                for (uint32_t i : order) {
                    auto [key, len] = key_at(i);
                    acc ^= vorn_search(mphf, key, len);
                }
            }));
            packed_ns.push_back(time_ns([&] {
                for (uint32_t i : order) {
                    auto [key, len] = key_at(i);
                    acc ^= vorn_search_packed(packed.data(), key, len);
                }
            }));
            sink = sink ^ acc;
        }
    };
    if (fixed_width)
        run([&](uint32_t i) { return std::pair<const char *, uint32_t>(key_bytes.data() + size_t{i} * 8, 8u); });
    else
        run([&](uint32_t i) {
            const std::string &line = lines[i];
            return std::pair<const char *, uint32_t>(line.data(), static_cast<uint32_t>(line.size()));
        });

    std::printf("{\"algo\":\"%s\",\"hash\":\"%s\",\"dataset\":\"%s\",\"layout\":\"%s\",\"keys\":%u,\"size\":%u,"
                "\"c\":%g,\"b\":%u,\"t\":%u,"
                "\"build_ns_per_key\":%.1f,\"query_ns_per_key\":%.2f,\"packed_query_ns_per_key\":%.2f,"
                "\"hash_ns_per_key\":%.2f,\"xxh3_hash_ns_per_key\":%.2f,\"cached_hash_ns_per_key\":%.2f,"
                "\"batch_query_ns_per_key\":%.2f,"
                "\"packed_batch_query_ns_per_key\":%.2f,\"bits_per_key\":%.3f,\"packed_bits_per_key\":%.3f,"
                "\"built_resident_bits_per_key\":%.3f,\"loaded_resident_bits_per_key\":%.3f,"
                "\"build_peak_bytes_per_key\":%.1f,\"map_ns\":%.0f,\"repeats\":%u,\"ok\":%s}\n",
                vorn_names[o.algo], vorn_hash_names[o.hash], dataset.c_str(), layout, n, vorn_size(mphf), o.c, o.b,
                o.t, median(build_ns) / n, median(query_ns) / queries, median(packed_ns) / queries,
                median(hash_ns) / queries, median(xxh3_hash_ns) / queries, median(cached_hash_ns) / queries,
                median(batch_ns) / queries, median(packed_batch_ns) / queries, stored_len * 8.0 / n,
                packed.size() * 8.0 / n, built_heap * 8.0 / n, loaded_heap * 8.0 / n,
                static_cast<double>(peak_growth) / n, map_ns, o.repeats, ok ? "true" : "false");
    vorn_destroy(mphf);
    vorn_io_vector_adapter_destroy(source);
    return ok ? 0 : 1;
}
