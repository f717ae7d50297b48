// Sharded functions: a partition hash splits the keys into shards, each shard is
// an ordinary function of the front door, and a table of 64-bit offsets joins
// them into one function whose indexes may pass 2^32.
//
// Stored form (the fields in host byte order, as everywhere):
//
//   "sharded" and a NUL     no algorithm's name is "sharded", so no single-algorithm
//                           file starts with these 8 bytes
//   u64 total               the range: every key evaluates below it
//   u32 shards              S, 1 to sharded_max_shards
//   u32 partition seed      the seed of the partition hash
//   u32 algorithm           VORN_ALGO of every shard
//   u64 offset[S]           first index of shard i: offset[0] = 0, nondecreasing,
//                           and shard i covers offset[i] up to offset[i + 1]
//                           (total for the last one)
//   u64 length[S]           bytes of shard i's stored function; 0 for an empty shard
//   the shards' stored functions (as vorn_dump writes them), back to back
//
// A shard part, one shard built apart to be assembled later:
//
//   "shard" and a NUL
//   u32 shards, u32 partition seed, u32 index, u32 keys
//   the shard's stored function, to the end of the file (none for no keys)
//
// Packed form, every field at a multiple of 8 from the block's start:
//
//   u32 tag                 sharded_packed_tag, which no algorithm's number is
//   u32 shards              S
//   u32 partition seed
//   u32 algorithm
//   u64 total
//   S records of 3 u64      offset, position of the shard's packed function from
//                           the block's start (a multiple of 8), its length
//   the shards' packed functions (as vorn_pack writes them), each padded with
//   zero bytes to a multiple of 8
#ifndef VORN_SHARDED_H
#define VORN_SHARDED_H

#include "vorn.h"

#include "algorithms/repeated_keys.h"
#include "hashing/partition_hash.h"

#include <cstdint>
#include <cstdio>
#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn {

inline constexpr char sharded_name[] = "sharded";
inline constexpr char shard_part_name[] = "shard";
inline constexpr uint32_t sharded_packed_tag = 0x44524853; // "SHRD" read as a little-endian u32
// Enough for 10^12 keys at a few hundred million keys a shard, and a bound that
// keeps a hostile header from asking for tables of many gigabytes.
inline constexpr uint32_t sharded_max_shards = uint32_t{1} << 24;

inline constexpr size_t sharded_packed_header_bytes = 24;
inline constexpr size_t sharded_packed_record_bytes = 24;
inline constexpr size_t sharded_packed_alignment = 8;

// The seed of shard i's own build: derived from the partition seed and i alone,
// so a shard built apart, on any thread or machine, has the bytes a local build
// gives it.
uint32_t shard_seed(uint32_t partition_seed, uint32_t index);

struct mphf_deleter {
    void operator()(vorn_mphf *mphf) const { vorn_destroy(mphf); }
};
using shard_owner = std::unique_ptr<vorn_mphf, mphf_deleter>;
// Shared so that one loaded shard can stand for many (the 64-bit tests do).
using shard_ptr = std::shared_ptr<vorn_mphf>;

// The keys of one shard, in the order they came, with where each came from.
struct shard_keys {
    std::vector<char> bytes;
    std::vector<uint64_t> ends;         // end of key j in bytes
    std::vector<uint32_t> source_index; // position of key j in the key source
    std::vector<uint32_t> order;        // the keys by their bytes, once sorted

    uint32_t count() const { return static_cast<uint32_t>(ends.size()); }
    void add(const char *key, uint32_t keylen, uint32_t index)
    {
        bytes.insert(bytes.end(), key, key + keylen);
        ends.push_back(bytes.size());
        source_index.push_back(index);
    }
    const char *key(uint32_t j) const { return bytes.data() + (j ? ends[j - 1] : 0); }
    uint32_t length(uint32_t j) const { return static_cast<uint32_t>(ends[j] - (j ? ends[j - 1] : 0)); }
    void release() { *this = shard_keys{}; }
};

// Sorts the keys by their bytes, so that a shard's function does not depend on
// the order its keys came in. True, with *repeat set, when a key comes twice:
// the repeat whose later copy comes first in the source.
bool sort_shard(shard_keys &keys, repeated_key *repeat);

// Builds shard `index` over its sorted keys with the algorithm and settings of
// `settings` (only read, so many shards may build from it at once). Null with an
// empty *failure for a shard of no keys; null with *failure set (one line) when
// the build failed.
shard_owner build_sorted_shard(const vorn_config &settings, const shard_keys &keys, uint32_t partition_seed,
                             uint32_t index, std::string *failure);

// Runs work(i) for every i below count on up to `threads` threads, the caller's
// among them; each i runs once, on whichever thread is free.
template <class Work>
void on_threads(uint32_t threads, uint32_t count, Work work)
{
    std::atomic<uint32_t> next{0};
    const auto run = [&] {
        for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
    };
    std::vector<std::thread> helpers;
    try {
        for (uint32_t t = 1; t < threads && t < count; ++t) helpers.emplace_back(run);
    } catch (const std::system_error &) {
        // Fewer threads make the work slower, never different.
    }
    run();
    for (std::thread &t : helpers) t.join();
}

} // namespace vorn

// The function itself, behind the C front door's opaque type.
struct vorn_sharded {
    uint32_t shards = 0;
    uint32_t partition_seed = 0;
    VORN_ALGO algo = VORN_COUNT;
    std::vector<uint64_t> offsets; // shards + 1 entries, the last one the total
    std::vector<vorn::shard_ptr> parts; // null for an empty shard
    // The parts as a batch reaches them: an empty shard's entry is a stand-in.
    std::vector<const vorn_mphf *> evaluators;
};

namespace vorn {

// Whether length bytes at block are exactly one packed sharded function whose
// every shard block passes vorn_packed_check.
bool sharded_packed_check(const void *block, size_t length);

// A sharded function of these parts; null when the sizes do not fit one range.
vorn_sharded *sharded_of_parts(uint32_t partition_seed, VORN_ALGO algo, std::vector<shard_ptr> parts);

} // namespace vorn

#endif
