/*
 * Tests for the fch bucket set. Each test makes a set of n buckets with make_buckets, whose
 * pointer frees it through fch_buckets_destroy. It fills buckets with fch_buckets_insert, using
 * malloc'd copies of keys. It then checks per-bucket sizes, insertion order, capacity growth, the
 * size-sorted index list, printing, and the assertions on out-of-range indexes. The tests never
 * free an inserted key themselves.
 */
#include "containers/fch_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// Copies the text and its terminating NUL into a malloc block, so "k" becomes a 2-byte block while
// its length is passed to insert as 1.
char *heap_key(const std::string &text)
{
    auto *key = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(key, text.c_str(), text.size() + 1);
    return key;
}

using buckets_ptr = std::unique_ptr<fch_buckets, decltype(&fch_buckets_destroy)>;

// The deleter runs fch_buckets_destroy whenever the pointer leaves scope, including after a failed
// EXPECT.
buckets_ptr make_buckets(uint32_t n) { return buckets_ptr(fch_buckets_new(n), &fch_buckets_destroy); }

// The returned array holds one entry per bucket, read with fch_buckets_get_nbuckets, and is freed
// here with free once copied into the vector.
std::vector<uint32_t> sorted_indexes(fch_buckets *buckets)
{
    uint32_t *sorted = fch_buckets_get_indexes_sorted_by_size(buckets);
    std::vector<uint32_t> result(sorted, sorted + fch_buckets_get_nbuckets(buckets));
    std::free(sorted);
    return result;
}

TEST(FchBuckets, SortsLargestFirstKeepingIndexOrderAmongEqualSizes)
{
    struct Case {
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> expected;
    };
    // Trace of the first case, sizes {2, 0, 3, 2, 1}: bucket 2 (3 keys) comes first, then buckets
    // 0 and 3 tie at 2 and keep index order, then bucket 4 (1 key), then bucket 1 (empty).
    const Case cases[] = {
        {{2, 0, 3, 2, 1}, {2, 0, 3, 4, 1}},
        {{0, 0, 0, 0}, {0, 1, 2, 3}},
        {{1}, {0}},
        {{0, 5, 0, 1, 5}, {1, 4, 3, 0, 2}},
    };
    for (const Case &c : cases) {
        auto buckets = make_buckets(static_cast<uint32_t>(c.sizes.size()));
        uint32_t max_size = 0;
        for (uint32_t i = 0; i < c.sizes.size(); ++i) {
            // Every insertion gets its own heap copy, so several "k" keys in one bucket never
            // share memory.
            for (uint32_t k = 0; k < c.sizes[i]; ++k) fch_buckets_insert(buckets.get(), i, heap_key("k"), 1);
            max_size = std::max(max_size, c.sizes[i]);
        }
        EXPECT_EQ(fch_buckets_get_max_size(buckets.get()), max_size);
        EXPECT_EQ(sorted_indexes(buckets.get()), c.expected);
    }
}

// Capacity doubles: a bucket that takes many keys one at a time (copies of one
// key all land in one bucket) is copied a logarithmic number of times.
TEST(FchBuckets, KeepsKeysInInsertionOrderAndDoublesItsCapacity)
{
    auto buckets = make_buckets(3);
    EXPECT_EQ(fch_buckets_is_empty(buckets.get(), 1), 1);
    const std::vector<std::string> keys = {"alpha", "be", "gamma!", "d", "epsilon"};
    // Capacity after 1 to 5 insertions: 1, 2, 4, 4, 8. It only grows when the bucket is full, and
    // then it doubles.
    const uint32_t capacity_after[] = {1, 2, 4, 4, 8};
    for (uint32_t i = 0; i < keys.size(); ++i) {
        fch_buckets_insert(buckets.get(), 1, heap_key(keys[i]), static_cast<uint32_t>(keys[i].size()));
        EXPECT_EQ(buckets->values[1].capacity, capacity_after[i]) << "after insertion " << i + 1;
    }
    EXPECT_EQ(fch_buckets_is_empty(buckets.get(), 1), 0);
    EXPECT_EQ(fch_buckets_is_empty(buckets.get(), 0), 1);
    EXPECT_EQ(fch_buckets_get_size(buckets.get(), 1), 5u);
    for (uint32_t i = 0; i < keys.size(); ++i) {
        EXPECT_STREQ(fch_buckets_get_key(buckets.get(), 1, i), keys[i].c_str());
        EXPECT_EQ(fch_buckets_get_keylength(buckets.get(), 1, i), keys[i].size());
    }
    EXPECT_EQ(fch_buckets_get_nbuckets(buckets.get()), 3u);
}

TEST(FchBuckets, NoBucketsIsAValidEmptySet)
{
    auto buckets = make_buckets(0);
    ASSERT_NE(buckets, nullptr);
    uint32_t *sorted = fch_buckets_get_indexes_sorted_by_size(buckets.get());
    EXPECT_NE(sorted, nullptr);
    std::free(sorted);
}

TEST(FchBuckets, PrintsAtMostEachKeysLength)
{
    auto buckets = make_buckets(2);
    fch_buckets_insert(buckets.get(), 0, heap_key("abc"), 3);
    // Not NUL-terminated: only its two bytes may be read.
    auto *raw = static_cast<char *>(std::malloc(2));
    std::memcpy(raw, "xy", 2);
    fch_buckets_insert(buckets.get(), 0, raw, 2);
    testing::internal::CaptureStderr();
    fch_buckets_print(buckets.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Printing bucket 0 ...\n  key: abc\n  key: xy\nPrinting bucket 1 ...\n");
}

TEST(FchBucketsDeathTest, MisuseStopsWithTheConditionText)
{
    auto buckets = make_buckets(2);
    fch_buckets_insert(buckets.get(), 0, heap_key("k"), 1);
    // EXPECT_DEATH runs each call in a child process, so the set here stays intact for the next
    // check. Index 2 is one past the last of the two buckets.
    EXPECT_DEATH(fch_buckets_insert(buckets.get(), 2, nullptr, 0), "Assertion `index < buckets->nbuckets' failed");
    EXPECT_DEATH(fch_buckets_is_empty(buckets.get(), 2), "Assertion `index < buckets->nbuckets' failed");
    EXPECT_DEATH(fch_buckets_get_size(buckets.get(), 7), "Assertion `index < buckets->nbuckets' failed");
    EXPECT_DEATH(fch_buckets_get_key(buckets.get(), 2, 0), "Assertion `index < buckets->nbuckets' failed");
    EXPECT_DEATH(fch_buckets_get_keylength(buckets.get(), 2, 0), "Assertion `index < buckets->nbuckets' failed");
    // Bucket 0 holds one key, so key index 1 is past its end. Bucket 1 is empty, so even key index
    // 0 is.
    EXPECT_DEATH(fch_buckets_get_key(buckets.get(), 0, 1), "Assertion `index_key < bucket->size' failed");
    EXPECT_DEATH(fch_buckets_get_keylength(buckets.get(), 1, 0), "Assertion `index_key < bucket->size' failed");
}

} // namespace
