// CHD: sizes and the empty bins, the rank arithmetic, load factors, the nested
// CHD_PH function, t-perfect functions through the programs, and loads that must
// be refused. Round trips, packed evaluation and damaged files are in the
// contract suite.
#include "algorithms/chd.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace vorn;

namespace {

const chd_data *data_of(const vorn_mphf *mphf) { return static_cast<const chd_data *>(mphf->algo_data); }

vorn_mphf *build_chd(const std::vector<std::string> &keys, double c, uint32_t t = 1, uint32_t verbosity = 0)
{
    std::vector<char *> pointers;
    for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
    vorn_io_adapter *source = vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, VORN_CHD);
    vorn_config_set_verbosity(config, verbosity);
    vorn_config_set_keys_per_bin(config, t);
    if (c != 0.0) vorn_config_set_graphsize(config, c);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    vorn_io_vector_adapter_destroy(source);
    return mphf;
}

TEST(ChdBuild, BinsEmptyBinsAndSize)
{
    struct size_case {
        uint32_t keys;
        double c;
        uint32_t bins, empty;
    };
    const size_case cases[] = {
        {1, 0.0, 3, 2},
        {1000, 0.0, 1013, 13}, // load 0.99 by default
        {1000, 1.5, 1013, 13}, // above 0.99 is 0.99
        {1000, 0.5, 2003, 1003},
        {1000, 0.3, 2003, 1003}, // below 0.5 is 0.5
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, c = " << c.c);
        std::srand(4);
        const auto keys = random_keys(c.keys, 2);
        vorn_mphf *mphf = build_chd(keys, c.c);
        ASSERT_NE(mphf, nullptr);
        EXPECT_EQ(data_of(mphf)->ph->n, c.bins);
        EXPECT_EQ(data_of(mphf)->nempty, c.empty);
        EXPECT_EQ(vorn_size(mphf), c.keys);
        if (c.keys == 1) {
            EXPECT_EQ(vorn_search(mphf, keys[0].data(), static_cast<uint32_t>(keys[0].size())), 0u);
        }
        vorn_destroy(mphf);
    }
}

TEST(ChdRank, OccupiedBinsCountFromZero)
{
    // n = 7, occupied {0, 2, 3, 5}: the empty bins 1, 4, 6 are ranked, and a bin
    // lowered by the empty ones below it gives 0, 1, 2, 3; a key outside the set
    // landing in empty bin 6 gets 6 - 2 = 4, the size.
    compressed_rank empty{};
    const uint32_t empty_bins[] = {1, 4, 6};
    ASSERT_TRUE(compressed_rank_generate(&empty, empty_bins, 3));
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {2, 1}, {3, 2}, {5, 3}, {6, 4}};
    for (auto [bin, index] : cases) EXPECT_EQ(bin - compressed_rank_query(&empty, bin), index) << bin;
    compressed_rank_destroy(&empty);
}

TEST(ChdBuild, RefusalsAndRepeatedKeys)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_chd({}, 0.0, 1, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The number of keys in CHD must be at least 1.\n");

    auto keys = random_keys(30, 5);
    keys.push_back(keys[7]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_chd(keys, 0.0, 1, 1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failure in mapping step\n"), std::string::npos);
}

TEST(ChdStorage, TheInnerFunctionLoadsOnItsOwn)
{
    std::srand(6);
    const auto keys = random_keys(500, 7);
    vorn_mphf *mphf = build_chd(keys, 0.0);
    ASSERT_NE(mphf, nullptr);
    const std::string stored = dump_to_string(mphf);
    // "chd\0", size; nempty, R, R bytes of rank, then a whole CHD_PH file.
    const uint32_t rank_bytes = word_at(stored, 12);
    EXPECT_EQ(word_at(stored, 8), data_of(mphf)->nempty);
    vorn_mphf *inner = load_from_string(stored.substr(16 + rank_bytes));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->algo, VORN_CHD_PH);
    EXPECT_EQ(vorn_size(inner), data_of(mphf)->ph->n);
    for (const auto &key : keys) {
        const auto len = static_cast<uint32_t>(key.size());
        const uint32_t bin = vorn_search(inner, key.data(), len);
        EXPECT_EQ(vorn_search(mphf, key.data(), len), bin - compressed_rank_query(data_of(mphf)->cr.get(), bin));
    }
    vorn_destroy(inner);

    expect_flips_refused(stored, {
        {"nempty disagrees with the rank", 8, data_of(mphf)->nempty + 1},
        {"size disagrees with the occupied bins", 4, 501},
        {"no rank for the empty bins", 12, 0},
    });
    std::string other = stored;
    std::memcpy(&other[16 + rank_bytes], "bdz_ph", 6); // the nested header names another algorithm
    EXPECT_EQ(load_from_string(other), nullptr);
    vorn_destroy(mphf);
}

// A rank over the empty bins that repeats a bin, or ranks bins the inner function
// does not have, would lower a bin below zero: keys of the set would get
// indexes near 2^32. Such a file is refused by the loader, and its packed block
// by the check.
TEST(ChdStorage, EmptyBinsThatAreNoDistinctBinsAreRefused)
{
    std::srand(6);
    const auto keys = random_keys(1000, 7);
    vorn_mphf *mphf = build_chd(keys, 0.0);
    ASSERT_NE(mphf, nullptr);
    const std::string stored = dump_to_string(mphf);
    const uint32_t nempty = data_of(mphf)->nempty, n = data_of(mphf)->ph->n;
    ASSERT_GE(nempty, 2u);
    const uint32_t rank_bytes = word_at(stored, 12);
    const std::string packed = [&] {
        std::string block(vorn_packed_size(mphf), '\0');
        vorn_pack(mphf, block.data());
        return block;
    }();
    const auto with_rank = [&](const std::vector<uint32_t> &bins, std::string *file, std::string *block) {
        compressed_rank rank{};
        ASSERT_TRUE(compressed_rank_generate(&rank, bins.data(), static_cast<uint32_t>(bins.size())));
        const std::string image = dump_bytes(compressed_rank_dump, static_cast<const compressed_rank *>(&rank));
        compressed_rank_destroy(&rank);
        std::string length(4, '\0');
        put_word(length, 0, static_cast<uint32_t>(image.size()));
        *file = stored.substr(0, 12) + length + image + stored.substr(16 + rank_bytes);
        // The packed block: tag, nempty, R', the rank, then the inner block.
        *block = packed.substr(0, 8) + length + image + packed.substr(12 + rank_bytes);
    };
    struct rank_case {
        const char *what;
        std::vector<uint32_t> bins;
        bool refused;
    };
    std::vector<uint32_t> zeros(nempty, 0), beyond(nempty), real(nempty);
    for (uint32_t i = 0; i < nempty; ++i) beyond[i] = n + i;
    {
        // The built function's own empty bins, read back by rank.
        uint32_t found = 0;
        for (uint32_t bin = 0; bin < n && found < nempty; ++bin)
            if (compressed_rank_query(data_of(mphf)->cr.get(), bin + 1) > found) real[found++] = bin;
        ASSERT_EQ(found, nempty);
    }
    std::vector<uint32_t> last_at_n = real, repeated = real;
    last_at_n.back() = n;
    repeated[1] = repeated[0];
    const rank_case cases[] = {
        {"the function's own empty bins", real, false},
        {"bin 0 repeated", zeros, true},
        {"bins n, n + 1, ...", beyond, true},
        {"the last bin at n", last_at_n, true},
        {"one bin twice", repeated, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file, block;
        with_rank(c.bins, &file, &block);
        vorn_mphf *loaded = load_from_string(file);
        EXPECT_EQ(loaded == nullptr, c.refused);
        EXPECT_EQ(vorn_packed_check(block.data(), block.size()), c.refused ? 0 : 1);
        if (loaded) {
            for (const auto &key : keys) ASSERT_LT(search(loaded, key), keys.size()) << key;
            vorn_destroy(loaded);
        }
    }
    vorn_destroy(mphf);
}

TEST(ChdPrograms, TPerfectBuildAndQuery)
{
    temp_dir dir;
    const std::string keys = dir.path("keys.txt"), mph = dir.path("keys.mph");
    write_lines(keys, random_keys(2000, 8));
    const run_result built = run_program(HASHGEN_PATH, {"-g", "-a", "chd", "-t", "4", "-s", "2", "-m", mph, keys});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(run_program(HASHGEN_PATH, {"-t", "4", "-m", mph, keys}).status, 0);
    // Queried as a 1-perfect function, shared indexes show up as duplicates.
    const run_result strict = run_program(HASHGEN_PATH, {"-m", mph, keys});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("Duplicated or unknown key"), std::string::npos);
}

} // namespace
