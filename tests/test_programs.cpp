// hashgen and packcheck as users run them: real processes, files, exit statuses.
#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string hashgen = HASHGEN_PATH;
const std::string packcheck = std::string(VORN_TOOLS_DIR) + "/packcheck";

const char *const short_usage_tail =
    " [-v] [-h] [-V] [-k nkeys] [-f hash_function] [-g [-c algorithm_dependent_value][-s seed] ] [-a algorithm] "
    "[-M memory_in_MB] [-b algorithm_dependent_value] [-t keys_per_bin] [-d tmp_dir] [-m file.mph]  keysfile\n";

size_t count_lines(const std::string &text)
{
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    return lines;
}

class Programs : public testing::Test {
protected:
    temp_dir dir;
    std::string keys = dir.path("keys.txt");
    std::string mph = dir.path("keys.txt.mph");
    void SetUp() override { write_lines(keys, random_keys(500, 21)); }
};

TEST_F(Programs, VersionAndUsage)
{
    for (const std::string &program : {hashgen, packcheck}) {
        run_result version = run_program(program, {"-V"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "2.0\n");
    }
    run_result help = run_program(hashgen, {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err.rfind("usage: " + hashgen + " [-v]", 0), 0u);
    EXPECT_NE(help.err.find("[-m file.mph] keysfile\nMinimum perfect hashing tool\n\n"), std::string::npos);
    EXPECT_NE(help.err.find("    \t  * chd_ph\n    \t  * chd\n  -f\t hash function"), std::string::npos);
    EXPECT_NE(help.err.find("    \t range [1,128]. Defaul is 1\n  keysfile\t line separated file with keys\n"),
              std::string::npos);

    run_result none = run_program(hashgen, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "usage: " + hashgen + short_usage_tail);
    run_result two = run_program(hashgen, {"a", "b"});
    EXPECT_EQ(two.status, 1);
    run_result unknown = run_program(hashgen, {"-z", keys});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("usage: "), std::string::npos);

    run_result check_help = run_program(packcheck, {"-h"});
    EXPECT_EQ(check_help.status, 0);
    EXPECT_EQ(check_help.err, "usage: " + packcheck +
                                  " [-v] [-h] [-V] [-k nkeys] [-m file.mph] keysfile\nPacked MPHFs testing tool\n\n"
                                  "  -h\t print this help message\n  -V\t print version number and exit\n"
                                  "  -v\t increase verbosity (may be used multiple times)\n  -k\t number of keys\n"
                                  "  -m\t minimum perfect hash function file \n  keysfile\t line separated file with keys\n");
    run_result check_none = run_program(packcheck, {});
    EXPECT_EQ(check_none.status, 1);
    EXPECT_EQ(check_none.err, "usage: " + packcheck + " [-v] [-h] [-V] [-k nkeys] [-m file.mph]  keysfile\n");
}

TEST_F(Programs, BadOptionValues)
{
    struct option_case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const option_case cases[] = {
        {hashgen, {"-c", "1.2x"}, 1, "Invalid c value 1.2x\n"},
        {hashgen, {"-k", "12x"}, 1, "Invalid number of keys 12x\n"},
        {hashgen, {"-M", "m"}, 1, "Invalid memory availability m\n"},
        {hashgen, {"-b", "4 "}, 1, "Parameter b was not found: 4 \n"},
        {hashgen, {"-t", "-"}, 1, "Parameter t was not found: -\n"},
        {hashgen, {"-s", "0x10"}, 1, "Invalid seed 0x10\n"},
        {hashgen, {"-a", "BDZ_PH"}, 255, "Invalid mph algorithm: BDZ_PH. It is not available in version 2.0\n"},
        {hashgen, {"-f", "md5"}, 255, "Invalid hash function: md5\n"},
        {packcheck, {"-k", "1e3"}, 1, "Invalid number of keys 1e3\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(keys);
        run_result r = run_program(c.program, args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Programs, FilesThatCannotBeOpened)
{
    const std::string missing = dir.path("missing.txt");
    run_result no_keys = run_program(hashgen, {"-g", "-a", "bdz_ph", missing});
    EXPECT_EQ(no_keys.status, 255);
    EXPECT_EQ(no_keys.err, "Unable to open file " + missing + ": No such file or directory\n");

    for (const std::string &program : {hashgen, packcheck}) {
        run_result no_function = run_program(program, {keys});
        EXPECT_EQ(no_function.status, 255);
        EXPECT_EQ(no_function.err, "Unable to open input file " + mph + ": No such file or directory\n");
        run_result directory = run_program(program, {dir.path("")});
        EXPECT_EQ(directory.status, 255);
        EXPECT_EQ(directory.err, "Unable to open file " + dir.path("") + ": Is a directory\n");
    }
    run_result no_output = run_program(hashgen, {"-g", "-a", "bdz_ph", "-m", dir.path("no/such/dir.mph"), keys});
    EXPECT_EQ(no_output.status, 255);
    EXPECT_EQ(no_output.err, "Unable to open output file " + dir.path("no/such/dir.mph") + ": No such file or directory\n");
}

// With no algorithm named, hashgen builds with CHM, which keeps the key order:
// the key on line i (from 0) gets index i.
TEST_F(Programs, DefaultAlgorithmPreservesTheKeyOrder)
{
    run_result build = run_program(hashgen, {"-g", "-s", "3", keys});
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.err, "");
    run_result verbose = run_program(hashgen, {"-v", keys});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const auto lines = read_lines(keys);
    std::string expected;
    for (size_t i = 0; i < lines.size(); ++i) expected += lines[i] + " -> " + std::to_string(i) + "\n";
    EXPECT_EQ(verbose.out, expected);
    EXPECT_EQ(run_program(packcheck, {keys}).status, 0);
}

TEST_F(Programs, GenerateThenQuery)
{
    run_result build = run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "7", keys});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(build.err, "");
    for (const std::string &program : {hashgen, packcheck}) {
        run_result query = run_program(program, {keys});
        EXPECT_EQ(query.status, 0);
        EXPECT_EQ(query.out, "");
        EXPECT_EQ(query.err, "");
        run_result verbose = run_program(program, {"-v", keys});
        EXPECT_EQ(verbose.status, 0);
        EXPECT_EQ(count_lines(verbose.out), 500u);
        const std::string first_key = read_lines(keys)[0];
        EXPECT_EQ(verbose.out.rfind(first_key + " -> ", 0), 0u);
        run_result three = run_program(program, {"-v", "-k", "3", keys});
        EXPECT_EQ(count_lines(three.out), 3u);
    }
    // The same seed writes the same bytes.
    const std::string first = read_file(mph);
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "7", keys}).status, 0);
    EXPECT_EQ(read_file(mph), first);
}

// --packed writes the packed block of the same function -g writes, which a
// mapped function evaluates alike.
TEST_F(Programs, GeneratePackedThenMap)
{
    const std::string packed = dir.path("keys.packed");
    for (const char *algorithm : {"chm", "bdz", "chd"}) {
        SCOPED_TRACE(algorithm);
        run_result build = run_program(hashgen, {"-g", "--packed", "-a", algorithm, "-s", "5", "-m", packed, keys});
        EXPECT_EQ(build.status, 0);
        EXPECT_EQ(build.err, "");
        ASSERT_EQ(run_program(hashgen, {"-g", "-a", algorithm, "-s", "5", keys}).status, 0);
        const vorn::function stored = vorn::function::load(mph);
        const std::vector<char> block = stored.pack();
        EXPECT_EQ(read_file(packed), std::string(block.begin(), block.end()));
        const vorn::mapped_function mapped = vorn::mapped_function::open(packed);
        for (const auto &key : read_lines(keys)) EXPECT_EQ(mapped(key), stored(key));
    }
}

TEST_F(Programs, RepeatedAndSurplusKeys)
{
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "3", keys}).status, 0);
    std::vector<std::string> lines = read_lines(keys);
    const std::string repeated = lines[17];
    lines.push_back(repeated);
    const std::string twice = dir.path("twice.txt");
    write_lines(twice, lines);

    run_result query = run_program(hashgen, {"-v", "-m", mph, twice});
    EXPECT_EQ(query.status, 1);
    const std::string bin = query.out.substr(query.out.rfind(" -> ") + 4, std::string::npos);
    EXPECT_EQ(query.err, "More than 1 keys were mapped to bin " + bin.substr(0, bin.size() - 1) +
                             "\nDuplicated or unknown key " + repeated + " in the input\n");
    EXPECT_EQ(count_lines(query.out), 501u); // every key processed

    run_result two_per_bin = run_program(hashgen, {"-t", "2", "-m", mph, twice});
    EXPECT_EQ(two_per_bin.status, 0);
    run_result zero_per_bin = run_program(hashgen, {"-t", "0", "-m", mph, keys});
    EXPECT_EQ(zero_per_bin.status, 1);
    EXPECT_EQ(count_lines(zero_per_bin.err), 1000u); // two lines for each of the 500 keys

    run_result check = run_program(packcheck, {"-m", mph, twice});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "Duplicated or unknown key " + repeated + " in the input\n");

    // A key file with a repeated key cannot be built.
    run_result build = run_program(hashgen, {"-g", "-a", "bdz_ph", "-m", dir.path("dup.mph"), twice});
    EXPECT_EQ(build.status, 255);
    EXPECT_EQ(build.err, "Unable to create minimum perfect hashing function\n");
}

TEST_F(Programs, DamagedFunctionFiles)
{
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "5", keys}).status, 0);
    const std::string good = read_file(mph);
    struct damage_case {
        const char *name;
        std::string bytes;
    };
    const damage_case cases[] = {
        {"empty", ""},
        {"cut after the name", good.substr(0, 7)},
        {"cut in the body", good.substr(0, good.size() / 2)},
        {"unknown name", "xyz" + good.substr(6)},
        {"another algorithm's name", std::string("chd_ph") + good.substr(6)},
    };
    for (const auto &c : cases) {
        write_file(mph, c.bytes);
        for (const std::string &program : {hashgen, packcheck}) {
            run_result r = run_program(program, {keys});
            EXPECT_EQ(r.status, 255) << c.name;
            EXPECT_EQ(r.err, "Unable to parser input file " + mph + "\n") << c.name;
        }
    }
}

TEST(Golden, StoredBytesNeverChange)
{
    // A function built from fixed keys with a fixed seed; any change of the stored
    // bytes breaks every file written before it.
    temp_dir dir;
    const std::string keys = std::string(VORN_SOURCE_DIR) + "/tests/golden/keys.txt";
    const std::string out = dir.path("bdz_ph.mph");
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "1", "-m", out, keys}).status, 0);
    EXPECT_EQ(read_file(out), read_file(std::string(VORN_SOURCE_DIR) + "/tests/golden/bdz_ph.mph"));
}

} // namespace
