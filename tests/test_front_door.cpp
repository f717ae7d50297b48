#include "test_support.h"
#include "vorn.h"
#include "common/vorn_assert.h"
#include "records/vorn_structs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "front_door/key_spool.h"

using namespace vorn;

namespace {

TEST(Names, EachAlgorithmAtItsValue)
{
    const std::pair<VORN_ALGO, const char *> names[] = {
        {VORN_BMZ, "bmz"}, {VORN_BMZ8, "bmz8"}, {VORN_CHM, "chm"},       {VORN_BRZ, "brz"},    {VORN_FCH, "fch"},
        {VORN_BDZ, "bdz"}, {VORN_BDZ_PH, "bdz_ph"}, {VORN_CHD_PH, "chd_ph"}, {VORN_CHD, "chd"},
    };
    for (const auto &[algo, name] : names) EXPECT_STREQ(vorn_names[algo], name);
    EXPECT_STREQ(vorn_hash_names[VORN_HASH_JENKINS], "jenkins");
    EXPECT_STREQ(vorn_hash_names[VORN_HASH_XXH3], "xxh3");
    EXPECT_EQ(vorn_hash_names[VORN_HASH_COUNT], nullptr); // the list end names no hash
}

TEST(Settings, NewRecordDefaults)
{
    vorn_io_adapter source{};
    vorn_config *config = __config_new(&source);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->algo, VORN_BMZ);
    EXPECT_EQ(config->key_source, &source);
    EXPECT_EQ(config->verbosity, 0u);
    EXPECT_EQ(config->c, 0.0);
    EXPECT_EQ(config->algo_data, nullptr);
    __config_destroy(config);
}

TEST(Settings, ChoosingTwiceReplacesTheAlgorithmSettings)
{
    // Runs under the leak checker: the first choice's record must not be lost.
    vorn_io_adapter source{};
    vorn_config *config = vorn_config_new(&source);
    vorn_config_set_algo(config, VORN_BDZ_PH);
    EXPECT_NE(config->algo_data, nullptr);
    vorn_config_set_algo(config, VORN_BDZ_PH);
    EXPECT_NE(config->algo_data, nullptr);
    vorn_config_set_verbosity(config, 3);
    vorn_config_set_graphsize(config, 1.5);
    EXPECT_EQ(config->verbosity, 3u);
    EXPECT_EQ(config->c, 1.5);
    // Setters of other algorithms do nothing here.
    vorn_config_set_b(config, 5);
    vorn_config_set_keys_per_bin(config, 2);
    vorn_config_set_tmp_dir(config, "/tmp");
    vorn_config_set_mphf_fd(config, nullptr);
    vorn_config_set_memory_availability(config, 10);
    vorn_config_set_threads(config, 4);
    vorn_config_destroy(config);
}

// Every algorithm of the enumeration is offered; a block tagged with a value
// outside it has no index to give.
TEST(FrontDoor, BlocksOfNoAlgorithmEvaluateToNoIndex)
{
    // A block whose tag is no algorithm evaluates to no index.
    const uint32_t bogus[4] = {VORN_COUNT, 0, 0, 0};
    EXPECT_EQ(vorn_search_packed(bogus, "k", 1), UINT32_MAX);
    const char *batch[2] = {"k", "key"};
    const uint32_t lengths[2] = {1, 3};
    uint32_t out[2] = {0, 0};
    vorn_search_packed_batch(bogus, batch, lengths, 2, out);
    EXPECT_EQ(out[0], UINT32_MAX);
    EXPECT_EQ(out[1], UINT32_MAX);
}

// Questions about no function or no algorithm have answers that say so, never a
// figure that could be taken for a real one.
TEST(FrontDoor, NothingToAskAboutGivesNoAnswer)
{
    const uint32_t bogus[4] = {VORN_COUNT, 0, 0, 0};
    EXPECT_EQ(vorn_packed_range(bogus), 0u);
    EXPECT_EQ(vorn_packed_range(nullptr), 0u);
    EXPECT_EQ(vorn_algorithm(nullptr), VORN_COUNT);
    vorn_algo_facts facts{1, 1, 1, 1};
    for (int algo : {-1, static_cast<int>(VORN_COUNT), 1000}) {
        EXPECT_EQ(vorn_algo_facts_of(algo, &facts), 0) << algo;
        EXPECT_EQ(facts.minimal + facts.order_preserving + facts.foreign + facts.max_keys, 0u) << algo;
        EXPECT_EQ(vorn_minimal(algo), 0) << algo;
    }
    EXPECT_EQ(vorn_algo_facts_of(VORN_BDZ, nullptr), 0);
}

// The facts a caller sizes tables by: only the two non-minimal algorithms leave
// gaps in the range, and only CHM keeps the order of the keys.
TEST(FrontDoor, FactsOfEachAlgorithm)
{
    for (int algo = 0; algo < VORN_COUNT; ++algo) {
        vorn_algo_facts facts{};
        ASSERT_EQ(vorn_algo_facts_of(algo, &facts), 1) << algo;
        EXPECT_EQ(vorn_minimal(algo), facts.minimal) << algo;
        EXPECT_EQ(facts.minimal, algo != VORN_BDZ_PH && algo != VORN_CHD_PH) << vorn_names[algo];
        EXPECT_EQ(facts.order_preserving, algo == VORN_CHM) << vorn_names[algo];
    }
}

std::string header_of(const vorn_mphf &mphf)
{
    char *buffer = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&buffer, &length);
    __vorn_dump(&mphf, stream);
    std::fclose(stream);
    std::string bytes(buffer, length);
    std::free(buffer);
    return bytes;
}

TEST(CommonHeader, WritesNameNulAndSize)
{
    vorn_mphf mphf{};
    mphf.algo = VORN_BDZ_PH;
    mphf.size = 10;
    EXPECT_EQ(header_of(mphf), std::string("bdz_ph\0\x0a\0\0\0", 11));
}

// Reads a header from bytes; returns the record (or null) and the next byte of the stream.
std::pair<vorn_mphf *, int> read_header(const std::string &bytes)
{
    FILE *stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    vorn_mphf *mphf = __vorn_load(stream);
    int next = std::fgetc(stream);
    std::fclose(stream);
    return {mphf, next};
}

TEST(CommonHeader, Reading)
{
    struct header_case {
        const char *name;
        std::string bytes;
        bool loads;
    };
    const std::string size7("\x07\0\0\0", 4);
    const header_case cases[] = {
        {"empty stream", "", false},
        {"first byte NUL", std::string("\0", 1) + size7, false},
        {"name without NUL", "bdz_ph", false},
        {"name off by one character", std::string("bdz_pg\0", 7) + size7, false},
        {"name longer than the buffer", std::string(9000, 'a') + '\0' + size7, false},
        {"stream ends inside size", std::string("bdz_ph\0\x07\0", 9), false},
        {"exact name", std::string("bdz_ph\0", 7) + size7 + "B", true},
        {"name of an algorithm without a unit", std::string("chm\0", 4) + size7 + "B", true},
    };
    for (const auto &c : cases) {
        auto [mphf, next] = read_header(c.bytes);
        EXPECT_EQ(mphf != nullptr, c.loads) << c.name;
        if (mphf) {
            EXPECT_EQ(mphf->size, 7u) << c.name;
            EXPECT_EQ(mphf->algo_data, nullptr);
            EXPECT_EQ(next, 'B') << c.name; // positioned at the body
        }
        std::free(mphf);
    }
}

// ---- Key sources ----

std::vector<std::string> read_all(vorn_io_adapter *source)
{
    std::vector<std::string> keys;
    source->restart(source->user_data);
    for (uint32_t i = 0; i < source->key_count; ++i) {
        char *key = nullptr;
        uint32_t keylen = 0;
        source->read_key(source->user_data, &key, &keylen);
        keys.emplace_back(key, keylen);
        source->release_key(source->user_data, key, keylen);
    }
    return keys;
}

TEST(KeySources, LinesOfAFile)
{
    struct file_case {
        const char *name;
        std::string content;
        std::vector<std::string> keys;
    };
    const std::string long_line(100000, 'x');
    const file_case cases[] = {
        {"empty file", "", {}},
        {"one line", "abc\n", {"abc"}},
        {"last line without line feed", "abc\ndef", {"abc", "def"}},
        {"empty lines are keys", "\n\nz\n", {"", "", "z"}},
        {"a very long line", "a\n" + long_line + "\nb\n", {"a", long_line, "b"}},
        {"embedded NUL", std::string("a\0b\nc\n", 6), {std::string("a\0b", 3), "c"}},
    };
    temp_dir dir;
    for (const auto &c : cases) {
        write_file(dir.path("keys"), c.content);
        FILE *fd = std::fopen(dir.path("keys").c_str(), "r");
        vorn_io_adapter *source = vorn_io_nlfile_adapter(fd);
        ASSERT_NE(source, nullptr) << c.name;
        EXPECT_EQ(source->key_count, c.keys.size()) << c.name;
        EXPECT_EQ(read_all(source), c.keys) << c.name;
        EXPECT_EQ(read_all(source), c.keys) << c.name << " (second pass)";
        vorn_io_nlfile_adapter_destroy(source);
        std::fclose(fd);
    }
}

// A pipe can be read only once; the source keeps its keys aside, in memory or,
// beyond the budget, in an unnamed temporary file, and reads them as often as a
// build needs.
TEST(KeySources, LinesFromAPipe)
{
    std::string content;
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i) {
        keys.push_back("key" + std::to_string(i));
        content += keys.back() + "\n";
    }
    for (size_t budget : {spool_memory_budget, size_t{1000}}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::thread writer([&] {
            const char *at = content.data();
            for (size_t left = content.size(); left > 0;) {
                const ssize_t put = write(ends[1], at, left);
                ASSERT_GT(put, 0);
                at += put;
                left -= static_cast<size_t>(put);
            }
            close(ends[1]);
        });
        FILE *fd = fdopen(ends[0], "r");
        ASSERT_FALSE(stream_can_rewind(fd));
        spooled_stream spool;
        ASSERT_TRUE(spool.take(fd, budget)) << budget;
        writer.join();
        std::fclose(fd);
        vorn_io_adapter *source = vorn_io_nlfile_adapter(spool.stream());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->key_count, keys.size());
        EXPECT_EQ(read_all(source), keys) << budget;
        EXPECT_EQ(read_all(source), keys) << budget << " (second pass)";
        vorn_io_nlfile_adapter_destroy(source);
    }
    // An empty pipe is an empty key source, not an error.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    FILE *fd = fdopen(ends[0], "r");
    vorn_io_adapter *source = vorn_io_nlfile_adapter(fd);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->key_count, 0u);
    vorn_io_nlfile_adapter_destroy(source);
    std::fclose(fd);
}

// The lines of a stream are followed chunk by chunk: reading stops after the
// wanted lines, and a line longer than allowed is found by its number, whatever
// the chunk boundaries.
TEST(KeySources, LineCounterStopsAtTheWantedLinesAndAtALongLine)
{
    struct line_case {
        const char *what;
        std::string content;
        uint32_t wanted;
        uint64_t max_line;
        size_t taken; // bytes that belong to the wanted lines
        uint32_t lines;
        uint64_t long_line; // 0: none
    };
    const line_case cases[] = {
        {"all lines", "ab\ncd\ne", UINT32_MAX, 10, 7, 3, 0},
        {"two of three", "ab\ncd\ne", 2, 10, 6, 2, 0},
        {"a last line without its line feed", "ab\ncd", 5, 10, 5, 2, 0},
        {"no lines wanted", "ab\n", 0, 10, 0, 0, 0},
        {"empty lines count", "\n\n\n", 2, 0, 2, 2, 0},
        {"exactly as long as allowed", "abcd\nx", UINT32_MAX, 4, 6, 2, 0},
        {"one byte too long", "ab\nabcde\n", UINT32_MAX, 4, 7, 1, 2},
        {"too long without an end", std::string(100, 'z'), UINT32_MAX, 50, 100, 0, 1},
        {"a long line after the wanted ones is not read", "a\n" + std::string(100, 'z'), 1, 50, 2, 1, 0},
    };
    for (const auto &c : cases) {
        for (const size_t chunk : {size_t{1}, size_t{3}, c.content.size() + 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", chunks of " << chunk);
            line_counter counter(c.wanted, c.max_line);
            size_t taken = 0;
            for (size_t at = 0; at < c.content.size() && !counter.done(); at += chunk) {
                const size_t length = std::min(chunk, c.content.size() - at);
                taken += counter.take(c.content.data() + at, length);
            }
            EXPECT_EQ(counter.too_long(), c.long_line != 0);
            if (c.long_line) {
                EXPECT_EQ(counter.long_line(), c.long_line);
            } else {
                EXPECT_EQ(taken, c.taken);
                EXPECT_EQ(counter.lines(), c.lines);
            }
        }
    }
}

// A stream read once is kept aside no further than the wanted lines, and a line
// too long is refused by its number.
TEST(KeySources, SpoolTakesTheWantedLinesOnlyAndRefusesALongLine)
{
    // A memory budget of 4 bytes: the copy goes to a temporary file.
    const auto spooled = [](const std::string &content, uint32_t wanted, uint64_t max_line, std::string *copy) {
        FILE *in = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
        spooled_stream spool;
        const bool taken = spool.take(in, 4, wanted, max_line);
        copy->clear();
        if (taken)
            for (int ch; (ch = std::fgetc(spool.stream())) != EOF;) copy->push_back(static_cast<char>(ch));
        std::fclose(in);
        return taken ? 0 : spool.counter().long_line();
    };
    std::string copy;
    EXPECT_EQ(spooled("one\ntwo\nthree\n", 2, 100, &copy), 0u);
    EXPECT_EQ(copy, "one\ntwo\n");
    EXPECT_EQ(spooled("one\ntwo\nthree\n", UINT32_MAX, 100, &copy), 0u);
    EXPECT_EQ(copy, "one\ntwo\nthree\n");
    EXPECT_EQ(spooled("one\ntwo\nthree\n", UINT32_MAX, 4, &copy), 3u);
}

// A stream counts as rewindable only when it is a regular file: lseek succeeds
// on devices that never give the same bytes twice.
TEST(KeySources, OnlyRegularFilesRewind)
{
    temp_dir dir;
    write_file(dir.path("keys"), "a\n");
    for (const auto &[path, rewinds] : {std::pair<std::string, bool>{dir.path("keys"), true},
                                        {"/dev/zero", false}, {"/dev/null", false}}) {
        FILE *fd = std::fopen(path.c_str(), "r");
        ASSERT_NE(fd, nullptr) << path;
        EXPECT_EQ(stream_can_rewind(fd), rewinds) << path;
        std::fclose(fd);
    }
}

// A dump says it wrote the function only once its bytes have left the stream's
// buffer: to /dev/full, whose writes all fail, every algorithm reports 0.
TEST(FrontDoor, DumpToAFullDeviceFailsForEveryAlgorithm)
{
    const auto keys = random_keys(100, 9);
    for (uint32_t algo = 0; algo < VORN_COUNT; ++algo) {
        SCOPED_TRACE(vorn_names[algo]);
        std::srand(3);
        vorn_mphf *mphf = build_function(keys, static_cast<VORN_ALGO>(algo));
        ASSERT_NE(mphf, nullptr);
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(vorn_dump(mphf, full), 0);
        std::fclose(full);
        vorn_destroy(mphf);
    }
}

// Sets of 1 to 16 keys, random and ones that once failed under every seed of a
// narrow seed range, build with every algorithm under many seeds.
TEST(TinyKeySets, BuildWithEveryAlgorithmUnderManySeeds)
{
    std::vector<std::vector<std::string>> sets;
    for (uint32_t m = 1; m <= 16; ++m) sets.push_back(random_keys(m, m));
    sets.push_back({"w398933", "w358419", "w877025", "w178422", "w596771", "w456767", "w949100", "w242975", "w145792",
                    "w430022", "w591394", "w467720"});
    sets.push_back({"k0", "k16"});
    sets.push_back({"", "a"});
    for (const algorithm_row &row : every_algorithm) {
        const VORN_ALGO algo = row.algo;
        for (const auto &keys : sets) {
            for (unsigned seed = 0; seed < 40; ++seed) {
                std::srand(seed);
                vorn_mphf *mphf = build_function(keys, algo);
                ASSERT_NE(mphf, nullptr) << vorn_names[algo] << ", " << keys.size() << " keys, seed " << seed;
                std::vector<bool> taken(vorn_size(mphf));
                for (const auto &key : keys) {
                    const uint32_t h = vorn_search(mphf, key.data(), static_cast<uint32_t>(key.size()));
                    ASSERT_LT(h, taken.size()) << vorn_names[algo];
                    EXPECT_FALSE(taken[h]) << vorn_names[algo] << ", " << keys.size() << " keys, seed " << seed;
                    taken[h] = true;
                }
                vorn_destroy(mphf);
            }
        }
    }
}

TEST(KeySources, FirstLinesOfAFile)
{
    temp_dir dir;
    write_file(dir.path("keys"), "a\nb\nc\nd");
    FILE *fd = std::fopen(dir.path("keys").c_str(), "r");
    struct limit_case {
        uint32_t n;
        std::vector<std::string> keys;
    };
    const limit_case cases[] = {{0, {}}, {3, {"a", "b", "c"}}, {4, {"a", "b", "c", "d"}}, {10, {"a", "b", "c", "d"}}};
    for (const auto &c : cases) {
        vorn_io_adapter *source = vorn_io_nlnkfile_adapter(fd, c.n);
        ASSERT_NE(source, nullptr);
        // More keys than lines: the source holds the lines there are.
        EXPECT_EQ(source->key_count, c.keys.size()) << c.n;
        EXPECT_EQ(read_all(source), c.keys) << c.n;
        char *key = nullptr;
        uint32_t keylen = 7;
        EXPECT_EQ(source->read_key(source->user_data, &key, &keylen), -1);
        EXPECT_EQ(key, nullptr);
        vorn_io_nlfile_adapter_destroy(source);
    }
    std::fclose(fd);
}

TEST(KeySources, UnreadableStreamGivesNoSource)
{
    temp_dir dir;
    FILE *fd = std::fopen(dir.path("").c_str(), "r"); // a directory opens, but cannot be read
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(vorn_io_nlfile_adapter(fd), nullptr);
    std::fclose(fd);
    EXPECT_EQ(vorn_io_nlfile_adapter(nullptr), nullptr);
}

TEST(KeySources, VectorAndRecords)
{
    char a[] = "alpha", b[] = "", c[] = "gamma";
    char *strings[] = {a, b, c};
    vorn_io_adapter *vector = vorn_io_vector_adapter(strings, 3);
    EXPECT_EQ(vector->key_count, 3u);
    EXPECT_EQ(read_all(vector), (std::vector<std::string>{"alpha", "", "gamma"}));
    vorn_io_vector_adapter_destroy(vector);

    struct record {
        uint32_t id;
        char key[6];
        uint16_t pad;
    };
    record records[] = {{1, "k0000", 0}, {2, "k0001", 0}};
    vorn_io_adapter *source = vorn_io_struct_vector_adapter(records, sizeof(record), offsetof(record, key), 5, 2);
    EXPECT_EQ(read_all(source), (std::vector<std::string>{"k0000", "k0001"}));
    vorn_io_struct_vector_adapter_destroy(source);
    // Either destructor frees either kind of source.
    source = vorn_io_struct_vector_adapter(records, sizeof(record), 4, 5, 2);
    vorn_io_vector_adapter_destroy(source);
}

TEST(Assertions, PrintTheConditionAndAbort)
{
    const uint32_t idx = 5;
    struct {
        uint32_t n = 3;
    } seq, *cs = &seq;
    EXPECT_DEATH(vorn_assert(idx < cs->n), "idx < cs->n");
}

} // namespace

// ---- What the registry tells callers, against what builds do ----

namespace {

void set_setting(vorn_config *config, int param, double value)
{
    switch (param) {
    case VORN_PARAM_C: vorn_config_set_graphsize(config, value); break;
    case VORN_PARAM_B: vorn_config_set_b(config, static_cast<uint32_t>(value)); break;
    case VORN_PARAM_KEYS_PER_BIN: vorn_config_set_keys_per_bin(config, static_cast<uint32_t>(value)); break;
    case VORN_PARAM_MEMORY: vorn_config_set_memory_availability(config, static_cast<uint32_t>(value)); break;
    case VORN_PARAM_THREADS: vorn_config_set_threads(config, static_cast<uint32_t>(value)); break;
    default: FAIL() << "no setter for " << param;
    }
}

} // namespace

// A value outside an algorithm's range is replaced (by the default, or the
// nearer end where the algorithm clamps), or tried as given where the algorithm
// has no replacement and names its own reason when it cannot build; the record
// says which, so a caller can tell its user.
TEST(Registry, SettingsRecordWhatABuildUses)
{
    struct setting_case {
        VORN_ALGO algo;
        int param;
        double given;
        int replaced; // vorn_config_setting's answer
        double used;
    };
    const double nan = std::nan("");
    const setting_case cases[] = {
        {VORN_BDZ, VORN_PARAM_B, 99, 1, 7},
        {VORN_BDZ, VORN_PARAM_B, 10, 0, 10},
        {VORN_BDZ, VORN_PARAM_B, 0, 0, 7},
        {VORN_CHD, VORN_PARAM_C, 5, 1, 0.99},
        {VORN_CHD, VORN_PARAM_C, 0.1, 1, 0.5},
        {VORN_CHD, VORN_PARAM_C, -1, 1, 0.99},
        {VORN_CHD_PH, VORN_PARAM_C, nan, 1, 0.5},
        {VORN_CHD_PH, VORN_PARAM_KEYS_PER_BIN, 999, 1, 1},
        {VORN_CHD_PH, VORN_PARAM_B, 15, 1, 4},
        {VORN_BMZ, VORN_PARAM_C, 2.5, 1, 1.15},
        {VORN_BMZ, VORN_PARAM_C, 0.5, 0, 0.5}, // tried: the build names why it fails
        {VORN_BDZ_PH, VORN_PARAM_C, -1, 1, 1.23},
        {VORN_BRZ, VORN_PARAM_C, 5, 1, 3},
        {VORN_BRZ, VORN_PARAM_MEMORY, 5000, 1, 4095},
        {VORN_BRZ, VORN_PARAM_MEMORY, 0, 0, 300},
        {VORN_BRZ, VORN_PARAM_THREADS, 1000, 1, 256},
        {VORN_BRZ, VORN_PARAM_B, 63, 1, 128},
        {VORN_CHM, VORN_PARAM_B, 99, -1, 0},        // not CHM's
        {VORN_BRZ, VORN_PARAM_TMP_DIR, 0, -1, 0},   // no range
        {VORN_BDZ, VORN_PARAM_COUNT, 0, -1, 0},
    };
    vorn_io_adapter source{};
    for (const setting_case &c : cases) {
        vorn_config *config = vorn_config_new(&source);
        vorn_config_set_algo(config, c.algo);
        if (c.param < VORN_PARAM_TMP_DIR) set_setting(config, c.param, c.given);
        double given = -7, used = -7;
        EXPECT_EQ(vorn_config_setting(config, c.param, &given, &used), c.replaced)
            << vorn_names[c.algo] << " " << c.param << " " << c.given;
        if (c.replaced >= 0) {
            EXPECT_TRUE(given == c.given || (std::isnan(given) && std::isnan(c.given))) << given;
            EXPECT_EQ(used, c.used) << vorn_names[c.algo] << " " << c.param << " " << c.given;
            vorn_param_bounds bounds{};
            ASSERT_EQ(vorn_algo_param_bounds(c.algo, c.param, &bounds), 1);
            if (c.given == 0) {
                EXPECT_EQ(used, bounds.default_value);
            }
        } else {
            EXPECT_EQ(used, -7);
        }
        vorn_config_destroy(config);
    }
    EXPECT_EQ(vorn_config_setting(nullptr, VORN_PARAM_C, nullptr, nullptr), -1);
}

// With verbosity the build names what it replaces, before its own lines; the
// function is built with the replacement.
TEST(Registry, VerboseBuildNamesReplacedSettings)
{
    const std::vector<std::string> keys = random_keys(300, 5);
    std::vector<const char *> pointers;
    for (const auto &key : keys) pointers.push_back(key.c_str());
    vorn_io_adapter *source = vorn_io_vector_adapter(const_cast<char **>(pointers.data()), 300);
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, VORN_BDZ);
    vorn_config_set_b(config, 99);
    vorn_config_set_verbosity(config, 1);
    testing::internal::CaptureStderr();
    vorn_mphf *mphf = vorn_new(config);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(mphf, nullptr);
    EXPECT_EQ(err.rfind("bdz builds with b = 7 instead of 99 (accepted: 3..10)\n", 0), 0u) << err;
    // Choosing the algorithm again starts its settings afresh: nothing is replaced.
    vorn_config_set_algo(config, VORN_BDZ);
    EXPECT_EQ(vorn_config_setting(config, VORN_PARAM_B, nullptr, nullptr), 0);
    vorn_destroy(mphf);
    vorn_config_destroy(config);
    vorn_io_vector_adapter_destroy(source);
}

// Names and values agree both ways, and every algorithm answers for every setting.
TEST(Registry, NamesAndBoundsForEveryAlgorithm)
{
    for (int algo = 0; algo < VORN_COUNT; ++algo) {
        ASSERT_NE(vorn_names[algo], nullptr);
        EXPECT_EQ(vorn_algo_by_name(vorn_names[algo]), algo);
        for (int param = 0; param < VORN_PARAM_COUNT; ++param) {
            vorn_param_bounds bounds{};
            ASSERT_EQ(vorn_algo_param_bounds(algo, param, &bounds), 1);
            if (bounds.used && param != VORN_PARAM_TMP_DIR) {
                EXPECT_LE(bounds.lower, bounds.default_value) << vorn_names[algo] << " " << param;
                EXPECT_LE(bounds.default_value, bounds.upper) << vorn_names[algo] << " " << param;
            }
        }
    }
    EXPECT_EQ(vorn_algo_by_name("nosuch"), VORN_COUNT);
    EXPECT_EQ(vorn_algo_by_name(nullptr), VORN_COUNT);
    vorn_param_bounds bounds{};
    EXPECT_EQ(vorn_algo_param_bounds(VORN_COUNT, VORN_PARAM_C, &bounds), 0);
    EXPECT_EQ(vorn_algo_param_bounds(VORN_BDZ, -1, &bounds), 0);
}
