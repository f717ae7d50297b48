#include "containers/fch_buckets.h"

#include "common/printable_key.h"
#include "common/vorn_assert.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace vorn {

namespace {

// ---- One bucket ----

void fch_bucket_new(fch_bucket *bucket)
{
    vorn_assert(bucket);
    *bucket = fch_bucket{nullptr, 0, 0};
}

void fch_bucket_destroy(fch_bucket *bucket)
{
    vorn_assert(bucket);
    for (uint32_t i = 0; i < bucket->size; ++i) std::free(bucket->entries[i].key);
    std::free(bucket->entries);
}

void fch_bucket_reserve(fch_bucket *bucket, uint32_t wanted)
{
    vorn_assert(bucket);
    if (bucket->capacity >= wanted) return;
    // Doubling, so that a bucket filled one key at a time is copied O(log n)
    // times, not n (many copies of one key all land in one bucket); wide
    // arithmetic so that doubling past 2^31 cannot wrap to zero.
    uint64_t capacity = bucket->capacity ? bucket->capacity : 1;
    while (capacity < wanted) capacity <<= 1;
    if (capacity > UINT32_MAX) capacity = wanted;
    // A failed resize stops the program, so the old array need not be kept.
    bucket->entries = static_cast<fch_bucket_entry *>(
        std::realloc(bucket->entries, static_cast<size_t>(capacity) * sizeof(fch_bucket_entry)));
    vorn_assert(bucket->entries);
    bucket->capacity = static_cast<uint32_t>(capacity);
}

void fch_bucket_insert(fch_bucket *bucket, char *key, uint32_t length)
{
    vorn_assert(bucket);
    fch_bucket_reserve(bucket, bucket->size + 1);
    bucket->entries[bucket->size] = fch_bucket_entry{key, length};
    ++bucket->size;
}

bool fch_bucket_is_empty(const fch_bucket *bucket)
{
    vorn_assert(bucket);
    return bucket->size == 0;
}

uint32_t fch_bucket_size(const fch_bucket *bucket)
{
    vorn_assert(bucket);
    return bucket->size;
}

char *fch_bucket_get_key(const fch_bucket *bucket, uint32_t index_key)
{
    vorn_assert(bucket);
    vorn_assert(index_key < bucket->size);
    return bucket->entries[index_key].key;
}

uint32_t fch_bucket_get_length(const fch_bucket *bucket, uint32_t index_key)
{
    vorn_assert(bucket);
    vorn_assert(index_key < bucket->size);
    return bucket->entries[index_key].length;
}

void fch_bucket_print(const fch_bucket *bucket, uint32_t index)
{
    vorn_assert(bucket);
    std::fprintf(stderr, "Printing bucket %u ...\n", index);
    // Keys need not be NUL-terminated and may hold any byte: printed by length, escaped.
    for (uint32_t i = 0; i < bucket->size; ++i) {
        const std::string key = printable_key(bucket->entries[i].key, bucket->entries[i].length);
        std::fprintf(stderr, "  key: %.*s\n", static_cast<int>(key.size()), key.data());
    }
}

} // namespace

// ---- The set ----

fch_buckets *fch_buckets_new(uint32_t nbuckets)
{
    auto *buckets = new (std::nothrow) fch_buckets{nullptr, nbuckets, 0};
    if (!buckets) return nullptr;
    // At least one record, so that a set of no buckets is not mistaken for a
    // failed allocation.
    buckets->values = static_cast<fch_bucket *>(std::calloc(nbuckets ? nbuckets : 1, sizeof(fch_bucket)));
    vorn_assert(buckets->values);
    for (uint32_t i = 0; i < nbuckets; ++i) fch_bucket_new(&buckets->values[i]);
    return buckets;
}

int fch_buckets_is_empty(fch_buckets *buckets, uint32_t index)
{
    vorn_assert(index < buckets->nbuckets);
    return fch_bucket_is_empty(&buckets->values[index]) ? 1 : 0;
}

void fch_buckets_insert(fch_buckets *buckets, uint32_t index, char *key, uint32_t length)
{
    vorn_assert(index < buckets->nbuckets);
    fch_bucket *bucket = &buckets->values[index];
    fch_bucket_insert(bucket, key, length);
    if (fch_bucket_size(bucket) > buckets->max_size) buckets->max_size = fch_bucket_size(bucket);
}

uint32_t fch_buckets_get_size(fch_buckets *buckets, uint32_t index)
{
    vorn_assert(index < buckets->nbuckets);
    return fch_bucket_size(&buckets->values[index]);
}

char *fch_buckets_get_key(fch_buckets *buckets, uint32_t index, uint32_t index_key)
{
    vorn_assert(index < buckets->nbuckets);
    return fch_bucket_get_key(&buckets->values[index], index_key);
}

uint32_t fch_buckets_get_keylength(fch_buckets *buckets, uint32_t index, uint32_t index_key)
{
    vorn_assert(index < buckets->nbuckets);
    return fch_bucket_get_length(&buckets->values[index], index_key);
}

uint32_t fch_buckets_get_max_size(fch_buckets *buckets) { return buckets->max_size; }

uint32_t fch_buckets_get_nbuckets(fch_buckets *buckets) { return buckets->nbuckets; }

uint32_t *fch_buckets_get_indexes_sorted_by_size(fch_buckets *buckets)
{
    const uint32_t n = buckets->nbuckets, max_size = buckets->max_size;
    auto *count = static_cast<uint32_t *>(std::calloc(size_t{max_size} + 1, sizeof(uint32_t)));
    auto *sorted = static_cast<uint32_t *>(std::malloc((n ? n : 1) * sizeof(uint32_t)));
    if (!count || !sorted) {
        std::free(count);
        std::free(sorted);
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) ++count[buckets->values[i].size];
    // Start positions from the largest size down: count[s] becomes the number of
    // buckets larger than s, where the buckets of size s begin.
    uint32_t larger = 0;
    for (size_t s = size_t{max_size} + 1; s-- > 0;) {
        const uint32_t here = count[s];
        count[s] = larger;
        larger += here;
    }
    // Walking the buckets in index order keeps equal sizes in index order.
    for (uint32_t i = 0; i < n; ++i) sorted[count[buckets->values[i].size]++] = i;
    std::free(count);
    return sorted;
}

void fch_buckets_print(fch_buckets *buckets)
{
    for (uint32_t i = 0; i < buckets->nbuckets; ++i) fch_bucket_print(&buckets->values[i], i);
}

void fch_buckets_destroy(fch_buckets *buckets)
{
    if (!buckets) return;
    for (uint32_t i = 0; i < buckets->nbuckets; ++i) fch_bucket_destroy(&buckets->values[i]);
    std::free(buckets->values);
    delete buckets;
}

} // namespace vorn
