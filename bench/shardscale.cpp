// shardscale: sharded functions at scale, over generated keys.
//
//   shardscale build [-n KEYS] [-l KEYLEN] [-S SHARDS] [-a ALGO] [-T 1,2,8] [-x] [-s SEED]
//     One child process per thread count builds the same keys, so that each
//     reports its own peak memory and processor time; -x adds a build of the keys
//     in another order on the last thread count. One JSON object per build, then
//     one comparing them: wall and processor time ratios against the first
//     thread count, and whether every build gave the same bytes.
//
//   shardscale query [-n KEYS] [-l KEYLEN] [-S SHARDS] [-a ALGO] [-s SEED]
//     The same keys as one function and as a sharded one: ns per key one by one
//     and batched (slices of 256 keys, as vornbench), stored and packed, with
//     the Jenkins hash alone as the floor. One JSON object.
#include "front_door/sharded.h"
#include "generated_keys.h"
#include "stored_size.h"
#include "vorn.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Settings shared by both modes; threads lists the thread counts of build mode in order, and the
// first entry is the base the ratios are taken against.
struct options {
    uint32_t n = 10000000, length = 16, shards = 64, seed = 1;
    VORN_ALGO algo = VORN_BDZ;
    std::vector<uint32_t> threads{1, 2};
    bool shuffled = false;
};

using clock_type = std::chrono::steady_clock;
// Wall-clock seconds from start to now, on the steady clock so that clock changes cannot skew a
// build's time.
double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// FNV-1a over the stored bytes, written through a stream that keeps nothing.
struct digest {
    uint64_t hash = 0xcbf29ce484222325u;
    uint64_t bytes = 0;
};

// The stream buffers writes, so the digest is complete only after fclose flushes the last bytes
// through the callback; d.bytes then equals the stored size without the stored form ever being
// held in memory.
digest stored_digest(const vorn_sharded *sharded)
{
    digest d;
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *buf, size_t size) -> ssize_t {
        auto &dg = *static_cast<digest *>(cookie);
        // Each byte is folded in as FNV-1a does it: xor into the hash, then multiply by the 64-bit
        // FNV prime.
        for (size_t i = 0; i < size; ++i) dg.hash = (dg.hash ^ static_cast<unsigned char>(buf[i])) * 0x100000001b3u;
        dg.bytes += size;
        return static_cast<ssize_t>(size);
    };
    FILE *fd = fopencookie(&d, "wb", io);
    vorn_sharded_dump(sharded, fd);
    std::fclose(fd);
    return d;
}

// Sent from child to parent as raw bytes through a pipe, so it must stay a plain struct with no
// pointers or owning members.
struct build_result {
    double wall = 0, cpu = 0;
    uint64_t hash = 0;
    bool ok = false;
};

// One build in this process; prints its JSON object and returns what the parent compares.
build_result build_once(const options &o, uint32_t threads, bool shuffled, bool verify)
{
    // The key buffer holds one key of length bytes; read_key overwrites it on every read, and the
    // verify pass below reuses it once the build is done.
    generator g{o.seed, o.length, 0, std::vector<char>(o.length)};
    if (shuffled) {
        // key_at_read then maps read i to key i * stride % n in 64-bit arithmetic, which cannot
        // overflow for 32-bit i. For n = 7 the stride is 5 mod 7, so reads 0..6 give keys 0, 5, 3,
        // 1, 6, 4, 2.
        g.stride = 2654435761u; // a prime: coprime with any key count below it
        g.n = o.n;
    }
    // restart sets the read position back to zero, so the build may pass over the keys as often as
    // it needs; each pass makes the keys again.
    vorn_io_adapter source{&g, o.n, read_key, release_key, restart};
    vorn_config *config = vorn_config_new(&source);
    vorn_config_set_algo(config, o.algo);
    // Every run uses the same seed, so any difference in the digests comes from the thread count
    // or the key order alone.
    vorn_config_set_seed(config, o.seed);
    vorn_config_set_verbosity(config, 1); // the partition's and the shards' times, on standard error
    const double cpu_start = cpu_seconds();
    const auto start = clock_type::now();
    // Only this call lies between the two clock readings, so the times cover the build and not the
    // digest, the size sums or the verify pass.
    vorn_sharded *sharded = vorn_sharded_new(config, o.shards, threads);
    build_result r;
    r.wall = seconds_since(start);
    r.cpu = cpu_seconds() - cpu_start;
    // Read before the verify pass allocates its bit set, so the peak is the build's own.
    const uint64_t peak = peak_rss_bytes();
    vorn_config_destroy(config);
    // A failed build leaves ok false and hash zero; the child then exits with status 1.
    if (!sharded) {
        std::printf("{\"bench\":\"sharded_build\",\"algo\":\"%s\",\"keys\":%u,\"ok\":false}\n", vorn_names[o.algo], o.n);
        return r;
    }
    const digest d = stored_digest(sharded);
    r.hash = d.hash;
    // The shards' own stored bytes: what the sharded form adds is the rest.
    uint64_t shard_bytes = 0;
    // Parts may be null and count as zero bytes; the overheads printed below are the sharded
    // totals minus these sums, stored and packed alike.
    for (const vorn::shard_ptr &part : sharded->parts)
        if (part) shard_bytes += stored_size(part.get());
    const uint64_t packed_bytes = vorn_sharded_packed_size(sharded);
    uint64_t shard_packed = 0;
    for (const vorn::shard_ptr &part : sharded->parts)
        if (part) shard_packed += vorn_packed_size(part.get());

    r.ok = vorn_sharded_size(sharded) == o.n;
    double query_s = 0;
    // Only the first run verifies (build_mode passes verify for i == 0 alone); the others print a
    // query time of zero.
    if (verify && r.ok) {
        // Every key once: in range and never twice.
        std::vector<uint64_t> seen((uint64_t{o.n} + 63) / 64, 0);
        const auto query_start = clock_type::now();
        for (uint32_t i = 0; i < o.n && r.ok; ++i) {
            // Keys are made by index i, not by read order, so every key is checked once even in
            // the reordered build.
            make_key(g, i, g.key.data());
            const uint64_t h = vorn_sharded_search(sharded, g.key.data(), o.length);
            // The loop stops at the first out-of-range or repeated index; setting the bit after a
            // failure is harmless because nothing reads it again.
            r.ok = h < o.n && !(seen[h / 64] >> (h % 64) & 1);
            seen[h / 64] |= uint64_t{1} << (h % 64);
        }
        query_s = seconds_since(query_start);
    }
    std::printf("{\"bench\":\"sharded_build\",\"algo\":\"%s\",\"dataset\":\"generated-%u-byte%s\",\"keys\":%u,"
                "\"shards\":%u,\"threads\":%u,\"build_s\":%.2f,\"build_cpu_s\":%.2f,\"build_ns_per_key\":%.1f,"
                "\"bits_per_key\":%.4f,\"overhead_bits_per_key\":%.6f,\"packed_overhead_bits_per_key\":%.6f,"
                "\"query_ns_per_key\":%.1f,\"temp_disk_bytes\":0,\"peak_rss_bytes\":%llu,\"digest\":\"%016llx\","
                "\"ok\":%s}\n",
                vorn_names[o.algo], o.length, shuffled ? "-reordered" : "", o.n, o.shards, threads, r.wall, r.cpu,
                r.wall * 1e9 / o.n, d.bytes * 8.0 / o.n, (d.bytes - shard_bytes) * 8.0 / o.n,
                (packed_bytes - shard_packed) * 8.0 / o.n, verify ? query_s * 1e9 / o.n : 0.0,
                static_cast<unsigned long long>(peak), static_cast<unsigned long long>(d.hash), r.ok ? "true" : "false");
    // The child ends with _exit, which does not flush stdio, so without this the JSON line would
    // be lost whenever stdout is a pipe or file.
    std::fflush(stdout);
    vorn_sharded_destroy(sharded);
    return r;
}

// Runs go one after another, each in a fresh child, so each child's peak resident set and
// processor time belong to that build alone.
int build_mode(const options &o)
{
    struct run {
        uint32_t threads;
        bool shuffled;
    };
    std::vector<run> runs;
    for (uint32_t t : o.threads) runs.push_back({t, false});
    // The reordered build repeats the last thread count, so its digest can be compared against
    // builds of the same keys in natural order.
    if (o.shuffled) runs.push_back({o.threads.back(), true});
    std::vector<build_result> results;
    for (size_t i = 0; i < runs.size(); ++i) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        // Flushing before fork keeps output buffered in the parent from being copied into the
        // child and printed twice.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            const build_result r = build_once(o, runs[i].threads, runs[i].shuffled, i == 0);
            const ssize_t written = write(fds[1], &r, sizeof r);
            // The exit status is not read; the parent relies only on the bytes it reads from the
            // pipe.
            _exit(written == sizeof r && r.ok ? 0 : 1);
        }
        // With the parent's copy of the write end closed, read returns short if the child dies
        // before writing, and the result falls back to a zeroed one with ok false.
        close(fds[1]);
        build_result r;
        if (read(fds[0], &r, sizeof r) != sizeof r) r = build_result{};
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        results.push_back(r);
    }
    bool same = true, ok = true;
    for (const build_result &r : results) {
        // Every build, the reordered one included, is compared with the first, so same_bytes also
        // says the stored bytes do not depend on key order.
        same = same && r.hash == results[0].hash;
        ok = ok && r.ok;
    }
    std::printf("{\"bench\":\"sharded_build_compare\",\"algo\":\"%s\",\"keys\":%u,\"shards\":%u", vorn_names[o.algo],
                o.n, o.shards);
    // results lines up with o.threads because the reordered run is appended last; with -T 1,2,8
    // this prints the 2 vs 1 and 8 vs 1 ratios.
    for (size_t i = 1; i < o.threads.size(); ++i)
        std::printf(",\"wall_ratio_%u_vs_%u\":%.3f,\"cpu_ratio_%u_vs_%u\":%.3f", o.threads[i], o.threads[0],
                    results[i].wall / results[0].wall, o.threads[i], o.threads[0], results[i].cpu / results[0].cpu);
    std::printf(",\"same_bytes\":%s,\"ok\":%s}\n", same ? "true" : "false", ok ? "true" : "false");
    return ok && same ? 0 : 1;
}

// Wall time in nanoseconds of one call to f.
template <class F>
double time_ns(F &&f)
{
    const auto start = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

int query_mode(const options &o)
{
    generator g{o.seed, o.length, 0, std::vector<char>(o.length)};
    // All keys are laid end to end in one array: n * length bytes, 160 MB at the default 10M keys
    // of 16 bytes.
    std::vector<char> bytes(uint64_t{o.n} * o.length);
    for (uint32_t i = 0; i < o.n; ++i) make_key(g, i, bytes.data() + uint64_t{i} * o.length);
    std::vector<const char *> pointers(o.n);
    std::vector<uint32_t> lengths(o.n, o.length);
    for (uint32_t i = 0; i < o.n; ++i) pointers[i] = bytes.data() + uint64_t{i} * o.length;
    vorn_io_adapter *source = vorn_io_byte_vector_adapter(pointers.data(), lengths.data(), o.n);

    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, o.algo);
    vorn_config_set_seed(config, o.seed);
    vorn_mphf *single = vorn_new(config);
    // Both functions are built from the same config and seed; the sharded one uses 2 threads, and
    // the config is destroyed only after both builds.
    vorn_sharded *sharded = vorn_sharded_new(config, o.shards, 2);
    vorn_config_destroy(config);
    if (!single || !sharded) {
        std::printf("{\"bench\":\"sharded_query\",\"algo\":\"%s\",\"keys\":%u,\"ok\":false}\n", vorn_names[o.algo], o.n);
        return 1;
    }
    std::vector<char> packed_single(vorn_packed_size(single));
    vorn_pack(single, packed_single.data());
    std::vector<char> packed_sharded(vorn_sharded_packed_size(sharded));
    vorn_sharded_pack(sharded, packed_sharded.data());

    std::vector<uint32_t> order(o.n);
    std::iota(order.begin(), order.end(), 0u);
    // One shuffled order, made from the seed, is used by every measurement, so all of them visit
    // keys in the same pattern.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(o.seed));

    constexpr uint32_t slice = 256;
    // Each measurement goes over every key once in the random order; the median of 3 is kept.
    auto measure = [&](auto &&one) {
        std::vector<double> ns;
        for (int rep = 0; rep < 3; ++rep) ns.push_back(time_ns(one) / o.n);
        std::sort(ns.begin(), ns.end());
        return ns[1];
    };
    // The xor of every answer is stored in a volatile, so the searches have an observable result
    // and cannot be removed.
    volatile uint64_t sink = 0;
    auto one_by_one = [&](auto &&search) {
        return measure([&] {
            uint64_t acc = 0;
            for (uint32_t i : order) acc ^= search(pointers[i], o.length);
            sink = sink ^ acc;
        });
    };
    auto batched = [&](auto &&search_slice) {
        return measure([&] {
            const char *keys[slice];
            uint32_t lens[slice];
            uint64_t acc = 0;
            for (uint32_t first = 0; first < o.n; first += slice) {
                // The last slice takes whatever is left: n = 1000 gives three slices of 256 and
                // one of 232.
                const uint32_t count = std::min(slice, o.n - first);
                for (uint32_t i = 0; i < count; ++i) {
                    keys[i] = pointers[order[first + i]];
                    lens[i] = o.length;
                }
                acc ^= search_slice(keys, lens, count);
            }
            sink = sink ^ acc;
        });
    };
    const void *ps = packed_single.data();
    const void *pm = packed_sharded.data();
    // shard_of only picks a shard from the key and seed, so this is the hash step every sharded
    // query makes before its shard's own search.
    const double hash_ns = one_by_one([&](const char *k, uint32_t l) { return vorn::shard_of(o.seed, o.shards, k, l); });
    const double single_ns = one_by_one([&](const char *k, uint32_t l) { return vorn_search(single, k, l); });
    const double sharded_ns = one_by_one([&](const char *k, uint32_t l) { return vorn_sharded_search(sharded, k, l); });
    const double single_packed_ns = one_by_one([&](const char *k, uint32_t l) { return vorn_search_packed(ps, k, l); });
    const double sharded_packed_ns =
        one_by_one([&](const char *k, uint32_t l) { return vorn_sharded_search_packed(pm, k, l); });
    auto fold32 = [](const uint32_t *v, uint32_t c) {
        uint64_t a = 0;
        for (uint32_t i = 0; i < c; ++i) a ^= v[i];
        return a;
    };
    auto fold64 = [](const uint64_t *v, uint32_t c) {
        uint64_t a = 0;
        for (uint32_t i = 0; i < c; ++i) a ^= v[i];
        return a;
    };
    // The single function writes 32-bit indexes and the sharded one 64-bit, hence the two output
    // widths and the two fold helpers.
    const double single_batch_ns = batched([&](const char *const *k, const uint32_t *l, uint32_t c) {
        uint32_t out[slice];
        vorn_search_batch(single, k, l, c, out);
        return fold32(out, c);
    });
    const double sharded_batch_ns = batched([&](const char *const *k, const uint32_t *l, uint32_t c) {
        uint64_t out[slice];
        vorn_sharded_search_batch(sharded, k, l, c, out);
        return fold64(out, c);
    });
    const double single_packed_batch_ns = batched([&](const char *const *k, const uint32_t *l, uint32_t c) {
        uint32_t out[slice];
        vorn_search_packed_batch(ps, k, l, c, out);
        return fold32(out, c);
    });
    const double sharded_packed_batch_ns = batched([&](const char *const *k, const uint32_t *l, uint32_t c) {
        uint64_t out[slice];
        vorn_sharded_search_packed_batch(pm, k, l, c, out);
        return fold64(out, c);
    });

    // The answers agree: every key below the size, and the batches as the single queries.
    bool ok = vorn_sharded_size(sharded) == o.n;
    // Every 997th key is spot-checked: the packed batch query of one key, the stored query and the
    // packed query must all give the same index below n.
    for (uint32_t i = 0; i < o.n && ok; i += 997) {
        uint64_t b = 0;
        vorn_sharded_search_packed_batch(pm, &pointers[i], &lengths[i], 1, &b);
        const uint64_t h = vorn_sharded_search(sharded, pointers[i], o.length);
        ok = h < o.n && vorn_sharded_search_packed(pm, pointers[i], o.length) == h && b == h;
    }
    std::printf("{\"bench\":\"sharded_query\",\"algo\":\"%s\",\"dataset\":\"generated-%u-byte\",\"keys\":%u,"
                "\"shards\":%u,\"hash_ns_per_key\":%.2f,\"query_ns_per_key\":%.2f,\"sharded_query_ns_per_key\":%.2f,"
                "\"packed_query_ns_per_key\":%.2f,\"sharded_packed_query_ns_per_key\":%.2f,"
                "\"batch_query_ns_per_key\":%.2f,\"sharded_batch_query_ns_per_key\":%.2f,"
                "\"packed_batch_query_ns_per_key\":%.2f,\"sharded_packed_batch_query_ns_per_key\":%.2f,"
                "\"ratio_query\":%.3f,\"ratio_packed_query\":%.3f,\"ratio_batch\":%.3f,\"ratio_packed_batch\":%.3f,"
                "\"ok\":%s}\n",
                vorn_names[o.algo], o.length, o.n, o.shards, hash_ns, single_ns, sharded_ns, single_packed_ns,
                sharded_packed_ns, single_batch_ns, sharded_batch_ns, single_packed_batch_ns, sharded_packed_batch_ns,
                sharded_ns / single_ns, sharded_packed_ns / single_packed_ns, sharded_batch_ns / single_batch_ns,
                sharded_packed_batch_ns / single_packed_batch_ns, ok ? "true" : "false");
    vorn_destroy(single);
    vorn_sharded_destroy(sharded);
    vorn_io_byte_vector_adapter_destroy(source);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The mode must come first, because option parsing below starts after it.
    if (argc < 2 || (std::strcmp(argv[1], "build") != 0 && std::strcmp(argv[1], "query") != 0)) {
        std::fprintf(stderr, "usage: %s build|query [-n KEYS] [-l KEYLEN] [-S SHARDS] [-a ALGO] [-T 1,2,8] [-x] [-s SEED]\n",
                     argv[0]);
        return 1;
    }
    options o;
    int ch;
    // Starting getopt at index 2 skips the program name and the mode word.
    optind = 2;
    while ((ch = getopt(argc, argv, "n:l:S:a:T:xs:")) != -1) {
        switch (ch) {
        case 'n': o.n = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        // Keys shorter than 8 bytes are raised to 8, since make_key always writes an 8-byte head.
        case 'l': o.length = std::max<uint32_t>(8, static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10))); break;
        case 'S': o.shards = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        case 'a': o.algo = vorn_algo_by_name(optarg); break;
        case 'T': {
            o.threads.clear();
            // strtoul moves p past each number and a single comma is skipped, so "1,2,8" gives 1,
            // 2 and 8.
            for (char *p = optarg; *p;) {
                o.threads.push_back(static_cast<uint32_t>(std::strtoul(p, &p, 10)));
                if (*p == ',') ++p;
            }
            break;
        }
        case 'x': o.shuffled = true; break;
        case 's': o.seed = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10)); break;
        default: return 1;
        }
    }
    // Rejects an algorithm value of VORN_COUNT and an empty thread list, which build mode needs at
    // least one entry of.
    if (o.algo == VORN_COUNT || o.threads.empty()) return 1;
    return std::strcmp(argv[1], "build") == 0 ? build_mode(o) : query_mode(o);
}
