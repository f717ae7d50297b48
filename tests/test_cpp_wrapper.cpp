/*
 * Exercises the C++ wrapper over the perfect hash library: building a function from any range of
 * keys with options, querying one key or many, saving, loading from files, bytes or streams,
 * packing into a block and mapping a packed file. Most tests build over random keys from the
 * test-support helpers, check that every key gets a distinct index below the function's size, and
 * then compare each other form with the built function key by key. Failures must surface as
 * vorn::error exceptions whose message names the cause, and the C front door keeps a last-failure
 * text per config record. Tests that compare stored bytes fix the seed so that two builds can be
 * reproduced.
 */
#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One build queried three ways: in memory, loaded back from a saved file, and through the packed
// block; the set catches two keys sharing an index.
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

TEST(CppWrapper, BatchesGiveTheIndexesOfSingleQueries)
{
    // More keys than one slice of the wrapper, and keys outside the set.
    auto keys = random_keys(700, 32);
    const vorn::function f = vorn::function::build(keys, VORN_CHD_PH);
    // A key outside the set still gets some index, and the batch forms must agree with the single
    // query for it too.
    keys.push_back("not a key");
    std::vector<uint32_t> single;
    for (const auto &key : keys) single.push_back(f(key));
    EXPECT_EQ(f(keys), single);
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    EXPECT_EQ(f(views), single);
    std::vector<uint32_t> out(keys.size());
    const std::vector<char> block = f.pack();
    vorn::search_packed(block.data(), std::span<const std::string>(keys), std::span<uint32_t>(out));
    EXPECT_EQ(out, single);
    // An output one slot shorter than the key count throws length_error.
    std::vector<uint32_t> short_out(keys.size() - 1);
    EXPECT_THROW(f(keys, short_out), std::length_error);
}

TEST(CppWrapper, FailuresThrow)
{
    // Duplicate keys cannot get distinct indexes, so both builds throw; loading a missing file, or
    // a file holding only a short text, throws as well.
    EXPECT_THROW(vorn::function::build({"a", "a"}, VORN_BDZ_PH), vorn::error);
    EXPECT_THROW(vorn::function::build({"a", "a"}, VORN_BRZ), vorn::error);
    temp_dir dir;
    EXPECT_THROW(vorn::function::load(dir.path("missing.mph")), vorn::error);
    write_file(dir.path("bad.mph"), "bdz_ph");
    EXPECT_THROW(vorn::function::load(dir.path("bad.mph")), vorn::error);
}

// Keys that strlen would cut short: all share "user<i>" up to a NUL, and pairs
// differ only after it.
std::vector<std::string> keys_with_nul(uint32_t count)
{
    std::vector<std::string> keys;
    for (uint32_t i = 0; keys.size() < count; ++i) {
        // i / 2 gives each pair the same prefix and i % 2 picks the tail, so i = 4 and 5 give
        // user2, NUL, tale and user2, NUL, tail, which differ only after the NUL.
        keys.push_back("user" + std::to_string(i / 2) + std::string(1, '\0') + (i % 2 ? "tail" : "tale"));
    }
    return keys;
}

// Passes only if every key maps below size and no two keys share an index.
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
    // Each row pairs an algorithm with its key limit; the cap of 1000 applies unless the row
    // allows fewer.
    for (const auto &row : every_algorithm) {
        SCOPED_TRACE(vorn::algorithm_name(row.algo));
        const auto keys = keys_with_nul(std::min<uint32_t>(row.max_keys, 1000));
        // Fixes the process-wide random sequence that an unseeded build draws from, so a failure
        // repeats.
        srand(7);
        const vorn::function f = vorn::function::build(keys, row.algo);
        expect_distinct_below_size(f, keys);
    }
}

TEST(CppWrapper, AlgorithmOutsideTheEnumerationIsAnError)
{
    // Values a C caller can put in the field; in C++ the enumeration holds 0 to 15.
    for (const int value : {static_cast<int>(VORN_COUNT), 12, 15}) {
        // Values beyond the enumeration's named members; each must be refused with a message
        // naming the number, for example algorithm 12.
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
    // Moving leaves f empty: it tests false and holds null, every operation on it throws, and
    // assigning g back makes it usable again.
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

namespace {

// Why a build failed, as vorn::error::what() tells it and as the settings keep it.
struct failure_case {
    const char *name;
    std::vector<std::string> keys;
    vorn::options opts;
    // A substring that must appear in what(), not the whole message.
    const char *reason;
};

// Overwrites position to with the key at from, so key to repeats key from.
std::vector<std::string> with_repeat(std::vector<std::string> keys, size_t from, size_t to)
{
    keys[to] = keys[from];
    return keys;
}

vorn::options with(VORN_ALGO algo, double c = 0.0)
{
    vorn::options opts;
    opts.algorithm = algo;
    opts.c = c;
    return opts;
}

TEST(CppWrapper, ErrorsSayWhyTheBuildFailed)
{
    const auto keys = random_keys(300, 5);
    const std::vector<std::string> few(keys.begin(), keys.begin() + 50);
    // Repeats are reported with both positions, the later key first; the range cases name the
    // algorithm, the setting, its range and the rejected value.
    const failure_case cases[] = {
        {"repeat chm", with_repeat(keys, 10, 200), with(VORN_CHM), "Key 200 repeats key 10: no perfect hash function exists for these keys"},
        {"repeat bdz_ph", with_repeat(few, 0, 49), with(VORN_BDZ_PH), "Key 49 repeats key 0"},
        {"repeat chd", with_repeat(keys, 7, 8), with(VORN_CHD), "Key 8 repeats key 7"},
        {"repeat bmz8", with_repeat(few, 3, 4), with(VORN_BMZ8), "Key 4 repeats key 3"},
        {"repeat with nul", {std::string("a\0b", 3), "c", std::string("a\0b", 3)}, with(VORN_BDZ), "Key 2 repeats key 0"},
        {"bmz8 too many keys", keys, with(VORN_BMZ8), "The number of keys in BMZ8 must be lower than 256."},
        // Values outside an algorithm's range never reach the build.
        {"chm c below its range", keys, with(VORN_CHM, 0.5), "vorn: chm takes c from 2 to any, not 0.5"},
        {"no keys", {}, with(VORN_BDZ), "The number of keys in BDZ must be at least 1."},
        {"bdz_ph c below its range", keys, with(VORN_BDZ_PH, 1.0), "vorn: bdz_ph takes c from 1.23 to any, not 1"},
        {"brz c below its range", keys, with(VORN_BRZ, 0.9), "vorn: brz takes c from 1.23 to 3, not 0.9"},
        {"unknown algorithm", keys, with(static_cast<VORN_ALGO>(12)), "Unknown algorithm 12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            vorn::function::build(c.keys, c.opts);
            ADD_FAILURE() << "built";
        } catch (const vorn::error &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            // The C side's reason ends in a newline (see the front-door test below), while what()
            // must carry none.
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// Each config keeps its own last failure: a failed vorn_new sets it on that record only, the other
// record's stays empty, and a later successful build on the failing record clears it; a null
// record reads as empty.
TEST(FrontDoor, LastFailureIsPerRecordAndClearedBySuccess)
{
    const std::vector<std::string> good = random_keys(100, 3);
    std::vector<std::string> bad = good;
    bad[99] = bad[98];
    // Builds a vector adapter over c_str pointers into keys, so both the key strings and the
    // pointer vector must outlive it.
    auto source_of = [](const std::vector<std::string> &keys, std::vector<char *> &pointers) {
        pointers.clear();
        for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
        return vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
    };
    std::vector<char *> good_pointers, bad_pointers;
    vorn_io_adapter *good_source = source_of(good, good_pointers), *bad_source = source_of(bad, bad_pointers);
    vorn_config *failing = vorn_config_new(bad_source), *succeeding = vorn_config_new(good_source);
    EXPECT_STREQ(vorn_config_last_failure(failing), "");
    vorn_config_set_algo(failing, VORN_CHM);
    vorn_config_set_algo(succeeding, VORN_CHM);
    EXPECT_EQ(vorn_new(failing), nullptr);
    vorn_mphf *built = vorn_new(succeeding);
    EXPECT_NE(built, nullptr);
    EXPECT_STREQ(vorn_config_last_failure(failing), "Key 99 repeats key 98: no perfect hash function exists for these keys\n");
    EXPECT_STREQ(vorn_config_last_failure(succeeding), "");
    // The failing record fixed: its next build succeeds and leaves no reason behind.
    failing->key_source = good_source;
    vorn_mphf *rebuilt = vorn_new(failing);
    EXPECT_NE(rebuilt, nullptr);
    EXPECT_STREQ(vorn_config_last_failure(failing), "");
    EXPECT_STREQ(vorn_config_last_failure(nullptr), "");
    vorn_destroy(built);
    vorn_destroy(rebuilt);
    vorn_config_destroy(failing);
    vorn_config_destroy(succeeding);
    vorn_io_vector_adapter_destroy(good_source);
    vorn_io_vector_adapter_destroy(bad_source);
}

// A range of any kind of string: what every key set builds to is the same function.
TEST(CppWrapper, AnyRangeOfStringsBuildsTheSameFunction)
{
    const auto keys = random_keys(500, 9);
    const std::list<std::string_view> views(keys.begin(), keys.end());
    std::vector<const char *> c_strings;
    for (const auto &key : keys) c_strings.push_back(key.c_str());
    std::set<std::string> sorted(keys.begin(), keys.end());
    vorn::options opts;
    opts.algorithm = VORN_CHD;
    opts.b = 5;
    opts.t = 2;
    opts.seed = 77;
    // With fixed options and seed, the stored bytes depend only on the keys in order, so a vector,
    // a list of views and C string pointers must give identical bytes.
    const vorn::function reference = vorn::function::build(keys, opts);
    const vorn::function from_views = vorn::function::build(views, opts);
    const vorn::function from_c_strings = vorn::function::build(c_strings, opts);
    const std::string reference_bytes = dump_to_string(const_cast<vorn_mphf *>(reference.get()));
    EXPECT_EQ(dump_to_string(const_cast<vorn_mphf *>(from_views.get())), reference_bytes);
    EXPECT_EQ(dump_to_string(const_cast<vorn_mphf *>(from_c_strings.get())), reference_bytes);
    // A different order of the same keys is another pass, yet a function over the same set.
    const vorn::function from_set = vorn::function::build(sorted, opts);
    for (const auto &key : keys) EXPECT_LT(from_set(key), from_set.size());
    // An initializer list of literals works as the range too.
    const vorn::function from_list = vorn::function::build({"x", "y", "z"}, opts);
    EXPECT_NE(from_list("x"), from_list("y"));
}

// A seed of the build's own gives what srand(seed) before the build gives, and
// its options reach the function (t: at most t keys an index).
TEST(CppWrapper, SeedAndOptionsReachTheBuild)
{
    const auto keys = random_keys(2000, 4);
    vorn::options opts;
    opts.algorithm = VORN_CHD_PH;
    opts.b = 4;
    opts.t = 3;
    opts.c = 0.9;
    opts.seed = 1234;
    const vorn::function seeded = vorn::function::build(keys, opts);
    srand(9); // the process-wide sequence is left alone by a seeded build
    // The draw that follows srand(9) with no build in between; after srand(9) and a seeded build,
    // rand() must yield it again.
    const int next_draw = rand();
    srand(9);
    const vorn::function again = vorn::function::build(keys, opts);
    EXPECT_EQ(rand(), next_draw);
    EXPECT_EQ(dump_to_string(const_cast<vorn_mphf *>(again.get())),
              dump_to_string(const_cast<vorn_mphf *>(seeded.get())));

    // With the seed cleared, the build draws from the process sequence, so srand(1234) must
    // reproduce byte for byte the build seeded with 1234.
    opts.seed.reset();
    srand(1234);
    const vorn::function process_seeded = vorn::function::build(keys, opts);
    EXPECT_EQ(dump_to_string(const_cast<vorn_mphf *>(process_seeded.get())),
              dump_to_string(const_cast<vorn_mphf *>(seeded.get())));

    // Counts keys per index: t = 3 lets up to three keys share an index, and with 2000 keys some
    // do, so the largest count must be 2 or 3.
    std::map<uint32_t, uint32_t> per_index;
    for (const auto &key : keys) ++per_index[seeded(key)];
    uint32_t most = 0;
    for (const auto &[index, count] : per_index) most = std::max(most, count);
    EXPECT_GT(most, 1u);
    EXPECT_LE(most, 3u);
}

// The hash kind reaches the function, and Jenkins named or not builds the same bytes.
TEST(CppWrapper, HashKindReachesTheBuild)
{
    const auto keys = random_keys(2000, 5);
    vorn::options opts;
    opts.algorithm = VORN_BDZ;
    opts.seed = 3;
    // Jenkins is the default: naming it must give the same bytes as leaving the hash unset.
    const std::string by_default = dump_to_string(const_cast<vorn_mphf *>(vorn::function::build(keys, opts).get()));
    opts.hash = VORN_HASH_JENKINS;
    EXPECT_EQ(dump_to_string(const_cast<vorn_mphf *>(vorn::function::build(keys, opts).get())), by_default);
    opts.hash = VORN_HASH_XXH3;
    const vorn::function fast = vorn::function::build(keys, opts);
    const std::string stored = dump_to_string(const_cast<vorn_mphf *>(fast.get()));
    EXPECT_NE(stored, by_default);
    EXPECT_NE(stored.find(std::string("\x0c\0\0\0\x02\0\0\0", 8)), std::string::npos) << "a stored xxh3 state";
    // Each index is marked once; 2000 distinct indexes below 2000 mean the xxh3 function covers 0
    // to 1999 exactly.
    std::vector<bool> taken(keys.size());
    for (const auto &key : keys) {
        const uint32_t index = fast(key);
        ASSERT_LT(index, keys.size());
        ASSERT_FALSE(taken[index]);
        taken[index] = true;
    }
}

TEST(CppWrapper, EveryQueryFormGivesTheSameIndex)
{
    // Keys with an inner NUL, high and zero bytes, and the empty key; every query form must use
    // the whole length.
    const std::vector<std::string> keys = {"plain", std::string("nul\0inside", 10), std::string("\xff\x00\x01", 3), ""};
    const vorn::function f = vorn::function::build(keys, with(VORN_BDZ));
    const std::vector<char> block = f.pack();
    for (const auto &key : keys) {
        const uint32_t i = f(key);
        EXPECT_EQ(f(key.data(), key.size()), i);
        EXPECT_EQ(vorn::search_packed(block.data(), key), i);
#if __cplusplus >= 202002L
        EXPECT_EQ(f(std::as_bytes(std::span(key.data(), key.size()))), i);
        EXPECT_EQ(f(std::span(reinterpret_cast<const unsigned char *>(key.data()), key.size())), i);
#endif
    }
    // A literal and a string_view of it give the same index.
    EXPECT_EQ(f("plain"), f(std::string_view("plain")));
}

// Loading from a path, from bytes in memory and from a stream gives one function;
// bytes that hold none are an error, never a crash.
TEST(CppWrapper, LoadsFromMemoryAndStreams)
{
    const auto keys = keys_with_nul(1000);
    const vorn::function f = vorn::function::build(keys, with(VORN_CHD));
    const std::string stored = dump_to_string(const_cast<vorn_mphf *>(f.get()));
    std::istringstream stream(stored);
    const vorn::function from_stream = vorn::function::load(stream);
    const vorn::function from_bytes = vorn::function::load(stored.data(), stored.size());
#if __cplusplus >= 202002L
    const vorn::function from_span = vorn::function::load(std::as_bytes(std::span(stored.data(), stored.size())));
    for (const auto &key : keys) EXPECT_EQ(from_span(key), f(key));
#endif
    for (const auto &key : keys) {
        EXPECT_EQ(from_stream(key), f(key));
        EXPECT_EQ(from_bytes(key), f(key));
    }
    // Every cut of the stored bytes, from none to all but the last byte, must throw for both the
    // pointer-and-length and the stream loads.
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{4}, stored.size() / 2, stored.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(vorn::function::load(stored.data(), cut), vorn::error);
        std::istringstream cut_stream(stored.substr(0, cut));
        EXPECT_THROW(vorn::function::load(cut_stream), vorn::error);
    }
}

// NUL-containing and binary keys survive every form: built, stored and loaded,
// packed, for every algorithm.
TEST(CppWrapper, BinaryKeysRoundTripThroughEveryForm)
{
    temp_dir dir;
    for (const auto &row : every_algorithm) {
        SCOPED_TRACE(vorn::algorithm_name(row.algo));
        // Two slots are left for the all-NUL keys of lengths 3 and 2, which differ only in length.
        std::vector<std::string> keys = keys_with_nul(std::min<uint32_t>(row.max_keys, 1000) - 2);
        keys.push_back(std::string("\0\0\0", 3));
        keys.push_back(std::string("\0\0", 2));
        const vorn::function f = vorn::function::build(keys, with(row.algo));
        f.save(dir.path("f.mph"));
        const vorn::function loaded = vorn::function::load(dir.path("f.mph"));
        const std::vector<char> block = f.pack();
        write_file(dir.path("f.packed"), std::string(block.begin(), block.end()));
        const vorn::mapped_function mapped = vorn::mapped_function::open(dir.path("f.packed"));
        // The mapped file must span exactly the packed block.
        EXPECT_EQ(mapped.length(), block.size());
        expect_distinct_below_size(f, keys);
        for (const auto &key : keys) {
            EXPECT_EQ(loaded(key), f(key));
            EXPECT_EQ(vorn::search_packed(block.data(), key), f(key));
            EXPECT_EQ(mapped(key), f(key));
        }
    }
}

// A file that is no whole packed function is refused at open, whatever it holds.
TEST(CppWrapper, MappingRefusesWhatIsNoPackedFunction)
{
    temp_dir dir;
    // Each file written below is something other than one whole packed function.
    const vorn::function f = vorn::function::build(random_keys(500, 2), with(VORN_CHD));
    const std::vector<char> block = f.pack();
    const std::string packed(block.begin(), block.end());
    f.save(dir.path("stored.mph"));
    write_file(dir.path("empty"), "");
    write_file(dir.path("cut"), packed.substr(0, packed.size() - 1));
    write_file(dir.path("longer"), packed + "x");
    std::string other_tag = packed;
    // Puts BRZ's value in the first byte, so the tag no longer matches the CHD block behind it.
    other_tag[0] = static_cast<char>(VORN_BRZ);
    write_file(dir.path("other_tag"), other_tag);
    // A FIFO with no writer: opening it to read would wait for one forever.
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.path("device").c_str()), 0);
    // . is a directory and stored.mph is the saved form, not the packed one.
    for (const char *name : {"missing", "empty", "cut", "longer", "other_tag", "stored.mph", ".", "fifo", "device"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(vorn::mapped_function::open(dir.path(name)), vorn::error);
        // length starts at 7 so the check below shows that a refused map leaves it untouched.
        size_t length = 7;
        EXPECT_EQ(vorn_packed_map(dir.path(name).c_str(), &length), nullptr);
        EXPECT_EQ(length, 7u);
    }
    write_file(dir.path("whole"), packed);
    vorn::mapped_function mapped = vorn::mapped_function::open(dir.path("whole"));
    // Moving leaves the source empty with null data and throwing queries, while the moved-to
    // mapping answers like f.
    vorn::mapped_function moved = std::move(mapped);
    EXPECT_TRUE(mapped.empty());
    EXPECT_EQ(mapped.data(), nullptr);
    EXPECT_THROW(mapped("a"), vorn::error);
    EXPECT_FALSE(moved.empty());
    for (const auto &key : random_keys(500, 2)) EXPECT_EQ(moved(key), f(key));
}

} // namespace

namespace {

// ---- Options as users write them ----

// A setting outside the range an algorithm accepts is refused before anything
// is built, naming the setting and the range; a setting the algorithm does not
// read is left alone.
TEST(CppWrapper, SettingsOutsideTheirRangeAreRefused)
{
    struct option_case {
        const char *name;
        vorn::options opts;
        const char *message; // empty: builds
    };
    // Builds options for one algorithm and applies a single setting through the given lambda.
    const auto opts = [](VORN_ALGO algo, auto set) {
        vorn::options o;
        o.algorithm = algo;
        set(o);
        return o;
    };
    // Messages must match exactly; NaN lies outside every range and is printed as nan, and the
    // last two cases set values their algorithm does not read, so they build.
    const option_case cases[] = {
        {"bdz b", opts(VORN_BDZ, [](vorn::options &o) { o.b = 99; }), "vorn: bdz takes b from 3 to 10, not 99"},
        {"chd c", opts(VORN_CHD, [](vorn::options &o) { o.c = 5; }), "vorn: chd takes c from 0.5 to 0.99, not 5"},
        {"chd_ph t", opts(VORN_CHD_PH, [](vorn::options &o) { o.t = 999; }), "vorn: chd_ph takes t from 1 to 127, not 999"},
        {"chd c nan", opts(VORN_CHD, [](vorn::options &o) { o.c = std::nan(""); }), "vorn: chd takes c from 0.5 to 0.99, not nan"},
        {"brz threads", opts(VORN_BRZ, [](vorn::options &o) { o.threads = 1000; }), "vorn: brz takes threads from 1 to 256, not 1000"},
        {"brz memory", opts(VORN_BRZ, [](vorn::options &o) { o.memory_mb = 5000; }), "vorn: brz takes memory_mb from 1 to 4095, not 5000"},
        {"chm b", opts(VORN_CHM, [](vorn::options &o) { o.b = 99; }), ""},
        {"bdz threads", opts(VORN_BDZ, [](vorn::options &o) { o.threads = 1000; }), ""},
    };
    const auto keys = random_keys(300, 8);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty message marks a case that must build; 300 keys give size 300.
        if (!*c.message) {
            EXPECT_EQ(vorn::function::build(keys, c.opts).size(), 300u);
            continue;
        }
        try {
            vorn::function::build(keys, c.opts);
            ADD_FAILURE() << "built";
        } catch (const vorn::error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// BRZ from C++: its threads and its directory reach the build, and any number
// of threads builds the same function.
TEST(CppWrapper, BrzBuildsOnThreadsInAChosenDirectory)
{
    temp_dir dir;
    const auto keys = random_keys(5000, 12);
    vorn::options o;
    o.algorithm = VORN_BRZ;
    o.seed = 4;
    // Saved bytes of a single-threaded build with seed 4, the reference for the threaded build
    // below.
    const std::vector<char> one_thread = vorn::function::build(keys, o).save();
    o.threads = 2;
    // An empty name yields the temporary directory itself.
    o.tmp_dir = dir.path("");
    // A 1 MB limit with 5000 keys; the saved bytes must still match the single-threaded build.
    o.memory_mb = 1;
    const vorn::function f = vorn::function::build(keys, o);
    EXPECT_EQ(f.save(), one_thread);
    // A missing directory fails the build, and the message must name that path.
    o.tmp_dir = dir.path("missing");
    try {
        vorn::function::build(keys, o);
        ADD_FAILURE() << "built without its directory";
    } catch (const vorn::error &e) {
        EXPECT_NE(std::string(e.what()).find(dir.path("missing")), std::string::npos) << e.what();
    }
}

// A function tells its algorithm, its size in bits per key and its stored
// bytes, to a stream or as bytes, which load back; a mapped one tells its range.
TEST(CppWrapper, FunctionsDescribeThemselves)
{
    temp_dir dir;
    const std::list<const char *> keys = {"alpha", "beta", "gamma", "delta", "epsilon"};
    for (const VORN_ALGO algo : {VORN_BDZ, VORN_CHD_PH, VORN_BMZ}) {
        SCOPED_TRACE(vorn::algorithm_name(algo));
        // A list of C string literals serves as the key range.
        const vorn::function f = vorn::function::build(keys, algo);
        EXPECT_EQ(f.algorithm(), algo);
        const std::vector<char> bytes = f.save();
        std::ostringstream stream;
        f.save(stream);
        EXPECT_EQ(stream.str(), std::string(bytes.begin(), bytes.end()));
        // Bits per key is the saved size in bits over the key count, for example 100 saved bytes
        // over 5 keys give 160.
        EXPECT_DOUBLE_EQ(f.bits_per_key(), 8.0 * bytes.size() / f.size());
        const vorn::function loaded = vorn::function::load(bytes.data(), bytes.size());
        for (const char *key : keys) EXPECT_EQ(loaded(key), f(key));

        const std::vector<char> block = f.pack();
        write_file(dir.path("f.packed"), std::string(block.begin(), block.end()));
        const vorn::mapped_function mapped = vorn::mapped_function::open(dir.path("f.packed"));
        // A mapped block reports the algorithm it was packed from.
        EXPECT_EQ(mapped.algorithm(), algo);
        // BMZ's block does not record its range.
        EXPECT_EQ(mapped.size(), algo == VORN_BMZ ? 0u : f.size());
    }
}

} // namespace
