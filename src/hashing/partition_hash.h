// The partition of a sharded function: which shard a key belongs to, and the
// table through which a batch of keys reaches their shards' functions.
#ifndef VORN_PARTITION_HASH_H
#define VORN_PARTITION_HASH_H

#include "vorn.h"

#include "hashing/hash.h"

#include <cstdint>

namespace vorn {

// The shard of a key: the top bits of the partition hash scaled by the shard
// count, a multiplication where a remainder would cost a division per query.
VORN_ALWAYS_INLINE uint32_t shard_of(uint32_t partition_seed, uint32_t shards, const char *key, uint32_t keylen)
{
    return static_cast<uint32_t>((uint64_t{hash(hash_view{VORN_HASH_JENKINS, partition_seed}, key, keylen)} * shards) >> 32);
}

// The shards of one sharded function, for evaluating keys in a batch: each key's
// shard is found by the batch itself, a window ahead of its finish, so that the
// partition hash of later keys runs while the reads of earlier ones are in
// flight. A shard of no keys has no function: its entry is any other shard's,
// and its keys' results are to be ignored.
struct shard_table {
    uint32_t partition_seed;
    uint32_t shards;
    const vorn_mphf *const *functions; // one per shard, never null
};

} // namespace vorn

#endif
