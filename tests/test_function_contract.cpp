// What every algorithm promises through the front door alone, whatever its
// options: each key gets an index below the size (its own, or one of at most t
// for a t-perfect function), the same seed builds the same function, the stored
// form reproduces itself and the function, the packed block evaluates alike
// wherever it lies, and a damaged stored file is either refused or yields a
// function that is safe to evaluate.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#ifdef __SANITIZE_ADDRESS__
// The sanitizer's own count of the bytes it has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using mphf_ptr = std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)>;

struct algorithm_case {
    const char *name;
    VORN_ALGO algo;
    double c;          // 0: the algorithm's default
    uint32_t b;        // 0: the default; read by the algorithms that have a b
    uint32_t t;        // keys one index may take
    uint32_t max_keys; // the most keys the algorithm is given here
    // Cuts and flips are checked on a function over this many first keys: each one
    // is a load and an evaluation of every key, so their cost grows with the
    // square of the stored size.
    uint32_t small_keys = 2000;
};

const algorithm_case algorithm_cases[] = {
    {"bdz_ph", VORN_BDZ_PH, 0.0, 0, 1, 100000},
    // Load factors at both ends, so that both sparse and nearly full bin tables
    // and two bucket sizes go through storing and packing.
    {"chd_ph_c050_b4", VORN_CHD_PH, 0.5, 4, 1, 100000},
    {"chd_ph_c099_b5", VORN_CHD_PH, 0.99, 5, 1, 100000},
    // t-perfect: a small capacity on a fuller table, and a large one.
    {"chd_ph_t2", VORN_CHD_PH, 0.81, 4, 2, 100000},
    {"chd_ph_t8", VORN_CHD_PH, 0.99, 0, 8, 100000},
    // Vertices in a byte cap the key count; 1.05 takes the other critical traversal.
    {"bmz8_c115", VORN_BMZ8, 1.15, 0, 1, 200},
    {"bmz8_c105", VORN_BMZ8, 1.05, 0, 1, 200},
    // Four bytes a vertex: small sets for the cuts and flips.
    {"chm", VORN_CHM, 0.0, 0, 1, 100000, 200},
    {"chm_c3", VORN_CHM, 3.0, 0, 1, 100000, 200},
    {"bmz", VORN_BMZ, 0.0, 0, 1, 100000, 200},
    // At or below 1.14 the heuristic critical traversal.
    {"bmz_c100", VORN_BMZ, 1.0, 0, 1, 100000, 200},
    // The rank table sampled densely, by default and as sparsely as allowed.
    {"bdz_b3", VORN_BDZ, 0.0, 3, 1, 100000},
    {"bdz", VORN_BDZ, 0.0, 0, 1, 100000},
    {"bdz_b10", VORN_BDZ, 0.0, 10, 1, 100000},
    // Few empty bins at the default load, many at 0.5; t-perfect over the occupied bins.
    {"chd", VORN_CHD, 0.0, 0, 1, 100000},
    {"chd_c050_b5", VORN_CHD, 0.5, 5, 1, 100000},
    {"chd_t4", VORN_CHD, 0.0, 0, 4, 100000},
    // Bits per key: the default, and fewer, with larger buckets and a longer search.
    {"fch", VORN_FCH, 0.0, 0, 1, 100000},
    {"fch_c3", VORN_FCH, 3.0, 0, 1, 100000},
    // Buckets of 64, 128 and 175 keys on average.
    {"brz_b64", VORN_BRZ, 0.0, 64, 1, 100000},
    {"brz", VORN_BRZ, 0.0, 0, 1, 100000},
    {"brz_b175", VORN_BRZ, 0.0, 175, 1, 100000},
};

enum class key_set { random, words };

// The first count keys of a set, made at most once per process: a run of the
// whole program shares them between cases, and a case that ctest runs alone
// makes only the set it needs (100,000 random keys take longer than most checks).
const std::vector<std::string> &keys_of(key_set set, uint32_t count)
{
    static std::map<std::pair<key_set, uint32_t>, std::vector<std::string>> made;
    auto [at, fresh] = made.try_emplace({set, count});
    if (fresh) {
        if (set == key_set::random) {
            at->second = random_keys(count, 11);
        } else {
            at->second = read_lines(VORN_SAMPLE_KEYS);
            at->second.resize(std::min<size_t>(count, at->second.size()));
        }
    }
    return at->second;
}

vorn_mphf *build(const algorithm_case &a, VORN_HASH hash, const std::vector<std::string> &keys)
{
    std::vector<char *> pointers;
    for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
    vorn_io_adapter *source = vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, a.algo);
    // Every hash the algorithm draws is of this kind.
    VORN_HASH hashes[] = {hash, hash, VORN_HASH_COUNT};
    vorn_config_set_hashfuncs(config, hashes);
    if (a.c != 0.0) vorn_config_set_graphsize(config, a.c);
    // Both setters leave the algorithms that have no such setting alone.
    vorn_config_set_b(config, a.b);
    vorn_config_set_keys_per_bin(config, a.t);
    std::srand(7);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    vorn_io_vector_adapter_destroy(source);
    return mphf;
}

// vorn_pack into a heap block that ends exactly where the packed function does,
// offset bytes into it, so that the sanitizers see a write or read past its end.
std::unique_ptr<char[]> packed_at(const vorn_mphf *mphf, size_t offset)
{
    const size_t size = vorn_packed_size(mphf);
    std::unique_ptr<char[]> block(new char[offset + size]);
    vorn_pack(mphf, block.get() + offset);
    return block;
}

uint32_t search_packed(const char *packed, const std::string &key)
{
    return vorn_search_packed(packed, key.data(), static_cast<uint32_t>(key.size()));
}

class FunctionContract : public testing::TestWithParam<std::tuple<algorithm_case, key_set, VORN_HASH>> {
protected:
    void SetUp() override
    {
        keys_ = &keys_of(std::get<1>(GetParam()), algorithm().max_keys);
        // A missing word list reads as no keys, which every property would pass.
        ASSERT_GE(keys_->size(), std::min(algorithm().small_keys, algorithm().max_keys));
    }

    const algorithm_case &algorithm() const { return std::get<0>(GetParam()); }
    // What the library says the algorithm promises; the properties below hold
    // the functions to it.
    vorn_algo_facts facts() const
    {
        vorn_algo_facts f{};
        EXPECT_TRUE(vorn_algo_facts_of(algorithm().algo, &f));
        return f;
    }
    // Size is the number of keys: a minimal algorithm with one key per index.
    bool minimal() const { return facts().minimal && algorithm().t == 1; }
    const std::vector<std::string> &keys() const { return *keys_; }
    std::vector<std::string> small_set() const
    {
        return {keys_->begin(), keys_->begin() + std::min<size_t>(algorithm().small_keys, keys_->size())};
    }

    // The function over keys; a failed build is reported and gives null.
    mphf_ptr built(const std::vector<std::string> &keys) const
    {
        mphf_ptr mphf(build(algorithm(), std::get<2>(GetParam()), keys), &vorn_destroy);
        EXPECT_TRUE(mphf) << "build over " << keys.size() << " keys failed";
        return mphf;
    }

private:
    const std::vector<std::string> *keys_ = nullptr;
};

TEST_P(FunctionContract, EveryKeyGetsAnIndexBelowSizeSharedByAtMostTInOrderWhereOrdered)
{
    const mphf_ptr mphf = built(keys());
    ASSERT_TRUE(mphf);
    const uint32_t size = vorn_size(mphf.get());
    EXPECT_EQ(vorn_algorithm(mphf.get()), algorithm().algo);
    if (minimal()) {
        EXPECT_EQ(size, keys().size());
    }
    const bool ordered = facts().order_preserving;
    std::vector<uint32_t> taken(size, 0);
    uint32_t position = 0;
    for (const auto &key : keys()) {
        const uint32_t index = search(mphf.get(), key);
        ASSERT_LT(index, size) << key;
        if (ordered) {
            ASSERT_EQ(index, position) << key;
        }
        ++position;
        ASSERT_LE(++taken[index], algorithm().t) << "index " << index << ", key " << key;
    }
}

// Keys outside the set get what the algorithm promises them: an index below the
// size, or at most the size. Algorithms that promise nothing are not held to it.
TEST_P(FunctionContract, ForeignKeysGetWhatTheAlgorithmPromises)
{
    const mphf_ptr mphf = built(keys());
    ASSERT_TRUE(mphf);
    const uint32_t size = vorn_size(mphf.get());
    const int foreign = facts().foreign;
    for (const auto &key : random_keys(2000, 99)) {
        const uint32_t index = search(mphf.get(), "foreign:" + key);
        if (foreign == VORN_FOREIGN_BELOW_SIZE) {
            ASSERT_LT(index, size) << key;
        } else if (foreign == VORN_FOREIGN_AT_MOST_SIZE) {
            ASSERT_LE(index, size) << key;
        }
    }
}

TEST_P(FunctionContract, StoredFormReloadsToTheSameBytesAndIndexes)
{
    const mphf_ptr mphf = built(keys());
    ASSERT_TRUE(mphf);
    const std::string stored = dump_to_string(mphf.get());
    const mphf_ptr loaded(load_from_string(stored), &vorn_destroy);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(dump_to_string(loaded.get()), stored);
    EXPECT_EQ(vorn_size(loaded.get()), vorn_size(mphf.get()));
    for (const auto &key : keys()) ASSERT_EQ(search(loaded.get(), key), search(mphf.get(), key)) << key;
}

TEST_P(FunctionContract, PackedBlockAgreesAtAnyAlignment)
{
    const mphf_ptr mphf = built(keys());
    ASSERT_TRUE(mphf);
    const mphf_ptr loaded(load_from_string(dump_to_string(mphf.get())), &vorn_destroy);
    ASSERT_TRUE(loaded);
    // The built function packed aligned, the loaded one at an odd address: the
    // block holds no pointers, so both give the same bytes and evaluate alike.
    const size_t size = vorn_packed_size(mphf.get());
    ASSERT_EQ(vorn_packed_size(loaded.get()), size);
    const auto aligned = packed_at(mphf.get(), 0);
    const auto odd = packed_at(loaded.get(), 1);
    const char *unaligned = odd.get() + 1;
    EXPECT_EQ(std::memcmp(aligned.get(), unaligned, size), 0);
    // A block gives its range wherever it determines it, and nothing it cannot vouch for.
    const uint32_t range = vorn_packed_range(aligned.get());
    if (algorithm().algo == VORN_BMZ || algorithm().algo == VORN_BMZ8) {
        EXPECT_EQ(range, 0u);
    } else {
        EXPECT_EQ(range, vorn_size(mphf.get()));
    }
    EXPECT_EQ(vorn_packed_range(unaligned), range);
    for (const auto &key : keys()) {
        const uint32_t index = search(mphf.get(), key);
        ASSERT_EQ(search_packed(aligned.get(), key), index) << key;
        ASSERT_EQ(search_packed(unaligned, key), index) << key;
    }
}

// Bytes the heap hands out now, malloc and new alike. Under the address sanitizer
// the sanitizer's allocator serves them, and only it can say.
size_t heap_in_use()
{
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A loaded function holds what a built one holds: loading sizes every array
// exactly, so memory planned from a built function holds for a loaded one.
TEST_P(FunctionContract, LoadedFunctionHoldsWhatTheBuiltOneHolds)
{
    const mphf_ptr first = built(keys()); // anything a first build sets up once is in place
    ASSERT_TRUE(first);
    const std::string stored = dump_to_string(first.get());
    // Below this the allocator's own caches of small blocks outweigh the function.
    if (stored.size() < 16384) GTEST_SKIP() << "a function of " << stored.size() << " bytes is too small to measure";

    size_t before = heap_in_use();
    const mphf_ptr again = built(keys());
    ASSERT_TRUE(again);
    const size_t built_holds = heap_in_use() - before;

    before = heap_in_use();
    const mphf_ptr loaded(load_from_string(stored), &vorn_destroy);
    ASSERT_TRUE(loaded);
    const size_t loaded_holds = heap_in_use() - before;

    // A few percent, and a few hundred bytes for the records of the function. A
    // build may leave more behind than its function (BRZ's threads leave blocks in
    // their own heaps), so a loaded function is held to at most what a built one
    // holds, and to at least what it stores.
    const double slack = 0.03 * static_cast<double>(built_holds) + 512;
    EXPECT_LE(static_cast<double>(loaded_holds), static_cast<double>(built_holds) + slack)
        << "built " << built_holds << " bytes, loaded " << loaded_holds << ", stored " << stored.size();
    EXPECT_GE(static_cast<double>(loaded_holds), 0.9 * static_cast<double>(stored.size()))
        << "built " << built_holds << " bytes, loaded " << loaded_holds << ", stored " << stored.size();
    // Nor much more than it stores: memory planned from the file's size holds.
    // What a query needs beside the stored arrays (CHD's run starts, about a bit
    // per bucket) stays within 0.3 bits a key.
    const double derived = 0.3 / 8 * static_cast<double>(keys().size());
    EXPECT_LE(static_cast<double>(loaded_holds), 1.03 * static_cast<double>(stored.size()) + derived + 512)
        << "loaded " << loaded_holds << " bytes, stored " << stored.size() << ", keys " << keys().size();
}

// A batch gives what one-by-one queries give, for keys of the set and others, in
// batches shorter than, as long as and longer than the window of keys in flight.
TEST_P(FunctionContract, BatchedQueriesAgreeWithOneByOne)
{
    const mphf_ptr mphf = built(keys());
    ASSERT_TRUE(mphf);
    const mphf_ptr loaded(load_from_string(dump_to_string(mphf.get())), &vorn_destroy);
    ASSERT_TRUE(loaded);
    const auto odd = packed_at(mphf.get(), 1);
    const char *packed = odd.get() + 1;

    std::vector<std::string> queries = keys();
    for (size_t i = 0; i < keys().size(); i += 3) queries.push_back(keys()[i] + "#"); // outside the set
    std::vector<const char *> pointers;
    std::vector<uint32_t> lengths, expected;
    for (const auto &key : queries) {
        pointers.push_back(key.data());
        lengths.push_back(static_cast<uint32_t>(key.size()));
        expected.push_back(search(mphf.get(), key));
    }
    const auto total = static_cast<uint32_t>(queries.size());
    struct batch_case {
        uint32_t first, count;
    };
    const batch_case cases[] = {{0, 0}, {0, 1}, {5, 15}, {5, 16}, {5, 17}, {1, 33}, {0, total}};
    for (const auto &c : cases) {
        const uint32_t first = std::min(c.first, total), count = std::min(c.count, total - first);
        SCOPED_TRACE(testing::Message() << "batch of " << count << " from " << first);
        std::vector<uint32_t> got(count + 1, 0xABCDEF01u), got_loaded(count + 1), got_packed(count + 1);
        vorn_search_batch(mphf.get(), pointers.data() + first, lengths.data() + first, count, got.data());
        vorn_search_batch(loaded.get(), pointers.data() + first, lengths.data() + first, count, got_loaded.data());
        vorn_search_packed_batch(packed, pointers.data() + first, lengths.data() + first, count, got_packed.data());
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(got[i], expected[first + i]) << queries[first + i];
            ASSERT_EQ(got_loaded[i], expected[first + i]) << queries[first + i];
            ASSERT_EQ(got_packed[i], expected[first + i]) << queries[first + i];
        }
        EXPECT_EQ(got[count], 0xABCDEF01u) << "written past the batch";
    }
}

// Builds draw their seeds from rand() only: golden files and reproducible runs
// depend on it, and state left behind by an earlier build would break it.
TEST_P(FunctionContract, SameSeedBuildsTheSameBytes)
{
    const auto keys = small_set();
    const mphf_ptr first = built(keys), second = built(keys);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(dump_to_string(first.get()), dump_to_string(second.get()));
}

TEST_P(FunctionContract, EveryCutOfTheStoredFileIsRefused)
{
    const mphf_ptr mphf = built(small_set());
    ASSERT_TRUE(mphf);
    expect_every_cut_refused(dump_to_string(mphf.get()));
}

// The largest index any key, of the set or not, may get from a function of this
// size, as its algorithm promises (none for an algorithm that promises nothing).
uint64_t promised_bound(const vorn_algo_facts &facts, uint32_t size)
{
    switch (facts.foreign) {
    case VORN_FOREIGN_BELOW_SIZE: return uint64_t{size} - 1;
    case VORN_FOREIGN_AT_MOST_SIZE: return size;
    default: return UINT32_MAX;
    }
}

// A flip the loader cannot tell from a real function (a seed, a value of g, a
// bit of the sequence) is fine; what it accepts must still be safe to evaluate,
// both as loaded and packed, for the sanitizers to judge, and must keep every
// index, for keys of the set and others, within what its algorithm promises.
TEST_P(FunctionContract, FlippedByteIsRefusedOrSafeToEvaluate)
{
    const auto keys = small_set();
    const mphf_ptr mphf = built(keys);
    ASSERT_TRUE(mphf);
    std::vector<std::string> queries = keys;
    for (size_t i = 0; i < keys.size(); i += 4) queries.push_back(keys[i] + "#"); // outside the set
    const std::string stored = dump_to_string(mphf.get());
    uint32_t refused = 0, accepted = 0;
    for (size_t at = 0; at < stored.size(); ++at) {
        for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::string bad = stored;
            bad[at] = static_cast<char>(bad[at] ^ mask);
            const mphf_ptr loaded(load_from_string(bad), &vorn_destroy);
            if (!loaded) {
                ++refused;
                continue;
            }
            ++accepted;
            const auto packed = packed_at(loaded.get(), 0);
            const uint64_t bound = promised_bound(facts(), vorn_size(loaded.get()));
            for (const auto &key : queries) {
                ASSERT_LE(search(loaded.get(), key), bound) << "flip " << int{mask} << " at byte " << at;
                ASSERT_LE(search_packed(packed.get(), key), bound) << "flip " << int{mask} << " at byte " << at;
            }
        }
    }
    // A loader that refused nothing checks nothing, and one that accepted nothing
    // left the evaluations above untried.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(accepted, 0u);
}

// A packed block is checked before it is trusted: the whole block passes, and
// every cut of it, and the block with a byte more, fail. Each cut lies in a heap
// block of its own length, for the sanitizers to see a read beyond it.
TEST_P(FunctionContract, PackedCheckPassesTheBlockAndRefusesEveryCut)
{
    const mphf_ptr mphf = built(small_set());
    ASSERT_TRUE(mphf);
    const size_t size = vorn_packed_size(mphf.get());
    const auto block = packed_at(mphf.get(), 0);
    EXPECT_EQ(vorn_packed_check(block.get(), size), 1);
    for (size_t cut = 0; cut < size; ++cut) {
        const std::unique_ptr<char[]> part(new char[cut + 1]);
        std::memcpy(part.get(), block.get(), cut);
        ASSERT_EQ(vorn_packed_check(part.get(), cut), 0) << "cut at " << cut << " of " << size;
    }
    std::string longer(block.get(), size);
    longer.push_back('\0');
    EXPECT_EQ(vorn_packed_check(longer.data(), longer.size()), 0);
}

// Whatever flipped block the check passes reads only inside itself, for every
// key, and keeps every index within what its algorithm promises for the block's
// range.
TEST_P(FunctionContract, FlippedPackedByteIsRefusedOrSafeToEvaluate)
{
    const auto keys = small_set();
    const mphf_ptr mphf = built(keys);
    ASSERT_TRUE(mphf);
    std::vector<std::string> queries = keys;
    for (size_t i = 0; i < keys.size(); i += 4) queries.push_back(keys[i] + "#"); // outside the set
    const size_t size = vorn_packed_size(mphf.get());
    const auto block = packed_at(mphf.get(), 0);
    uint32_t refused = 0;
    for (size_t at = 0; at < size; ++at) {
        for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
            block[at] = static_cast<char>(block[at] ^ mask);
            if (vorn_packed_check(block.get(), size)) {
                const uint64_t bound = promised_bound(facts(), vorn_packed_range(block.get()));
                for (const auto &key : queries)
                    ASSERT_LE(search_packed(block.get(), key), bound) << "flip " << int{mask} << " at byte " << at;
            } else {
                ++refused;
            }
            block[at] = static_cast<char>(block[at] ^ mask);
        }
    }
    EXPECT_GT(refused, 0u);
}

std::string case_name(const testing::TestParamInfo<FunctionContract::ParamType> &info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == key_set::random ? "_random_keys" : "_sample_words") + "_" +
           vorn_hash_names[std::get<2>(info.param)];
}

// An algorithm the library offers joins the contract with at least one case.
TEST(FunctionContractCases, CoverEveryAlgorithmTheLibraryOffers)
{
    for (const algorithm_row &row : every_algorithm)
        EXPECT_TRUE(std::any_of(std::begin(algorithm_cases), std::end(algorithm_cases),
                                [&](const algorithm_case &c) { return c.algo == row.algo; }))
            << vorn_names[row.algo] << " has no contract case";
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, FunctionContract,
                         testing::Combine(testing::ValuesIn(algorithm_cases),
                                          testing::Values(key_set::random, key_set::words),
                                          testing::Values(VORN_HASH_JENKINS, VORN_HASH_XXH3)),
                         case_name);

} // namespace
