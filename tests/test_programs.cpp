// hashgen and packcheck as users run them: real processes, files, exit statuses.
#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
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
    // Asked for, the help goes to standard output: every algorithm with the
    // settings it reads and their ranges as the library gives them, and every option.
    run_result help = run_program(hashgen, {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: " + hashgen + " [-v]", 0), 0u);
    EXPECT_NE(help.out.find("[--threads n] [--packed] [-m file.mph] keysfile\nMinimum perfect hashing tool\n\n"),
              std::string::npos);
    for (int algo = 0; algo < VORN_COUNT; ++algo)
        EXPECT_NE(help.out.find(std::string("\t  * ") + vorn_names[algo] + " "), std::string::npos) << vorn_names[algo];
    EXPECT_NE(help.out.find("  * bdz     minimal; -c 1.23..any (default 1.23); -b 3..10 (default 7)\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("--threads 1..256 (default 1); -d\n"), std::string::npos);
    for (const char *option : {"\n  -c\t", "\n  -b\t", "\n  -t\t", "\n  -M\t", "\n  -d\t", "\n  --threads\t",
                               "\n  --packed\t", "\n  -f\t", "\n  -k\t", "\n  -s\t", "\n  -m\t", "\n  -g\t"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    for (const std::string &program : {hashgen, packcheck}) {
        EXPECT_EQ(run_program(program, {"--version"}).out, "2.0\n");
        run_result long_help = run_program(program, {"--help"});
        EXPECT_EQ(long_help.status, 0);
        EXPECT_EQ(long_help.err, run_program(program, {"-h"}).err);
        EXPECT_EQ(long_help.out, run_program(program, {"-h"}).out);
    }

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
                                  " [-v] [-h] [-V] [-k nkeys] [-t keys_per_bin] [-m file.mph] keysfile\n"
                                  "Packed MPHFs testing tool\n\n"
                                  "  -h\t print this help message\n  -V\t print version number and exit\n"
                                  "  -v\t increase verbosity (may be used multiple times)\n  -k\t number of keys\n"
                                  "  -t\t keys allowed per bin, for a function built with hashgen -t (default 1)\n"
                                  "  -m\t minimum perfect hash function file \n  keysfile\t line separated file with keys\n"
                                  "  --packed\t the file holds a packed function (as hashgen -g --packed writes it); a\n"
                                  "    \t packed file is also recognised by its first word, an algorithm\n");
    run_result check_none = run_program(packcheck, {});
    EXPECT_EQ(check_none.status, 1);
    EXPECT_EQ(check_none.err,
              "usage: " + packcheck + " [-v] [-h] [-V] [-k nkeys] [-t keys_per_bin] [-m file.mph]  keysfile\n");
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
        {hashgen, {"-a", "BDZ_PH"}, 255,
         "Invalid mph algorithm: BDZ_PH. It is not available in version 2.0\n"
         "hashgen: valid algorithms: bmz bmz8 chm brz fch bdz bdz_ph chd_ph chd\n"},
        // Numbers are taken whole: no wrap, no sign, nothing infinite.
        {hashgen, {"-k", "4294967297"}, 1, "Invalid number of keys 4294967297\n"},
        {hashgen, {"-k", "-5"}, 1, "Invalid number of keys -5\n"},
        {hashgen, {"-k", "99999999999999999999999"}, 1, "Invalid number of keys 99999999999999999999999\n"},
        {hashgen, {"--threads", "-1"}, 1, "Invalid number of threads -1\n"},
        {hashgen, {"-M", "+5"}, 1, "Invalid memory availability +5\n"},
        {hashgen, {"-s", ""}, 1, "Invalid seed \n"},
        {hashgen, {"-c", "inf"}, 1, "Invalid c value inf\n"},
        {hashgen, {"-c", "-inf"}, 1, "Invalid c value -inf\n"},
        {hashgen, {"-c", "nan"}, 1, "Invalid c value nan\n"},
        {hashgen, {"-c", "1e999"}, 1, "Invalid c value 1e999\n"},
        {hashgen, {"-f", "md5"}, 255, "Invalid hash function: md5\n"},
        {packcheck, {"-k", "1e3"}, 1, "Invalid number of keys 1e3\n"},
        {packcheck, {"-t", "0"}, 1, "Invalid keys per bin 0\n"},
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
// mapped function and hashgen's query mode evaluate alike; packcheck passes the
// stored one. Either hash
// kind goes the whole way.
TEST_F(Programs, GeneratePackedThenMap)
{
    const std::string packed = dir.path("keys.packed");
    struct packed_case {
        const char *algorithm;
        std::vector<std::string> hash;
    };
    const packed_case cases[] = {{"chm", {}}, {"bdz", {}}, {"chd", {}}, {"bdz_ph", {"-f", "xxh3"}},
                                 {"chd_ph", {"-f", "xxh3"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.algorithm);
        std::vector<std::string> options = c.hash;
        options.insert(options.end(), {"-a", c.algorithm, "-s", "5"});
        std::vector<std::string> build_packed = {"-g", "--packed", "-m", packed}, build_stored = {"-g"};
        build_packed.insert(build_packed.end(), options.begin(), options.end());
        build_stored.insert(build_stored.end(), options.begin(), options.end());
        build_packed.push_back(keys);
        build_stored.push_back(keys);
        run_result build = run_program(hashgen, build_packed);
        EXPECT_EQ(build.status, 0);
        EXPECT_EQ(build.err, "");
        ASSERT_EQ(run_program(hashgen, build_stored).status, 0);
        EXPECT_EQ(run_program(packcheck, {keys}).status, 0);
        // hashgen's query mode answers from the packed file what it answers from
        // the stored one.
        const run_result from_packed = run_program(hashgen, {"-v", "-m", packed, keys});
        EXPECT_EQ(from_packed.status, 0);
        EXPECT_EQ(from_packed.out, run_program(hashgen, {"-v", keys}).out);
        const vorn::function stored = vorn::function::load(mph);
        const std::vector<char> block = stored.pack();
        EXPECT_EQ(read_file(packed), std::string(block.begin(), block.end()));
        const vorn::mapped_function mapped = vorn::mapped_function::open(packed);
        for (const auto &key : read_lines(keys)) EXPECT_EQ(mapped(key), stored(key));
    }
}

// A lone -f names the kind of both hashes of the algorithms that draw two, as
// two -f do; -f jenkins alone writes what no -f writes.
TEST_F(Programs, OneHashOptionNamesEveryHash)
{
    struct hash_case {
        std::vector<std::string> lone, spelled_out;
    };
    const hash_case cases[] = {{{"-f", "xxh3"}, {"-f", "xxh3", "-f", "xxh3"}}, {{"-f", "jenkins"}, {}}};
    for (const char *algorithm : {"chm", "bmz", "bmz8", "brz"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(algorithm) + " " + c.lone[1]);
            std::string written[2];
            for (int spelled = 0; spelled < 2; ++spelled) {
                std::vector<std::string> args = spelled ? c.spelled_out : c.lone;
                args.insert(args.end(), {"-g", "-a", algorithm, "-k", "200", "-s", "9", keys});
                ASSERT_EQ(run_program(hashgen, args).status, 0);
                written[spelled] = read_file(mph);
            }
            EXPECT_EQ(written[0], written[1]);
        }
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

    // A key file with a repeated key cannot be built, with any algorithm; the
    // build stops at once and names the key and its lines (counted from 1).
    const std::string named =
        "Unable to create minimum perfect hashing function\nRepeated key " + repeated + " on lines 18 and 501: the keys must be distinct\n";
    for (const algorithm_row &row : every_algorithm) {
        if (row.max_keys < 501) continue; // the file has more keys than BMZ8 takes
        const char *algorithm = vorn_names[row.algo];
        run_result build = run_program(hashgen, {"-g", "-a", algorithm, "-m", dir.path("dup.mph"), twice});
        EXPECT_EQ(build.status, 255) << algorithm;
        EXPECT_EQ(build.err, named) << algorithm;
        run_result verbose = run_program(hashgen, {"-v", "-g", "-a", algorithm, "-m", dir.path("dup.mph"), twice});
        // BRZ finds the repeat among the keys of the bucket that fails.
        const std::string said = std::string(algorithm) == "brz"
                                     ? "The key " + repeated + " appears twice: no perfect hash function exists for these keys\n"
                                     : "Key 500 repeats key 17: no perfect hash function exists for these keys\n";
        EXPECT_NE(verbose.err.find(said), std::string::npos) << algorithm;
        EXPECT_EQ(verbose.err.substr(verbose.err.size() - named.size()), named) << algorithm;
    }
}

TEST_F(Programs, AFailedBuildDestroysNothing)
{
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "3", keys}).status, 0);
    const std::string good = read_file(mph);
    std::vector<std::string> lines = read_lines(keys);
    lines.push_back(lines[0]);
    const std::string twice = dir.path("twice.txt");
    write_lines(twice, lines);

    // The old function stays as it was, and no temporary file is left beside it.
    EXPECT_EQ(run_program(hashgen, {"-g", "-a", "bdz_ph", "-m", mph, twice}).status, 255);
    EXPECT_EQ(read_file(mph), good);
    run_result listing = run_program("/bin/ls", {"-A", dir.path("")});
    EXPECT_EQ(listing.out, "keys.txt\nkeys.txt.mph\ntwice.txt\n");

    // The key file named as the output is refused before anything is written.
    const std::string key_bytes = read_file(keys);
    run_result onto_keys = run_program(hashgen, {"-g", "-a", "bdz_ph", "-m", keys, keys});
    EXPECT_EQ(onto_keys.status, 1);
    EXPECT_EQ(onto_keys.err, "The function file " + keys + " is the key file; give another name with -m\n");
    EXPECT_EQ(read_file(keys), key_bytes);

    // A directory that cannot take the output is reported before the build starts.
    run_result no_dir = run_program(hashgen, {"-v", "-g", "-a", "bdz_ph", "-m", dir.path("no/f.mph"), keys});
    EXPECT_EQ(no_dir.status, 255);
    EXPECT_EQ(no_dir.err, "Unable to open output file " + dir.path("no/f.mph") + ": No such file or directory\n");
}

// Regenerating a function keeps what the user set up: the mode of the old file,
// and a symlink, whose target gets the new function. Nothing is left beside
// either name.
TEST_F(Programs, RegeneratingKeepsTheModeAndTheLink)
{
    const std::string real_dir = dir.path("real"), real = dir.path("real/f.mph");
    ASSERT_EQ(mkdir(real_dir.c_str(), 0700), 0);
    struct output_case {
        const char *what;
        mode_t mode;        // of the old file; 0: no old file
        bool through_link;  // -m names a symlink to real
    };
    const output_case cases[] = {
        {"private file", 0600, false},
        {"group-readable file", 0640, false},
        {"link to a private file", 0600, true},
        {"link to nothing yet", 0, true},
    };
    const mode_t mask = umask(022);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(real.c_str());
        const std::string link = dir.path("link.mph");
        unlink(link.c_str());
        if (c.mode) {
            write_file(real, "old");
            ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        }
        if (c.through_link) {
            ASSERT_EQ(symlink("real/f.mph", link.c_str()), 0);
        }
        run_result build = run_program(hashgen, {"-g", "-a", "bdz_ph", "-s", "3", "-m", c.through_link ? link : real, keys});
        ASSERT_EQ(build.status, 0) << build.err;
        struct stat st;
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode ? c.mode : 0644);
        EXPECT_NE(read_file(real), "old");
        if (c.through_link) {
            ASSERT_EQ(lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_EQ(run_program("/bin/ls", {"-A", real_dir}).out, "f.mph\n");
    }
    umask(mask);
}

// A directory where every user may replace files (world-writable, no sticky
// bit) is worth a warning before a file is written there; with the sticky bit it
// is an ordinary shared directory.
TEST_F(Programs, OutputDirectoryOpenToAllIsWarnedAbout)
{
    const std::string shared = dir.path("shared");
    for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), mode), 0);
        run_result build = run_program(hashgen, {"-g", "-a", "bdz_ph", "-m", shared + "/f.mph", keys});
        EXPECT_EQ(build.status, 0);
        EXPECT_EQ(build.err, mode == 0777 ? "hashgen: warning: every user may replace files in " + shared +
                                                "/ (no sticky bit)\n"
                                          : "");
        std::filesystem::remove_all(shared);
    }
}

// Inputs that never end: a device is refused at once, and a key count stops the
// reading of a pipe (yes gives the same key again and again).
TEST_F(Programs, EndlessInputsEnd)
{
    for (const char *device : {"/dev/zero", "/dev/urandom"}) {
        run_result build = run_program(hashgen, {"-g", "-k", "1000000", "-m", dir.path("x.mph"), device});
        EXPECT_EQ(build.status, 255);
        EXPECT_EQ(build.err, std::string("Unable to open file ") + device +
                                 ": a device is no file of keys; give a file, a pipe or a terminal\n");
    }
    run_result yes = run_program("/bin/sh", {"-c", "yes | " + hashgen + " -g -k 10 -a bdz -m " + dir.path("y.mph") + " -"});
    EXPECT_EQ(yes.status, 255);
    EXPECT_EQ(yes.err, "Unable to create minimum perfect hashing function\n"
                       "Repeated key y on lines 1 and 2: the keys must be distinct\n");
    run_result counted = run_program("/bin/sh", {"-c", "seq 1 1000000000 | " + hashgen + " -g -k 10 -a bdz -m " + dir.path("z.mph") + " -"});
    EXPECT_EQ(counted.status, 0) << counted.err;
}

// Keys are shown by their length, unprintable bytes escaped: a key that starts
// with a NUL byte or holds a tab is still seen.
TEST_F(Programs, KeysInMessagesAreEscaped)
{
    ASSERT_EQ(run_program(hashgen, {"-g", "-s", "3", keys}).status, 0);
    write_file(dir.path("odd.txt"), read_file(keys) + std::string("\0ab\tc\\\n", 7));
    for (const std::string &program : {hashgen, packcheck}) {
        run_result query = run_program(program, {"-m", mph, dir.path("odd.txt")});
        EXPECT_EQ(query.status, 1);
        EXPECT_NE(query.err.find("Duplicated or unknown key \\x00ab\\x09c\\x5C in the input\n"), std::string::npos)
            << query.err;
    }
}

TEST_F(Programs, KeysFromStandardInput)
{
    // Every algorithm reads its keys more than once; a pipe is read once and kept.
    for (const char *algorithm : {"bmz8", "bdz_ph", "chd_ph", "chm", "bmz", "bdz", "chd", "fch", "brz"}) {
        const std::string out = dir.path(std::string(algorithm) + ".mph");
        const std::string source = std::string(algorithm) == "bmz8" ? "head -200 " + keys : "cat " + keys;
        for (const char *name : {"-", "/dev/stdin"}) {
            run_result build = run_program("/bin/sh", {"-c", source + " | " + hashgen + " -g -s 4 -a " + algorithm + " -m " + out + " " + name});
            ASSERT_EQ(build.status, 0) << algorithm << " " << name << ": " << build.err;
            run_result check = run_program("/bin/sh", {"-c", source + " | " + packcheck + " -m " + out + " -"});
            EXPECT_EQ(check.status, 0) << algorithm << ": " << check.err;
        }
    }
    // Without -m there is no file name to derive the output's from.
    for (const std::string &program : {hashgen + " -g", packcheck}) {
        run_result no_output = run_program("/bin/sh", {"-c", "cat " + keys + " | " + program + " -"});
        EXPECT_EQ(no_output.status, 1);
        EXPECT_NE(no_output.err.find("need a function file: give it with -m file.mph\n"), std::string::npos);
    }
}

// What the library says of a setting, as hashgen prints a whole number.
std::string whole_bound(VORN_ALGO algo, VORN_PARAM param, double vorn_param_bounds::*which)
{
    vorn_param_bounds bounds{};
    EXPECT_EQ(vorn_algo_param_bounds(algo, param, &bounds), 1);
    return std::to_string(static_cast<unsigned>(bounds.*which));
}

TEST_F(Programs, ReplacedOptionValuesAreNamed)
{
    struct option_case {
        std::vector<std::string> args;
        std::string note; // empty: nothing said
    };
    // The notes come from the library's own record: a default changed in a unit
    // changes them, with nothing else to edit.
    const auto bdz_b = [](double vorn_param_bounds::*which) { return whole_bound(VORN_BDZ, VORN_PARAM_B, which); };
    const option_case cases[] = {
        {{"-a", "chd_ph", "-t", "128"}, "hashgen: chd_ph builds with t = 1 instead of 128 (accepted: 1..127)\n"},
        {{"-a", "chd_ph", "-t", "999"}, "hashgen: chd_ph builds with t = 1 instead of 999 (accepted: 1..127)\n"},
        {{"-a", "chd_ph", "-b", "15"}, "hashgen: chd_ph builds with b = 4 instead of 15 (accepted: 1..14)\n"},
        {{"-a", "chd_ph", "-c", "5"}, "hashgen: chd_ph builds with c = 0.99 instead of 5\n"},
        {{"-a", "chd", "-c", "5"}, "hashgen: chd builds with c = 0.99 instead of 5\n"},
        {{"-a", "chd_ph", "-c", "0.1"}, "hashgen: chd_ph builds with c = 0.5 instead of 0.1\n"},
        {{"-a", "bdz_ph", "-c", "-1"}, "hashgen: bdz_ph builds with c = 1.23 instead of -1\n"},
        {{"-a", "bdz", "-b", "11"}, "hashgen: bdz builds with b = 7 instead of 11 (accepted: 3..10)\n"},
        {{"-a", "bdz", "-b", "99"},
         "hashgen: bdz builds with b = " + bdz_b(&vorn_param_bounds::default_value) + " instead of 99 (accepted: " +
             bdz_b(&vorn_param_bounds::lower) + ".." + bdz_b(&vorn_param_bounds::upper) + ")\n"},
        {{"-a", "bmz", "-c", "2.5"}, "hashgen: bmz builds with c = 1.15 instead of 2.5\n"},
        {{"-a", "brz", "-M", "5000", "-d", dir.path("")},
         "hashgen: BRZ builds with -M 4095 instead of 5000 (accepted: 1..4095)\n"},
        {{"-a", "brz", "--threads", "1000", "-d", dir.path("")},
         "hashgen: BRZ builds with --threads 256 instead of 1000 (accepted: 1..256)\n"},
        {{"-a", "fch", "-c", "2"},
         "hashgen: warning: fch with c = 2 may search for a very long time and fail on large key sets; c = 3 or "
         "more builds quickly\n"},
        {{"-a", "chd", "-t", "2", "-b", "3", "-c", "0.8"}, ""},
        {{"-a", "chm", "-b", "99", "-t", "9"}, ""}, // options an algorithm does not take are not its to replace
        {{"-a", "chd_ph", "-c", "0.99", "-b", "7"},
         "hashgen: warning: chd_ph with load factor 0.99 and b = 7 may search for a very long time and fail on "
         "large key sets; b = 5 or less, or a lower -c, builds quickly\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-g", "-s", "2", "-m", dir.path("o.mph")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(keys);
        run_result r = run_program(hashgen, args);
        const std::string failure = r.status == 0 ? "" : "Unable to create minimum perfect hashing function\n";
        EXPECT_EQ(r.err.substr(0, c.note.size() + failure.size()), c.note + failure) << c.args[1] << " " << c.args[3];
        // A failed build says why on the next line, and says nothing more.
        if (r.status != 0) {
            EXPECT_EQ(count_lines(r.err), count_lines(c.note) + 2) << r.err;
        } else {
            EXPECT_EQ(r.err, c.note);
        }
    }
    write_file(dir.path("crlf.txt"), "alpha\r\nbeta\r\n");
    run_result crlf = run_program(hashgen, {"-g", "-a", "chm", "-m", dir.path("o.mph"), dir.path("crlf.txt")});
    EXPECT_EQ(crlf.status, 0);
    EXPECT_EQ(crlf.err, "hashgen: warning: " + dir.path("crlf.txt") +
                            " has CRLF line ends; the carriage return is part of every key\n");
}

TEST_F(Programs, VerboseBuildEndsWithASummary)
{
    struct summary_case {
        const char *algorithm;
        const char *kind;
        const char *range;
        const char *t = "1";
    };
    // A function that lets t keys share an index is t-perfect, whatever its range.
    const summary_case cases[] = {{"chm", "minimal perfect", "500"},
                                  {"bdz_ph", "perfect", "615"},
                                  {"chd", "3-perfect", "171", "3"}};
    for (const auto &c : cases) {
        run_result r = run_program(hashgen, {"-v", "-g", "-s", "1", "-a", c.algorithm, "-t", c.t, keys});
        ASSERT_EQ(r.status, 0);
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        const std::string head = std::string("Generated ") + c.kind + " hash function with " + c.algorithm +
                                 ": 500 keys, range " + c.range + ", ";
        EXPECT_EQ(last.rfind(head, 0), 0u) << last;
        EXPECT_NE(last.find(" bits per key, "), std::string::npos) << last;
    }
}

// A packed file is checked as it lies, mapped: recognised by its first word or
// named with --packed, for every algorithm; a packed file that lost its end, or
// a stored file given as packed, is refused.
TEST_F(Programs, PackcheckChecksPackedFiles)
{
    const std::string packed = dir.path("f.packed");
    for (int algo = 0; algo < VORN_COUNT; ++algo) {
        SCOPED_TRACE(vorn_names[algo]);
        vorn_algo_facts facts{};
        vorn_algo_facts_of(algo, &facts);
        const std::string key_file = facts.max_keys < 500 ? dir.path("few.txt") : keys;
        if (facts.max_keys < 500) write_lines(key_file, random_keys(100, 21));
        ASSERT_EQ(run_program(hashgen, {"-g", "--packed", "-s", "3", "-a", vorn_names[algo], "-d", dir.path(""), "-m",
                                        packed, key_file})
                      .status,
                  0);
        for (const std::vector<std::string> &how : {std::vector<std::string>{}, std::vector<std::string>{"--packed"}}) {
            std::vector<std::string> args = how;
            args.insert(args.end(), {"-m", packed, key_file});
            run_result check = run_program(packcheck, args);
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_EQ(check.err, "");
        }
        // Another key set has keys the function does not know, or shares indexes.
        write_lines(dir.path("other.txt"), random_keys(100, 77));
        EXPECT_EQ(run_program(packcheck, {"-m", packed, dir.path("other.txt")}).status, 1);
    }
    const std::string bytes = read_file(packed);
    write_file(packed, bytes.substr(0, bytes.size() - 1));
    run_result cut = run_program(packcheck, {"-m", packed, keys});
    EXPECT_EQ(cut.status, 255);
    EXPECT_EQ(cut.err, "Unable to parser input file " + packed + "\n");
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "bdz", "-m", mph, keys}).status, 0);
    EXPECT_EQ(run_program(packcheck, {"--packed", "-m", mph, keys}).status, 255);
}

TEST_F(Programs, PackcheckTakesKeysPerBin)
{
    ASSERT_EQ(run_program(hashgen, {"-g", "-a", "chd_ph", "-t", "2", "-s", "5", keys}).status, 0);
    EXPECT_EQ(run_program(packcheck, {"-t", "2", keys}).status, 0);
    run_result one = run_program(packcheck, {keys});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("Duplicated or unknown key "), std::string::npos);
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
