// Golden files: functions built by hashgen from the bundled sample keys with fixed
// seeds. The stored file, the packed block and hashgen's -v output of each must
// never change, whatever is reorganised inside the library: files written by
// earlier builds have to keep loading and answering the same.
//
// VORN_WRITE_GOLDEN=1 writes the files anew instead of comparing (only ever for a
// new case, never to make a failing case pass).
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string hashgen = HASHGEN_PATH;
const std::string golden_dir = std::string(VORN_SOURCE_DIR) + "/tests/golden/";
const std::string sample_keys = VORN_SAMPLE_KEYS;

struct golden_case {
    const char *name;
    std::vector<std::string> build_options; // beside -g, -v, -s and -m
    std::vector<std::string> query_options; // options a query of this function needs
};

const std::vector<golden_case> cases = {
    {"bdz_ph_c1.23", {"-a", "bdz_ph", "-c", "1.23", "-s", "1"}, {}},
    {"chd_ph_c0.5_b4", {"-a", "chd_ph", "-c", "0.5", "-b", "4", "-s", "2"}, {}},
    {"chd_ph_c0.5_b5", {"-a", "chd_ph", "-c", "0.5", "-b", "5", "-s", "3"}, {}},
    {"chd_ph_c0.99_b4", {"-a", "chd_ph", "-c", "0.99", "-b", "4", "-s", "4"}, {}},
    {"chd_ph_c0.99_b5", {"-a", "chd_ph", "-c", "0.99", "-b", "5", "-s", "5"}, {}},
    {"chd_ph_c0.99_t2", {"-a", "chd_ph", "-c", "0.99", "-t", "2", "-s", "6"}, {"-t", "2"}},
    // BMZ8 holds at most 255 keys: the first 200. c 1.15 takes the plain critical
    // traversal, 1.05 the heuristic one.
    {"bmz8_c1.15", {"-a", "bmz8", "-c", "1.15", "-k", "200", "-s", "7"}, {"-k", "200"}},
    {"bmz8_c1.05", {"-a", "bmz8", "-c", "1.05", "-k", "200", "-s", "8"}, {"-k", "200"}},
    // Four bytes a vertex: the first 2000 keys keep the files small. CHM is what
    // hashgen builds when no algorithm is named.
    {"chm_c2.09", {"-k", "2000", "-s", "9"}, {"-k", "2000"}},
    {"bmz_c1.15", {"-a", "bmz", "-k", "2000", "-s", "10"}, {"-k", "2000"}},
    {"bmz_c1.0", {"-a", "bmz", "-c", "1.0", "-k", "2000", "-s", "11"}, {"-k", "2000"}},
    {"bdz_b7", {"-a", "bdz", "-k", "2000", "-s", "12"}, {"-k", "2000"}},
    {"bdz_b3", {"-a", "bdz", "-b", "3", "-k", "2000", "-s", "13"}, {"-k", "2000"}},
    {"chd_c0.99", {"-a", "chd", "-k", "2000", "-s", "14"}, {"-k", "2000"}},
    {"chd_t2", {"-a", "chd", "-t", "2", "-c", "0.9", "-k", "2000", "-s", "15"}, {"-k", "2000", "-t", "2"}},
    {"fch_c4.0", {"-a", "fch", "-k", "2000", "-s", "16"}, {"-k", "2000"}},
    // Every sample key in 164 buckets.
    {"brz_b64", {"-a", "brz", "-b", "64", "-s", "16"}, {}},
};

// Names the case in test output instead of its bytes.
void PrintTo(const golden_case &c, std::ostream *out) { *out << c.name; }

bool writing() { return std::getenv("VORN_WRITE_GOLDEN") != nullptr; }

void check_or_write(const std::string &file, const std::string &actual)
{
    if (writing()) {
        write_file(golden_dir + file, actual);
        return;
    }
    EXPECT_TRUE(read_file(golden_dir + file) == actual) << file << " differs from the golden file";
}

std::string packed_bytes(const std::string &stored)
{
    vorn_mphf *mphf = load_from_string(stored);
    if (!mphf) return {};
    std::string block(vorn_packed_size(mphf), '\0');
    vorn_pack(mphf, block.data());
    vorn_destroy(mphf);
    return block;
}

// The algorithm's own lines of a verbose build. hashgen adds progress lines and a
// summary that carry times, so they are checked apart, not kept in the files.
std::string algorithm_lines(const std::string &err)
{
    std::string kept;
    size_t summaries = 0;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at = end == std::string::npos ? err.size() : end + 1;
        if (line.rfind("Progress: ", 0) == 0) continue;
        if (line.rfind("Generated ", 0) == 0) {
            ++summaries;
            continue;
        }
        kept += line;
    }
    EXPECT_EQ(summaries, 1u) << "one summary line ends a verbose build";
    return kept;
}

class GoldenFunction : public ::testing::TestWithParam<golden_case> {};

TEST_P(GoldenFunction, StoredPackedAndToolOutputNeverChange)
{
    const golden_case &c = GetParam();
    temp_dir dir;
    const std::string out = dir.path("f.mph");

    std::vector<std::string> build = {"-g", "-v"};
    build.insert(build.end(), c.build_options.begin(), c.build_options.end());
    build.insert(build.end(), {"-m", out, sample_keys});
    const run_result built = run_program(hashgen, build);
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string stored = read_file(out);
    check_or_write(std::string(c.name) + ".mph", stored);
    check_or_write(std::string(c.name) + ".build.txt", algorithm_lines(built.err));
    check_or_write(std::string(c.name) + ".packed", packed_bytes(stored));

    std::vector<std::string> query = {"-v"};
    query.insert(query.end(), c.query_options.begin(), c.query_options.end());
    query.insert(query.end(), {"-m", out, sample_keys});
    const run_result queried = run_program(hashgen, query);
    ASSERT_EQ(queried.status, 0) << queried.err;
    check_or_write(std::string(c.name) + ".query.txt", queried.out);
}

INSTANTIATE_TEST_SUITE_P(Sample, GoldenFunction, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<golden_case> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

} // namespace

namespace {

// Sharded functions: the stored file, the packed file hashgen writes and the
// query output of a few shards, each shard an ordinary function of its own.
struct sharded_golden_case {
    const char *name;
    std::vector<std::string> build_options; // beside -g, -s and -m
};

const std::vector<sharded_golden_case> sharded_cases = {
    {"sharded_bdz_s4", {"--shards", "4", "-a", "bdz", "-k", "2000", "-s", "17"}},
    {"sharded_chd_ph_s3", {"--shards", "3", "-a", "chd_ph", "-k", "2000", "-s", "18"}},
};

TEST(GoldenShardedFunction, StoredPackedAndQueriesNeverChange)
{
    for (const sharded_golden_case &c : sharded_cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string stored = dir.path("f.mph"), packed = dir.path("f.packed");
        for (const std::string &out : {stored, packed}) {
            std::vector<std::string> build = {"-g"};
            build.insert(build.end(), c.build_options.begin(), c.build_options.end());
            if (out == packed) build.push_back("--packed");
            build.insert(build.end(), {"-m", out, sample_keys});
            const run_result built = run_program(hashgen, build);
            ASSERT_EQ(built.status, 0) << built.err;
        }
        check_or_write(std::string(c.name) + ".mph", read_file(stored));
        check_or_write(std::string(c.name) + ".packed", read_file(packed));
        const run_result queried = run_program(hashgen, {"-v", "-k", "2000", "-m", stored, sample_keys});
        ASSERT_EQ(queried.status, 0) << queried.err;
        check_or_write(std::string(c.name) + ".query.txt", queried.out);
        const run_result from_packed = run_program(hashgen, {"-v", "-k", "2000", "-m", packed, sample_keys});
        EXPECT_EQ(from_packed.out, queried.out);
    }
}

} // namespace
