#include "test_support.h"
#include "vorn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs an example program without arguments in working directory dir, where
// the examples read and write their files.
run_result run_in_dir(const std::string &program, const std::string &dir)
{
    return run_program(std::string(VORN_EXAMPLES_DIR) + "/" + program, {}, dir);
}

TEST(Examples, PrintEveryKeyWithTheIndexOfTheStoredFunction)
{
    struct Case {
        const char *program;
        const char *mphf_file;
        uint32_t key_length; // the records' keys include their NUL
        VORN_ALGO algo;
    };
    const Case cases[] = {{"demo_records", "temp_struct_vector.mph", 11, VORN_BDZ},
                          {"demo_strings", "temp.mph", 10, VORN_BRZ}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        temp_dir dir;
        const run_result r = run_in_dir(c.program, dir.path(""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");

        // The printed indexes must be those of the function the program stored.
        FILE *stored = std::fopen(dir.path(c.mphf_file).c_str(), "rb");
        ASSERT_NE(stored, nullptr);
        vorn_mphf *mphf = vorn_load(stored);
        std::fclose(stored);
        ASSERT_NE(mphf, nullptr);
        EXPECT_EQ(mphf->algo, c.algo);
        // Both hand the file's stream to the build and then dump to it: the file
        // holds the function once, even where the build already wrote it.
        EXPECT_EQ(read_file(dir.path(c.mphf_file)), dump_to_string(mphf));

        const std::regex line_format("key:([a-j]{10}) -- hash:([0-9]+)");
        std::istringstream err(r.err);
        std::set<uint32_t> indexes;
        int count = 0;
        for (std::string line; std::getline(err, line); ++count) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, line_format)) << line;
            const std::string key = m[1];
            EXPECT_EQ(key, std::string(10, static_cast<char>('a' + count))) << "keys in order";
            const auto index = static_cast<uint32_t>(std::stoul(m[2]));
            EXPECT_EQ(index, vorn_search(mphf, key.c_str(), c.key_length));
            EXPECT_LT(index, vorn_size(mphf));
            indexes.insert(index);
        }
        EXPECT_EQ(count, 10);
        EXPECT_EQ(indexes.size(), 10u) << "indexes are distinct";
        // A minimal function gives exactly 0 to 9.
        if (vorn_size(mphf) == 10) {
            EXPECT_EQ(*indexes.rbegin(), 9u);
        }
        vorn_destroy(mphf);
    }
}

TEST(Examples, KeyfileWithoutKeysTxtSaysSoAndFails)
{
    temp_dir dir;
    const run_result r = run_in_dir("demo_keyfile", dir.path(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File \"keys.txt\" not found\n");
}

TEST(Examples, KeyfilePrintsTheIndexOfJjjjjjjjjj)
{
    temp_dir dir;
    write_lines(dir.path("keys.txt"), {"aaaaaaaaaa", "jjjjjjjjjj", "bbbbbbbbbb", "cccccccccc"});
    const run_result r = run_in_dir("demo_keyfile", dir.path(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Id:[0-9]+\n"))) << r.err;
}

} // namespace
