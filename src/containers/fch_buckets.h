// Key buckets for FCH: keys are grouped into numbered buckets, and the bucket
// numbers are handed back ordered by bucket size, largest first, by a counting
// sort. The set owns the keys inserted into it and frees them when destroyed.
#ifndef VORN_FCH_BUCKETS_H
#define VORN_FCH_BUCKETS_H



#include <cstdint>

namespace vorn {

struct fch_bucket_entry {
    char *key; // malloc'd by the caller, owned by the bucket once inserted
    uint32_t length;
};

struct fch_bucket {
    fch_bucket_entry *entries; // null while the bucket has never held a key
    uint32_t capacity;         // entries allocated
    uint32_t size;             // entries in use, in insertion order
};

struct fch_buckets {
    fch_bucket *values; // nbuckets buckets
    uint32_t nbuckets;  // fixed at creation
    uint32_t max_size;  // largest size any bucket has reached; only grows
};

// A set of nbuckets empty buckets; null if the set record cannot be allocated.
fch_buckets *fch_buckets_new(uint32_t nbuckets);
// 1 if bucket index holds no key, else 0.
int fch_buckets_is_empty(fch_buckets *buckets, uint32_t index);
// Appends key (ownership passes to the set) to bucket index.
void fch_buckets_insert(fch_buckets *buckets, uint32_t index, char *key, uint32_t length);
uint32_t fch_buckets_get_size(fch_buckets *buckets, uint32_t index);
char *fch_buckets_get_key(fch_buckets *buckets, uint32_t index, uint32_t index_key);
uint32_t fch_buckets_get_keylength(fch_buckets *buckets, uint32_t index, uint32_t index_key);
uint32_t fch_buckets_get_max_size(fch_buckets *buckets);
uint32_t fch_buckets_get_nbuckets(fch_buckets *buckets);
// A new malloc'd array of all nbuckets indexes, by size from largest to smallest,
// equal sizes in ascending index order (empty buckets last). The caller frees it;
// null if memory cannot be obtained.
uint32_t *fch_buckets_get_indexes_sorted_by_size(fch_buckets *buckets);
// Every bucket and its keys on standard error.
void fch_buckets_print(fch_buckets *buckets);
// Frees every key, every bucket and the set.
void fch_buckets_destroy(fch_buckets *buckets);

} // namespace vorn

#endif
