#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(CppWrapper, BuildSaveLoadPack)
{
    const auto keys = random_keys(1000, 31);
    vorn::function f = vorn::function::build(keys, VORN_BDZ_PH);
    temp_dir dir;
    f.save(dir.path("f.mph"));
    vorn::function g = vorn::function::load(dir.path("f.mph"));
    const std::vector<char> block = f.pack();
    std::set<uint32_t> seen;
    for (const auto &key : keys) {
        const uint32_t i = f(key);
        EXPECT_LT(i, f.size());
        EXPECT_TRUE(seen.insert(i).second);
        EXPECT_EQ(g(key), i);
        EXPECT_EQ(vorn::search_packed(block.data(), key), i);
    }
}

TEST(CppWrapper, FailuresThrow)
{
    EXPECT_THROW(vorn::function::build({"a", "a"}, VORN_BDZ_PH), vorn::error);
    EXPECT_THROW(vorn::function::build({"a"}, VORN_BRZ), vorn::error);
    temp_dir dir;
    EXPECT_THROW(vorn::function::load(dir.path("missing.mph")), vorn::error);
    write_file(dir.path("bad.mph"), "bdz_ph");
    EXPECT_THROW(vorn::function::load(dir.path("bad.mph")), vorn::error);
}

// Every algorithm the front door offers, with the most keys it takes here.
struct algorithm_row {
    VORN_ALGO algo;
    uint32_t keys;
};
const algorithm_row every_algorithm[] = {
    {VORN_BMZ, 1000}, {VORN_BMZ8, 200}, {VORN_CHM, 1000}, {VORN_BDZ, 1000},
    {VORN_BDZ_PH, 1000}, {VORN_CHD_PH, 1000}, {VORN_CHD, 1000},
};

// Keys that strlen would cut short: all share "user<i>" up to a NUL, and pairs
// differ only after it.
std::vector<std::string> keys_with_nul(uint32_t count)
{
    std::vector<std::string> keys;
    for (uint32_t i = 0; keys.size() < count; ++i) {
        keys.push_back("user" + std::to_string(i / 2) + std::string(1, '\0') + (i % 2 ? "tail" : "tale"));
    }
    return keys;
}

void expect_distinct_below_size(const vorn::function &f, const std::vector<std::string> &keys)
{
    std::set<uint32_t> seen;
    for (const auto &key : keys) {
        const uint32_t i = f(key);
        EXPECT_LT(i, f.size());
        EXPECT_TRUE(seen.insert(i).second) << "index " << i << " taken twice";
    }
}

TEST(CppWrapper, KeysWithNulBytesAreWholeKeys)
{
    for (const auto &row : every_algorithm) {
        SCOPED_TRACE(vorn::algorithm_name(row.algo));
        const auto keys = keys_with_nul(row.keys);
        srand(7);
        const vorn::function f = vorn::function::build(keys, row.algo);
        expect_distinct_below_size(f, keys);
    }
}

TEST(CppWrapper, AlgorithmOutsideTheEnumerationIsAnError)
{
    for (const int value : {-1, static_cast<int>(VORN_COUNT), 1000000}) {
        const auto algo = static_cast<VORN_ALGO>(value);
        try {
            vorn::function::build({"a", "b"}, algo);
            ADD_FAILURE() << "built with " << value;
        } catch (const vorn::error &e) {
            EXPECT_NE(std::string(e.what()).find("algorithm " + std::to_string(static_cast<unsigned>(value))),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(CppWrapper, MovedFromFunctionThrowsOnEveryOperation)
{
    vorn::function f = vorn::function::build({"a", "b", "c"}, VORN_BDZ_PH);
    vorn::function g = std::move(f);
    EXPECT_TRUE(f.empty());
    EXPECT_FALSE(static_cast<bool>(f));
    EXPECT_EQ(f.get(), nullptr);
    EXPECT_LT(g("a"), g.size());
    temp_dir dir;
    EXPECT_THROW(f("a"), vorn::error);
    EXPECT_THROW(f.size(), vorn::error);
    EXPECT_THROW(f.pack(), vorn::error);
    EXPECT_THROW(f.save(dir.path("f.mph")), vorn::error);
    f = std::move(g);
    EXPECT_FALSE(f.empty());
    EXPECT_LT(f("b"), f.size());
}

} // namespace
