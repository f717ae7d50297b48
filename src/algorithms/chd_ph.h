// CHD_PH: keys are grouped into buckets of about b keys; buckets are placed,
// largest first, each with the first displacement index that sends all its keys
// into bins with room left. The displacement indexes live in a compressed sequence.
// The range is n bins, a prime near m / load factor; with keys_per_bin t > 1 the
// function is t-perfect (at most t keys per bin).
#ifndef VORN_CHD_PH_H
#define VORN_CHD_PH_H

#include "succinct/compressed_seq.h"
#include "hashing/hash.h"
#include "vorn.h"

#include <cstdint>
#include <cstdio>

// Settings and work record of a build (vorn_config::algo_data).
struct chd_ph_config_data {
    VORN_HASH hashfunc;
    compressed_seq *cs;  // displacements of a finished build, until moved into the function
    uint32_t nbuckets;
    uint32_t n;          // bins, a prime
    struct hash_state *hash_state;
    uint32_t m;          // keys
    uint8_t class_search; // 1: place size class by size class; 0: bucket by bucket
    uint32_t keys_per_bin;
    uint32_t b;          // average keys per bucket
    void *occupancy;     // bit per bin (t = 1) or count per bin
};

// A built function (vorn_mphf::algo_data).
struct chd_ph_data {
    compressed_seq *cs;
    uint32_t nbuckets;
    uint32_t n;
    struct hash_state *hash_state;
    // Multipliers for the remainders of evaluation, derived from nbuckets and n, never stored.
    uint64_t nbuckets_magic, n_magic, n1_magic;
};

void *chd_ph_config_new();
void chd_ph_config_destroy(vorn_config *config);
void chd_ph_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs);
void chd_ph_config_set_b(vorn_config *config, uint32_t b);
void chd_ph_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin);
vorn_mphf *chd_ph_new(vorn_config *config, double c);

uint32_t chd_ph_search(const vorn_mphf *mphf, const char *key, uint32_t keylen);
int chd_ph_dump(const vorn_mphf *mphf, FILE *fd);
int chd_ph_load(FILE *fd, vorn_mphf *mphf);
void chd_ph_destroy(vorn_mphf *mphf);
void chd_ph_pack(const vorn_mphf *mphf, void *packed);
uint32_t chd_ph_packed_size(const vorn_mphf *mphf);
uint32_t chd_ph_search_packed(const void *packed, const char *key, uint32_t keylen);

// ---- Steps of a build, exposed for the unit's tests ----

struct chd_ph_map_item {
    uint32_t f, h, bucket;
};
struct chd_ph_item {
    uint32_t f, h;
};
struct chd_ph_bucket {
    uint32_t first_item;
    uint32_t size_or_id; // size until ordering, then the bucket's index before sorting
};
struct chd_ph_sorted_list {
    uint32_t first_bucket, count;
};

chd_ph_bucket *chd_ph_bucket_new(uint32_t count);
void chd_ph_bucket_clean(chd_ph_bucket *buckets, uint32_t count);
bool chd_ph_bucket_insert(chd_ph_bucket *buckets, const chd_ph_map_item *map_items, chd_ph_item *items,
                          uint32_t nbuckets, uint32_t item_idx);
void chd_ph_bucket_destroy(chd_ph_bucket *buckets);
double chd_ph_space_lower_bound(uint32_t m, uint32_t n);
bool chd_ph_mapping(vorn_config *config, chd_ph_bucket *buckets, chd_ph_item *items, uint32_t *max_bucket_size);
chd_ph_sorted_list *chd_ph_ordering(chd_ph_bucket **buckets, chd_ph_item **items, uint32_t nbuckets, uint32_t m,
                                    uint32_t max_bucket_size);
bool chd_ph_searching(chd_ph_config_data *chd_ph, chd_ph_bucket *buckets, chd_ph_item *items,
                      uint32_t max_bucket_size, chd_ph_sorted_list *sorted_lists, uint32_t max_probes,
                      uint32_t *disp_table);
// The number of displacement indexes a bucket or size class may try.
uint32_t chd_ph_max_probes(uint32_t m);
// The bin of a key with start bin f and step h under displacement (p0, p1).
inline uint32_t chd_ph_bin(uint32_t f, uint32_t h, uint32_t p0, uint32_t p1, uint32_t n)
{
    return static_cast<uint32_t>((f + static_cast<uint64_t>(h) * p0 + p1) % n);
}

#endif
