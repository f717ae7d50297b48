// The entry points every algorithm offers the front door. Each algorithm's row in
// the registry (algorithms/registry.cpp) holds them; algorithms/skeleton.h makes
// them from an algorithm unit. The front door itself writes and reads the common
// file header and the packed tag, so a row deals in bodies and blocks only.
#ifndef VORN_ENTRY_POINTS_H
#define VORN_ENTRY_POINTS_H

#include "vorn.h"

#include "hashing/partition_hash.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vorn {

struct algorithm_entry_points {
    // Settings: the algorithm's own record lives in vorn_config::algo_data.
    void *(*config_new)() = nullptr;
    void (*config_destroy)(vorn_config *config) = nullptr;
    // A new record with the same settings as algo_data, for builds that run one
    // settings record many times at once (the shards of a sharded function).
    void *(*config_copy)(const void *algo_data) = nullptr;
    void (*config_set_hashfuncs)(vorn_config *config, const VORN_HASH *hashfuncs) = nullptr;
    // Setters that only some algorithms have; a null entry means "no effect".
    void (*config_set_b)(vorn_config *config, uint32_t b) = nullptr;
    void (*config_set_keys_per_bin)(vorn_config *config, uint32_t keys_per_bin) = nullptr;
    void (*config_set_tmp_dir)(vorn_config *config, const char *tmp_dir) = nullptr;
    void (*config_set_mphf_fd)(vorn_config *config, FILE *mphf_fd) = nullptr;
    void (*config_set_memory_availability)(vorn_config *config, uint32_t megabytes) = nullptr;
    void (*config_set_threads)(vorn_config *config, uint32_t threads) = nullptr;

    // Build; null on failure.
    vorn_mphf *(*new_)(vorn_config *config, double c) = nullptr;
    uint32_t (*search)(const vorn_mphf *mphf, const char *key, uint32_t keylen) = nullptr;
    // The body after the common header. Writing returns false when the function
    // could not be put into stored form (memory); reading returns false for a
    // short or inconsistent body, with nothing left allocated.
    bool (*write_body)(const vorn_mphf *mphf, FILE *fd) = nullptr;
    bool (*read_body)(FILE *fd, vorn_mphf *mphf) = nullptr;
    // For an algorithm whose build writes the function to an output stream: true
    // when out is that stream and nothing has been written to it since, so that
    // dumping there again would only add a second copy. Asked once per dump.
    bool (*written_by_build)(vorn_mphf *mphf, FILE *out) = nullptr;
    // Frees the function data (vorn_mphf::algo_data).
    void (*destroy_data)(void *algo_data) = nullptr;
    // The packed block after the front door's tag, and its evaluation.
    uint32_t (*block_size)(const vorn_mphf *mphf) = nullptr;
    void (*pack_block)(const vorn_mphf *mphf, void *block) = nullptr;
    uint32_t (*search_block)(const void *block, const char *key, uint32_t keylen) = nullptr;
    // out[i] = search(keys[i], lengths[i]) for i below count, many keys at once.
    void (*search_batch)(const vorn_mphf *mphf, const char *const *keys, const uint32_t *lengths, uint32_t count,
                         uint32_t *out) = nullptr;
    void (*search_block_batch)(const void *block, const char *const *keys, const uint32_t *lengths, uint32_t count,
                               uint32_t *out) = nullptr;
    // The same over the shards of a sharded function of this algorithm:
    // shard[i] = the shard of keys[i], out[i] = search(table.functions[shard[i]],
    // keys[i], lengths[i]).
    void (*search_shard_batch)(const shard_table &table, const char *const *keys, const uint32_t *lengths,
                               uint32_t count, uint32_t *shard, uint32_t *out) = nullptr;
    // With a packed function per key, blocks[i] (after the packed tag).
    void (*search_block_batch_each)(const char *const *blocks, const char *const *keys, const uint32_t *lengths,
                                    uint32_t count, uint32_t *out) = nullptr;
    // Whether length bytes at block are exactly a whole, consistent block.
    bool (*check_block)(const void *block, size_t length) = nullptr;
    // The range of the function a block holds; null where the block does not
    // determine it.
    uint32_t (*block_range)(const void *block) = nullptr;
};

// The row of an algorithm; a row of null entries for an unknown one.
const algorithm_entry_points &entry_points_of(uint32_t algo);

// Allocates a function record as the front door frees it (free()).
vorn_mphf *vorn_mphf_new(VORN_ALGO algo, uint32_t size, void *algo_data);

} // namespace vorn

#endif
