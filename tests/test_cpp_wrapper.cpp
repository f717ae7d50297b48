#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <set>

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
    EXPECT_THROW(vorn::function::build({"a", "a"}, VORN_BRZ), vorn::error);
    temp_dir dir;
    EXPECT_THROW(vorn::function::load(dir.path("missing.mph")), vorn::error);
    write_file(dir.path("bad.mph"), "bdz_ph");
    EXPECT_THROW(vorn::function::load(dir.path("bad.mph")), vorn::error);
}

} // namespace
