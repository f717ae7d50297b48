// Sharded functions: every algorithm as shards, the same bytes whatever the
// threads and key order, repeated keys named, shards built apart and assembled,
// loaders and the packed check refusing what no build makes, indexes past 2^32,
// and hashgen/packcheck over sharded files as users run them.
#include "front_door/sharded.h"
#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const std::string hashgen = HASHGEN_PATH;
const std::string packcheck = std::string(VORN_TOOLS_DIR) + "/packcheck";

// Lets a sharded_ptr free its function with vorn_sharded_destroy. The results of vorn_sharded_new,
// vorn_sharded_load and vorn_sharded_assemble are all held this way, so a refusal gives a null
// pointer that the tests can compare.
struct sharded_deleter {
    void operator()(vorn_sharded *s) const { vorn_sharded_destroy(s); }
};
using sharded_ptr = std::unique_ptr<vorn_sharded, sharded_deleter>;

// A key source over strings, and a settings record over it, alive together.
class keyed_config {
public:
    // Fills pointers_ and lengths_ before it creates the adapter, and never grows them after that.
    // The adapter receives the data pointers of both vectors, so any later push_back could move
    // them. The pointers point into the caller's strings, so the key vector must outlive this
    // object.
    explicit keyed_config(const std::vector<std::string> &keys, VORN_ALGO algo, uint32_t seed = 5)
    {
        for (const std::string &k : keys) {
            pointers_.push_back(k.data());
            lengths_.push_back(static_cast<uint32_t>(k.size()));
        }
        // The adapter reads the parallel arrays it is given here. Both vectors are complete at
        // this point, so their buffers stay where they are while the adapter is alive.
        source_ = vorn_io_byte_vector_adapter(pointers_.data(), lengths_.data(), static_cast<uint32_t>(keys.size()));
        config_ = vorn_config_new(source_);
        vorn_config_set_algo(config_, algo);
        vorn_config_set_seed(config_, seed);
    }
    // Frees in reverse order of creation: the config first, then the source it was made over.
    ~keyed_config()
    {
        vorn_config_destroy(config_);
        vorn_io_byte_vector_adapter_destroy(source_);
    }
    // The record stays owned by this object. Callers use it only while the keyed_config is in
    // scope, and read failures through it with vorn_config_last_failure.
    vorn_config *get() const { return config_; }

private:
    std::vector<const char *> pointers_;
    std::vector<uint32_t> lengths_;
    vorn_io_adapter *source_ = nullptr;
    vorn_config *config_ = nullptr;
};

// The config is local to this call and is destroyed on return. Tests go on to query, dump and pack
// the returned function after that. A refusal comes back as a null sharded_ptr.
sharded_ptr build(const std::vector<std::string> &keys, VORN_ALGO algo, uint32_t shards, uint32_t threads = 1,
                  uint32_t seed = 5)
{
    keyed_config config(keys, algo, seed);
    return sharded_ptr(vorn_sharded_new(config.get(), shards, threads));
}

// Writes the stored form into memory. It returns an empty string when vorn_sharded_dump reports
// failure, which is why callers check that a reference dump is not empty before comparing other
// dumps against it.
std::string dump(const vorn_sharded *s)
{
    char *bytes = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&bytes, &length);
    const int dumped = vorn_sharded_dump(s, out);
    // The stream must be closed before bytes and length are read. open_memstream updates them only
    // on flush or close.
    std::fclose(out);
    std::string stored(bytes, length);
    std::free(bytes);
    // The buffer is freed in both cases. A failed dump discards whatever part had been written.
    return dumped ? stored : std::string();
}

sharded_ptr load(const std::string &stored)
{
    // fmemopen takes a non-const buffer, hence the cast. The stream is opened for reading only, so
    // the string is never written.
    FILE *in = fmemopen(const_cast<char *>(stored.data()), stored.size(), "rb");
    if (!in) return nullptr; // no stream over no bytes: nothing to load
    // The stream is closed right after loading. The function returned by vorn_sharded_load has to
    // stand on its own, without the FILE.
    sharded_ptr s(vorn_sharded_load(in));
    std::fclose(in);
    return s;
}

// The string is sized by vorn_sharded_packed_size before vorn_sharded_pack fills it. The block
// therefore has exactly the packed length that vorn_packed_check is later given.
std::string pack(const vorn_sharded *s)
{
    std::string block(vorn_sharded_packed_size(s), '\0');
    vorn_sharded_pack(s, block.data());
    return block;
}

uint64_t search(const vorn_sharded *s, const std::string &key)
{
    // The answer is 64-bit because a sharded function's indexes can pass 2^32 (see ShardedPast4G).
    return vorn_sharded_search(s, key.data(), static_cast<uint32_t>(key.size()));
}

// Builds the parallel pointer and length arrays that the batch searches take. The pointers point
// into the given strings, which must stay alive while the arrays are used.
struct key_arrays {
    std::vector<const char *> pointers;
    std::vector<uint32_t> lengths;
    explicit key_arrays(const std::vector<std::string> &keys)
    {
        for (const std::string &k : keys) {
            pointers.push_back(k.data());
            lengths.push_back(static_cast<uint32_t>(k.size()));
        }
    }
};

// Every key below the size, none twice (once per bin up to t for CHD's t-perfect
// functions: not used here), and the batched, packed and reloaded forms agree.
void expect_perfect_everywhere(const vorn_sharded *s, const std::vector<std::string> &keys, bool minimal)
{
    // For a minimal function the size is exactly the key count. The BDZ_PH and CHD_PH variants may
    // give more indexes than keys, so only the upper bound is checked for them.
    const uint64_t size = vorn_sharded_size(s);
    if (minimal) {
        EXPECT_EQ(size, keys.size());
    }
    const std::string block = pack(s);
    // A block produced by vorn_sharded_pack must pass the packed check and carry the sharded mark.
    // A sharded block cannot be told apart from a single function without that mark.
    ASSERT_EQ(vorn_packed_check(block.data(), block.size()), 1);
    ASSERT_EQ(vorn_packed_is_sharded(block.data()), 1);
    EXPECT_EQ(vorn_sharded_packed_range(block.data()), size);
    // UINT32_MAX is the answer of the single-function packed search when given a sharded block.
    EXPECT_EQ(vorn_search_packed(block.data(), keys[0].data(), static_cast<uint32_t>(keys[0].size())), UINT32_MAX)
        << "the 32-bit evaluation has no index to give for a sharded block";
    // Checks a round trip: dumping, loading and dumping again must reproduce the stored bytes
    // exactly, not just the same answers.
    const sharded_ptr reloaded = load(dump(s));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(dump(reloaded.get()), dump(s));

    const key_arrays arrays(keys);
    const auto count = static_cast<uint32_t>(keys.size());
    std::vector<uint64_t> batched(count), packed_batched(count);
    // Fills batched from the in-memory function and packed_batched from the block. Each key's
    // answer from both must equal its single query.
    vorn_sharded_search_batch(s, arrays.pointers.data(), arrays.lengths.data(), count, batched.data());
    vorn_sharded_search_packed_batch(block.data(), arrays.pointers.data(), arrays.lengths.data(), count,
                                     packed_batched.data());
    // Every key must land below the size, and no two keys may share an index. The set catches the
    // first repeated index and names the key.
    std::set<uint64_t> seen;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t h = search(s, keys[i]);
        ASSERT_LT(h, size) << keys[i];
        EXPECT_TRUE(seen.insert(h).second) << keys[i] << " shares index " << h;
        EXPECT_EQ(batched[i], h);
        EXPECT_EQ(packed_batched[i], h);
        EXPECT_EQ(vorn_sharded_search_packed(block.data(), arrays.pointers[i], arrays.lengths[i]), h);
        EXPECT_EQ(search(reloaded.get(), keys[i]), h);
    }
    // Keys of no set land in shards with keys and in empty ones alike (which
    // answer the size): a batch answers them as one query at a time does.
    std::vector<std::string> strangers;
    // These 300 keys are in no set, so only agreement between the forms is checked, not their
    // value. A key that falls in an empty shard is answered with the size.
    for (uint32_t i = 0; i < 300; ++i) strangers.push_back("stranger " + std::to_string(i));
    const key_arrays stranger_arrays(strangers);
    std::vector<uint64_t> stranger_batched(strangers.size()), stranger_packed(strangers.size());
    vorn_sharded_search_batch(s, stranger_arrays.pointers.data(), stranger_arrays.lengths.data(), 300,
                              stranger_batched.data());
    vorn_sharded_search_packed_batch(block.data(), stranger_arrays.pointers.data(), stranger_arrays.lengths.data(),
                                     300, stranger_packed.data());
    for (uint32_t i = 0; i < 300; ++i) {
        EXPECT_EQ(stranger_batched[i], search(s, strangers[i])) << strangers[i];
        EXPECT_EQ(stranger_packed[i], search(s, strangers[i])) << strangers[i];
    }
}

// The _PH variants are perfect but not minimal. Every other algorithm is checked to give exactly
// one index per key.
bool is_minimal(VORN_ALGO algo) { return algo != VORN_BDZ_PH && algo != VORN_CHD_PH; }

TEST(Sharded, EveryAlgorithmBuildsShardsThatJoinIntoOnePerfectFunction)
{
    struct shape {
        uint32_t keys, shards;
    };
    // Shards of every size down to none: more shards than keys leaves some empty.
    const shape shapes[] = {{1, 1}, {3, 16}, {1000, 1}, {1000, 7}, {1500, 64}};
    // Both FCH and BRZ are appended to the shared algorithm table here, so they are covered by
    // sharded builds too.
    std::vector<algorithm_row> rows(std::begin(every_algorithm), std::end(every_algorithm));
    rows.push_back({VORN_FCH, UINT32_MAX});
    rows.push_back({VORN_BRZ, UINT32_MAX});
    for (const algorithm_row &row : rows) {
        for (const shape &sh : shapes) {
            // BMZ8 takes 200 keys a function: its shards stay below that.
            if (row.algo == VORN_BMZ8 && sh.keys / sh.shards > 100) continue;
            SCOPED_TRACE(std::string(vorn_names[row.algo]) + ", " + std::to_string(sh.keys) + " keys in " +
                         std::to_string(sh.shards) + " shards");
            const std::vector<std::string> keys = random_keys(sh.keys, sh.keys + sh.shards);
            // Each build uses two threads. SameBytesWhateverTheThreadsAndTheKeyOrder separately
            // shows that the thread count does not change the bytes.
            const sharded_ptr s = build(keys, row.algo, sh.shards, 2);
            ASSERT_NE(s, nullptr);
            // The requested shard count is kept even when it exceeds the number of keys.
            EXPECT_EQ(vorn_sharded_shard_count(s.get()), sh.shards);
            EXPECT_EQ(vorn_sharded_algo(s.get()), row.algo);
            expect_perfect_everywhere(s.get(), keys, is_minimal(row.algo));
        }
    }
}

TEST(Sharded, SameBytesWhateverTheThreadsAndTheKeyOrder)
{
    std::vector<std::string> keys = random_keys(20000, 3);
    // This reference is 20000 BDZ keys in 16 shards on one thread. The non-empty check guards the
    // comparisons below, because two failed dumps would both be empty and would compare equal.
    const std::string one_thread = dump(build(keys, VORN_BDZ, 16, 1).get());
    ASSERT_FALSE(one_thread.empty());
    // Two and eight threads must produce byte-identical files, so the thread count must not affect
    // the partition or the shard layout.
    for (uint32_t threads : {2u, 8u}) EXPECT_EQ(dump(build(keys, VORN_BDZ, 16, threads).get()), one_thread) << threads;
    // After shuffling, the same bytes are required. The partition must therefore depend on the
    // keys and the seed, not on their positions.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    EXPECT_EQ(dump(build(keys, VORN_BDZ, 16, 8).get()), one_thread) << "shuffled keys";
    // Another seed draws another partition.
    EXPECT_NE(dump(build(keys, VORN_BDZ, 16, 2, 6).get()), one_thread);
}

TEST(Sharded, ThroughTemporaryFilesWithinABudgetTheBytesAreTheSame)
{
    temp_dir dir;
    std::vector<std::string> keys = random_keys(20000, 13);
    keyed_config in_memory(keys, VORN_CHD);
    // The in-memory reference uses partition seed 77, 9 shards and 2 threads. Builds through
    // temporary files must match it byte for byte.
    const sharded_ptr reference(vorn_sharded_new_with_seed(in_memory.get(), 77, 9, 2));
    ASSERT_NE(reference, nullptr);
    for (uint32_t threads : {1u, 3u}) {
        keyed_config spilled(keys, VORN_CHD);
        // Builds through temporary files in the test directory with the same seed and shard count.
        // It runs for one and three threads, and each result must equal the in-memory reference.
        const sharded_ptr s(vorn_sharded_new_within(spilled.get(), 77, 9, threads, 1, dir.path("").c_str()));
        // On a null result, the config's last failure explains the refusal.
        ASSERT_NE(s, nullptr) << vorn_config_last_failure(spilled.get());
        EXPECT_EQ(dump(s.get()), dump(reference.get())) << threads;
    }
    // The repeat named is the first in the source, from the files as from memory.
    keys[15000] = keys[700];
    // Key 9000 is reached before key 15000 in source order, so the reported repeat is 9000 of 800,
    // even though 15000 copies the earlier key 700.
    keys[9000] = keys[800];
    keyed_config repeated(keys, VORN_CHD);
    EXPECT_EQ(vorn_sharded_new_within(repeated.get(), 77, 9, 2, 1, dir.path("").c_str()), nullptr);
    EXPECT_STREQ(vorn_config_last_failure(repeated.get()),
                 "Key 9000 repeats key 800: no perfect hash function exists for these keys\n");
    keyed_config nowhere(keys, VORN_CHD);
    // A missing subdirectory makes temporary file creation fail. The reason includes the directory
    // and the system's error text.
    EXPECT_EQ(vorn_sharded_new_within(nowhere.get(), 77, 9, 2, 1, dir.path("missing").c_str()), nullptr);
    EXPECT_EQ(vorn_config_last_failure(nowhere.get()),
              "Cannot create a temporary file in " + dir.path("missing") + ": No such file or directory\n");

    // More shards than the process may open files: the reason says what to change.
    rlimit limit{};
    // The current limits are kept so that they can be restored after the build under a soft limit
    // of 64 open files.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    keyed_config crowded(keys, VORN_CHD);
    // 200 shards against a soft limit of 64 open files. With one temporary file per shard, this
    // build cannot open them all.
    const bool built = vorn_sharded_new_within(crowded.get(), 77, 200, 1, 1, dir.path("").c_str()) != nullptr;
    // The reason is copied before the limit is restored, and the limit is restored before the
    // expectations run. A failing expectation then does not leave the rest of the tests under 64
    // files.
    const std::string failure = vorn_config_last_failure(crowded.get());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(built);
    EXPECT_EQ(failure, "Cannot create a temporary file in " + dir.path("") +
                           ": Too many open files\nA build within a memory budget keeps one temporary file open per "
                           "shard: allow more open files (ulimit -n) or build fewer shards.\n");
}

TEST(Sharded, ShardOfSplitsKeysEvenlyWithoutDivision)
{
    // There are 64000 keys over 64 shards, about 1000 per shard. The bounds 800..1200 allow a 20%
    // spread each way.
    const std::vector<std::string> keys = random_keys(64000, 9);
    std::vector<uint32_t> per_shard(64, 0);
    for (const std::string &k : keys) {
        // The arguments are partition seed 77, shard count 64, and the key bytes with their
        // length. Every answer must be a valid shard index.
        const uint32_t s = vorn_sharded_shard_of(77, 64, k.data(), static_cast<uint32_t>(k.size()));
        ASSERT_LT(s, 64u);
        ++per_shard[s];
    }
    for (uint32_t count : per_shard) {
        EXPECT_GT(count, 800u);
        EXPECT_LT(count, 1200u);
    }
    // With one shard, every key must go to shard 0.
    EXPECT_EQ(vorn_sharded_shard_of(77, 1, "anything", 8), 0u);
}

TEST(Sharded, RefusalsSayWhy)
{
    std::vector<std::string> keys = random_keys(500, 4);
    // A key thrice: the first repeat in source order names the first copy.
    keys[300] = keys[40];
    // Key 40 is copied to both 120 and 300. In source order the first repeat is 120, so the reason
    // names 120 and 40 and never mentions 300.
    keys[120] = keys[40];
    struct refusal {
        const char *what;
        std::vector<std::string> keys;
        uint32_t shards;
        std::string line;
    };
    // The limit messages show that VORN_SHARDED_MAX_SHARDS is 16777216. An empty key set is
    // refused with the algorithm's own message.
    const std::vector<refusal> refusals = {
        {"a repeated key", keys, 8, "Key 120 repeats key 40: no perfect hash function exists for these keys\n"},
        {"no keys", {}, 8, "The number of keys in bdz must be at least 1.\n"},
        {"no shards", random_keys(10, 1), 0, "The shard count 0 is outside 1..16777216\n"},
        {"too many shards", random_keys(10, 1), VORN_SHARDED_MAX_SHARDS + 1,
         "The shard count 16777217 is outside 1..16777216\n"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        keyed_config config(r.keys, VORN_BDZ);
        // Each refusal must return null and leave its reason line, including the trailing newline,
        // in the config.
        EXPECT_EQ(vorn_sharded_new(config.get(), r.shards, 2), nullptr);
        EXPECT_EQ(vorn_config_last_failure(config.get()), r.line);
    }
}

// ---- Shards built apart ----

class ShardParts : public testing::Test {
protected:
    // All five parts share partition seed 123456. The seed is stored in each part, and assembly
    // compares it across the parts.
    static constexpr uint32_t shards = 5, seed = 123456;
    std::vector<std::string> keys = random_keys(3000, 12);
    // Brace-initialising with the count gives five empty buckets, one per shard.
    std::vector<std::vector<std::string>> by_shard{shards};
    std::vector<std::string> parts; // bytes of each part file

    // Sorts the keys into buckets with the same shard_of that the builder uses, then builds one
    // BDZ part per bucket. parts[i] therefore always holds shard i.
    void SetUp() override
    {
        for (const std::string &k : keys)
            by_shard[vorn_sharded_shard_of(seed, shards, k.data(), static_cast<uint32_t>(k.size()))].push_back(k);
        for (uint32_t i = 0; i < shards; ++i) parts.push_back(part(i, VORN_BDZ));
    }

    // Builds shard index from its own keys only, and dumps it as a part file carrying the seed,
    // the shard count, the index and the key count.
    std::string part(uint32_t index, VORN_ALGO algo) const
    {
        keyed_config config(by_shard[index], algo);
        uint32_t count = 0;
        vorn_mphf *shard = vorn_sharded_build_shard(config.get(), seed, shards, index, &count);
        EXPECT_NE(shard, nullptr) << vorn_config_last_failure(config.get());
        // The count reported by the build must equal the number of keys in the bucket.
        EXPECT_EQ(count, by_shard[index].size());
        char *bytes = nullptr;
        size_t length = 0;
        FILE *out = open_memstream(&bytes, &length);
        EXPECT_EQ(vorn_sharded_part_dump(shard, seed, shards, index, count, out), 1);
        std::fclose(out);
        // The shard function is freed after dumping, so a part's bytes must be enough on their own
        // to assemble from.
        vorn_destroy(shard);
        std::string stored(bytes, length);
        std::free(bytes);
        return stored;
    }

    // Assembles the given part bytes; why receives the reason of a refusal.
    sharded_ptr assemble(const std::vector<std::string> &given, const uint32_t *expected, std::string *why) const
    {
        std::vector<FILE *> streams;
        // The streams read the caller's strings in place. A failed fmemopen leaves a null in the
        // list, and only the non-null streams are closed afterwards.
        for (const std::string &p : given) streams.push_back(fmemopen(const_cast<char *>(p.data()), p.size(), "rb"));
        // Starting the reason as "unset" lets the tests see whether assemble wrote it. A
        // successful assembly is expected to leave it empty.
        char reason[256] = "unset";
        // When expected is not null, it gives the key count the partition produced for each shard,
        // and every part is checked against it.
        sharded_ptr s(vorn_sharded_assemble(streams.data(), static_cast<uint32_t>(streams.size()), expected, reason,
                                            sizeof reason));
        for (FILE *f : streams)
            if (f) std::fclose(f);
        *why = reason;
        return s;
    }
};

TEST_F(ShardParts, AssembledInAnyOrderTheyGiveTheBytesOfOneLocalBuild)
{
    std::vector<std::string> shuffled = parts;
    // The parts are given in reverse order. Assembly places each part by the shard index stored in
    // it, not by its position in the list.
    std::reverse(shuffled.begin(), shuffled.end());
    std::string why;
    const sharded_ptr assembled = assemble(shuffled, nullptr, &why);
    ASSERT_NE(assembled, nullptr) << why;
    EXPECT_EQ(why, "");
    keyed_config config(keys, VORN_BDZ);
    // A single local build with the same seed and shard count must produce the same stored bytes
    // as the assembled parts.
    const sharded_ptr local(vorn_sharded_new_with_seed(config.get(), seed, shards, 2));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(dump(assembled.get()), dump(local.get()));
    expect_perfect_everywhere(assembled.get(), keys, true);
}

TEST_F(ShardParts, AssemblyRefusesPartsThatDoNotMakeOneFunction)
{
    std::vector<uint32_t> counts;
    for (const auto &k : by_shard) counts.push_back(static_cast<uint32_t>(k.size()));
    std::vector<uint32_t> wrong_counts = counts;
    // Shard 2's expected count is raised by one, so only the row that passes wrong_counts is
    // refused for it.
    ++wrong_counts[2];
    std::string other_seed = parts[1];
    // Byte 10 of a part holds its partition seed, as the expected reason 123457 shows.
    put_word(other_seed, 10, seed + 1);
    std::string shard_too_small = parts[3];
    // Byte 18 of a part holds its key count. One more key than the function has indexes must be
    // refused.
    put_word(shard_too_small, 18, counts[3] + 1); // claims a key more than its function has indexes

    struct refusal {
        const char *what;
        std::vector<std::string> parts;
        const uint32_t *expected;
        std::string why;
    };
    // Each row changes one thing about the five good parts. It must be refused with the exact
    // reason, which names the part's position or shard.
    const std::vector<refusal> refusals = {
        {"a part missing", {parts[0], parts[1], parts[2], parts[3]}, nullptr,
         "Part 0 is one of 5 shards, but 4 parts were given\n"},
        {"a part twice", {parts[0], parts[1], parts[1], parts[3], parts[4]}, nullptr,
         "Part 2 holds shard 1 a second time\n"},
        {"another partition seed", {parts[0], other_seed, parts[2], parts[3], parts[4]}, nullptr,
         "Part 1 is one of 5 shards with partition seed 123457, not of 5 with seed 123456\n"},
        {"another algorithm", {parts[0], parts[1], part(2, VORN_CHD), parts[3], parts[4]}, nullptr,
         "Shard 2 is built with chd, the others with bdz\n"},
        {"a key count the function does not have", {parts[0], parts[1], parts[2], shard_too_small, parts[4]},
         nullptr, "Shard 3 has " + std::to_string(counts[3]) + " indexes for " + std::to_string(counts[3] + 1) +
                      " keys\n"},
        {"a key count the partition did not give", parts, wrong_counts.data(),
         "Shard 2 holds " + std::to_string(counts[2]) + " keys where the partition gave it " +
             std::to_string(counts[2] + 1) + "\n"},
        {"no part at all", {"bdz"}, nullptr, "Part 0 is no shard part\n"},
        {"a part cut short", {parts[0], parts[1], parts[2], parts[3], parts[4].substr(0, parts[4].size() - 1)},
         nullptr, "Part 4 (shard 4) holds no whole function\n"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        std::string why;
        // Each broken set must be refused, and the reason must match the row word for word.
        EXPECT_EQ(assemble(r.parts, r.expected, &why), nullptr);
        EXPECT_EQ(why, r.why);
    }
    std::string why;
    // The true per-shard counts are accepted. This shows that the refusal of wrong_counts comes
    // from the one count changed.
    EXPECT_NE(assemble(parts, counts.data(), &why), nullptr) << why;
}

TEST_F(ShardParts, AShardRefusesKeysOfAnotherShard)
{
    std::vector<std::string> mixed = by_shard[1];
    // A key of shard 2 is added at the end, so the reason names index mixed.size() - 1.
    mixed.push_back(by_shard[2][0]);
    keyed_config config(mixed, VORN_BDZ);
    // The count starts at 7 so the test can see the refusal reset it to 0.
    uint32_t count = 7;
    EXPECT_EQ(vorn_sharded_build_shard(config.get(), seed, shards, 1, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(vorn_config_last_failure(config.get()),
              "Key " + std::to_string(mixed.size() - 1) + " belongs to shard 2, not to shard 1\n");
    // A shard of no keys is no failure.
    keyed_config none({}, VORN_BDZ);
    // An empty shard also returns null with a count of 0. Only the empty last failure tells it
    // apart from a refusal.
    EXPECT_EQ(vorn_sharded_build_shard(none.get(), seed, shards, 1, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(vorn_config_last_failure(none.get()), "");
}

// ---- Loaders ----

// Field offsets of the stored form with S shards.
constexpr size_t total_at = 8, shards_at = 16, algo_at = 24, offsets_at = 28;
// The shard lengths follow the offsets array of 8 bytes per shard. With 4 shards they start at 28
// + 32 = 60.
size_t lengths_at(uint32_t s) { return offsets_at + 8 * size_t{s}; }

// memcpy writes in native byte order at any offset, whatever the alignment. u64_at reads the same
// way.
void put_u64(std::string &bytes, size_t at, uint64_t value) { std::memcpy(bytes.data() + at, &value, 8); }
uint64_t u64_at(const std::string &bytes, size_t at)
{
    uint64_t value;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

TEST(ShardedLoader, RefusesEveryCutAndEveryInconsistentField)
{
    const std::vector<std::string> keys = random_keys(400, 21);
    const sharded_ptr s = build(keys, VORN_BDZ, 4);
    const std::string stored = dump(s.get());
    // The intact file must load, so each refusal below is caused by the single change made to it.
    ASSERT_NE(load(stored), nullptr);
    // Every prefix must be refused, from 0 bytes up to one byte short.
    for (size_t cut = 0; cut < stored.size(); ++cut) EXPECT_EQ(load(stored.substr(0, cut)), nullptr) << cut;

    struct change {
        const char *what;
        size_t at;
        uint64_t value;
        bool wide;
    };
    // offset1 is shard 1's starting index and length0 is shard 0's stored length. Both are read
    // from the real file so each change differs from it by exactly one.
    const uint64_t offset1 = u64_at(stored, offsets_at + 8);
    const uint64_t length0 = u64_at(stored, lengths_at(4));
    // The total is 400 keys, so 401 and 399 are both inconsistent. offsets_at + 16 is shard 2's
    // offset, set just below shard 1's. offsets_at + 24 is shard 3's offset, set past the total.
    const std::vector<change> changes = {
        {"a total beyond the shards", total_at, 401, true},
        {"a total short of the shards", total_at, 399, true},
        {"no shards", shards_at, 0, false},
        {"more shards than allowed", shards_at, VORN_SHARDED_MAX_SHARDS + 1, false},
        {"an unknown algorithm", algo_at, VORN_COUNT, false},
        {"another algorithm than the shards'", algo_at, VORN_CHD, false},
        {"a first offset other than 0", offsets_at, 1, true},
        {"offsets that go back", offsets_at + 16, offset1 - 1, true},
        {"an offset beyond the total", offsets_at + 24, 401, true},
        {"a shard length cut short", lengths_at(4), length0 - 1, true},
        {"a shard length too long", lengths_at(4), length0 + 1, true},
        {"a shard that says it is empty", lengths_at(4), 0, true},
        {"a shard length of exabytes", lengths_at(4), uint64_t{1} << 60, true},
        {"the name of an algorithm", 0, 0x7a6462, false}, // "bdz" and a NUL where "sharded" starts
    };
    for (const change &c : changes) {
        std::string bad = stored;
        // Wide fields are overwritten with 8 bytes, the others with a 4-byte word.
        if (c.wide) put_u64(bad, c.at, c.value);
        else put_word(bad, c.at, static_cast<uint32_t>(c.value));
        EXPECT_EQ(load(bad), nullptr) << c.what;
    }
    // A single-algorithm loader refuses a sharded file, and the other way round.
    EXPECT_EQ(load_from_string(stored), nullptr);
    vorn_mphf *single = build_function(keys, VORN_BDZ);
    EXPECT_EQ(load(dump_to_string(single)), nullptr);
    vorn_destroy(single);
}

TEST(ShardedPackedCheck, RefusesBlocksNoPackMakes)
{
    const std::vector<std::string> keys = random_keys(400, 22);
    // 400 CHD keys in 3 shards give a block with several shard records to alter.
    const sharded_ptr s = build(keys, VORN_CHD, 3);
    const std::string block = pack(s.get());
    ASSERT_EQ(vorn_packed_check(block.data(), block.size()), 1);
    // Every seventh prefix is copied into a buffer of exactly that length, so any read past the
    // given size would fall outside the allocation.
    for (size_t cut = 0; cut < block.size(); cut += 7) {
        const std::unique_ptr<char[]> copy = exact_copy(block, cut);
        EXPECT_EQ(vorn_packed_check(copy.get(), cut), 0) << cut;
    }
    // The per-shard records start at byte 24, 24 bytes each, as the offsets used below show: a
    // starting index at 0, the block position at 8 and the block length at 16.
    constexpr size_t records = 24;
    struct change {
        const char *what;
        size_t at;
        uint64_t value;
        bool wide;
    };
    // These are shard 1's block position and length in the intact block. The changes shift them by
    // a little.
    const uint64_t position1 = u64_at(block, records + 24 + 8), length1 = u64_at(block, records + 24 + 16);
    // The header holds the shard count at byte 4 and the algorithm at byte 12. The other rows edit
    // shard records, for example records + 48, which is shard 2's starting index.
    const std::vector<change> changes = {
        {"no shards", 4, 0, false},
        {"more shards than the block holds", 4, 1000, false},
        {"an unknown algorithm", 12, VORN_COUNT, false},
        {"another algorithm than the shards'", 12, VORN_BDZ, false},
        {"a first offset other than 0", records, 1, true},
        {"an offset beyond the total", records + 48, 401, true},
        {"a block out of place", records + 24 + 8, position1 + 8, true},
        {"a block not aligned", records + 24 + 8, position1 - 4, true},
        {"a block longer than it is", records + 24 + 16, length1 + 1, true},
        {"a block of exabytes", records + 24 + 16, uint64_t{1} << 60, true},
        {"an empty block with indexes", records + 24 + 16, 0, true},
    };
    for (const change &c : changes) {
        std::string bad = block;
        if (c.wide) put_u64(bad, c.at, c.value);
        else put_word(bad, c.at, static_cast<uint32_t>(c.value));
        // Each altered block is checked from an exact-size copy, so the checker cannot rely on
        // bytes past the end.
        const std::unique_ptr<char[]> copy = exact_copy(bad, bad.size());
        EXPECT_EQ(vorn_packed_check(copy.get(), bad.size()), 0) << c.what;
    }
    // A shard block that is itself a sharded block would nest without end.
    std::string nested = block;
    // The sharded tag is written at the start of shard 1's block, so that shard claims to be a
    // sharded block itself.
    put_word(nested, position1, vorn::sharded_packed_tag);
    EXPECT_EQ(vorn_packed_check(nested.data(), nested.size()), 0);
}

// ---- Past 2^32 ----

// One shard of 2^20 keys standing for all 8192 shards: no valid function of any
// key set, but its upper half of shards all lie past 2^32.
TEST(ShardedPast4G, OffsetsAndIndexesAre64Bit)
{
    // 8192 shards of 2^20 keys make 2^33 indexes, twice the 32-bit range.
    constexpr uint32_t copies = 8192, shard_keys = 1u << 20;
    std::vector<std::string> keys;
    keys.reserve(shard_keys);
    for (uint32_t i = 0; i < shard_keys; ++i) keys.push_back(std::to_string(i) + "k");
    // One real BDZ function over 2^20 keys. The vector below repeats this one handle 8192 times
    // instead of building 8192 functions.
    const vorn::shard_ptr one(build_function(keys, VORN_BDZ), vorn::mphf_deleter{});
    ASSERT_NE(one, nullptr);
    std::unique_ptr<vorn_sharded, sharded_deleter> s(
        vorn::sharded_of_parts(99, VORN_BDZ, std::vector<vorn::shard_ptr>(copies, one)));
    ASSERT_NE(s, nullptr);
    const uint64_t total = uint64_t{copies} * shard_keys;
    ASSERT_GT(total, uint64_t{UINT32_MAX});
    EXPECT_EQ(vorn_sharded_size(s.get()), total);

    // Keys whose shards lie past 2^32: each evaluates to its shard's offset plus
    // the shard's own index, in one-by-one and batched queries alike.
    std::vector<std::string> probes;
    for (uint32_t i = 0; probes.size() < 2000; ++i) {
        const std::string k = std::to_string(i) + "/probe";
        // The upper half is taken: shard 4096 starts exactly at 4096 × 2^20 = 2^32, while shard
        // 4097 starts at 4297064448, past UINT32_MAX.
        if (vorn_sharded_shard_of(99, copies, k.data(), static_cast<uint32_t>(k.size())) > copies / 2)
            probes.push_back(k);
    }
    const key_arrays arrays(probes);
    std::vector<uint64_t> batched(probes.size());
    vorn_sharded_search_batch(s.get(), arrays.pointers.data(), arrays.lengths.data(),
                              static_cast<uint32_t>(probes.size()), batched.data());
    for (size_t i = 0; i < probes.size(); ++i) {
        const uint32_t shard =
            vorn_sharded_shard_of(99, copies, probes[i].data(), static_cast<uint32_t>(probes[i].size()));
        // Every shard holds 2^20 indexes, so a shard's offset is its index times 2^20. The key's
        // answer within the shared function is added to that offset.
        const uint64_t expected = uint64_t{shard} * shard_keys + search(one.get(), probes[i]);
        EXPECT_EQ(search(s.get(), probes[i]), expected);
        EXPECT_EQ(batched[i], expected);
        EXPECT_GT(expected, uint64_t{UINT32_MAX});
    }
}

// ---- The programs ----

class ShardedPrograms : public testing::Test {
protected:
    // Each test gets a fresh directory and the same 5000 keys, written one per line to keys.txt
    // before it runs.
    temp_dir dir;
    std::vector<std::string> keys = random_keys(5000, 41);
    std::string key_file = dir.path("keys.txt");
    void SetUp() override { write_lines(key_file, keys); }
};

TEST_F(ShardedPrograms, BuildCheckPackAndAssembleAsUsersDo)
{
    const std::string stored = dir.path("f.mph"), packed = dir.path("f.packed");
    // The stored file is built with 8 BDZ shards and two threads. The later builds use the same -s
    // value and must give the same bytes.
    run_result r = run_program(hashgen, {"-g", "--shards", "8", "-a", "bdz", "--threads", "2", "-s", "3", "-m",
                                         stored, key_file});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program(hashgen, {"-g", "--shards", "8", "-a", "bdz", "-s", "3", "--packed", "-m", packed, key_file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Through temporary files within a budget: the same file.
    r = run_program(hashgen, {"-g", "--shards", "8", "-a", "bdz", "-s", "3", "-M", "1", "-d", dir.path(""), "-m",
                              dir.path("spilled.mph"), key_file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The build through temporary files (-M 1 with -d) must write exactly the file of the
    // in-memory build.
    EXPECT_EQ(read_file(dir.path("spilled.mph")), read_file(stored));
    // Both hashgen and packcheck must accept both the stored and the packed file against the key
    // file, exit 0 and print nothing on stderr.
    for (const std::string &file : {stored, packed}) {
        for (const std::string &program : {hashgen, packcheck}) {
            r = run_program(program, {"-m", file, key_file});
            EXPECT_EQ(r.status, 0) << program << " " << file << ": " << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
    // Queries answer the same from the stored and the packed file.
    const run_result from_stored = run_program(hashgen, {"-v", "-m", stored, key_file});
    const run_result from_packed = run_program(hashgen, {"-v", "-m", packed, key_file});
    EXPECT_EQ(from_stored.out, from_packed.out);
    EXPECT_EQ(count_of(from_stored.out, "\n"), keys.size());
    size_t length = 0;
    // Maps the packed file, checks its sharded mark, and unmaps with the length that mapping
    // reported.
    const void *mapped = vorn_packed_map(packed.c_str(), &length);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(vorn_packed_is_sharded(mapped), 1);
    vorn_packed_unmap(mapped, length);

    // The verbose build says its partition seed; parts built with it assemble into
    // the same file.
    r = run_program(hashgen, {"-g", "-v", "--shards", "8", "-a", "bdz", "-s", "3", "-m", dir.path("v.mph"), key_file});
    ASSERT_EQ(r.status, 0) << r.err;
    // The seed is read from the verbose build's stderr: 15 is the length of "partition seed ", and
    // stoul stops at the first non-digit.
    const size_t at = r.err.find("partition seed ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string seed = std::to_string(std::stoul(r.err.substr(at + 15)));
    std::vector<std::string> assemble = {"--assemble", "-m", dir.path("assembled.mph")};
    // Parts are built from the full key file, each with its index and the shared seed. They are
    // passed to --assemble in reverse order, 7 down to 0.
    for (int i = 7; i >= 0; --i) {
        const std::string part = dir.path("part" + std::to_string(i));
        r = run_program(hashgen, {"-g", "--shards", "8", "--part", std::to_string(i), "--partition-seed", seed, "-a",
                                  "bdz", "-m", part, key_file});
        ASSERT_EQ(r.status, 0) << r.err;
        assemble.push_back(part);
    }
    r = run_program(hashgen, assemble);
    ASSERT_EQ(r.status, 0) << r.err;
    // The assembled file must be byte-identical to the one-step build with the same -s.
    EXPECT_EQ(read_file(dir.path("assembled.mph")), read_file(stored));
}

// Spilling and assembling keep a file open per shard: hashgen raises its own soft
// limit on open files when the hard one allows, so the usual soft limit of 1024
// does not stop builds of more shards (here 64 against 300).
TEST_F(ShardedPrograms, ManyShardsPassTheSoftLimitOnOpenFiles)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Without a hard limit of at least 400 files, hashgen could not raise its soft limit past 300
    // shards, so the test is skipped.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 400) GTEST_SKIP() << "the hard limit is below 400 files";
    // sh runs this line with the following arguments as $0 and $@. It lowers the soft limit to 64,
    // then execs hashgen under that limit.
    const std::string low = "ulimit -Sn 64 && exec \"$0\" \"$@\"";
    const std::string in_memory = dir.path("memory.mph"), spilled = dir.path("spilled.mph");
    // The in-memory build of 300 CHD_PH shards is the reference for the spilled build under the
    // lowered limit.
    run_result r = run_program(hashgen, {"-g", "--shards", "300", "-a", "chd_ph", "-s", "3", "-m", in_memory, key_file});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_program("/bin/sh", {"-c", low, hashgen, "-g", "--shards", "300", "-a", "chd_ph", "-s", "3", "-M", "1", "-d",
                                dir.path(""), "-m", spilled, key_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(spilled), read_file(in_memory));

    // Assembly of the 300 part files also runs under the soft limit of 64, so hashgen must raise
    // its own limit to open them all.
    std::vector<std::string> assemble = {"-c", low, hashgen, "--assemble", "-m", dir.path("assembled.mph")};
    for (int i = 0; i < 300; ++i) {
        const std::string part = dir.path("part" + std::to_string(i));
        // The parts are built without the lowered limit; only the assembly needs many files open
        // at once.
        r = run_program(hashgen, {"-g", "--shards", "300", "--part", std::to_string(i), "--partition-seed", "5", "-a",
                                  "chd_ph", "-s", "3", "-m", part, key_file});
        ASSERT_EQ(r.status, 0) << r.err;
        assemble.push_back(part);
    }
    r = run_program("/bin/sh", assemble);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(ShardedPrograms, MisusesAreRefusedWithTheirReason)
{
    std::vector<std::string> repeated = keys;
    repeated.push_back(keys[10]);
    write_lines(dir.path("repeated.txt"), repeated);
    const std::string out = dir.path("out.mph");
    struct row {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Argument errors exit with status 1, before anything is built. Build and assembly failures
    // exit with 255 and put a general line before the reason.
    const std::vector<row> rows = {
        {"a repeated key", {"-g", "--shards", "4", "-a", "bdz", "-m", out, dir.path("repeated.txt")}, 255,
         "Unable to create minimum perfect hashing function\nRepeated key " + keys[10] + " on lines 11 and 5001: "
         "the keys must be distinct\n"},
        {"no shards", {"-g", "--shards", "0", "-m", out, key_file}, 1,
         "Invalid number of shards 0 (accepted: 1..16777216)\n"},
        {"a part without its seed", {"-g", "--shards", "4", "--part", "1", "-m", out, key_file}, 1,
         "A shard part needs the partition seed of its siblings: give --partition-seed\n"},
        {"a part beyond the shards", {"-g", "--shards", "4", "--part", "4", "--partition-seed", "1", "-m", out,
                                      key_file}, 1, "The shard index of --part must be below --shards\n"},
        {"a packed part", {"-g", "--shards", "4", "--part", "1", "--partition-seed", "1", "--packed", "-m", out,
                           key_file}, 1, "A shard part is assembled before it is packed: leave out --packed\n"},
        {"shards without -g", {"--shards", "4", "-m", out, key_file}, 1, "--shards builds a function: give -g too\n"},
        {"assembling without -m", {"--assemble", key_file}, 1,
         "--assemble joins part files into the function file given with -m\n"},
        {"assembling what is no part", {"--assemble", "-m", out, key_file}, 255,
         "Unable to assemble the parts: Part 0 is no shard part\n"},
    };
    // Each row must exit with its status and print exactly its reason on stderr, nothing more.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const run_result got = run_program(hashgen, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, r.err);
    }
}

} // namespace

namespace {

TEST(ShardedCpp, BuildsQueriesSavesAndSaysWhyABuildFailed)
{
    temp_dir dir;
    const std::vector<std::string> keys = random_keys(3000, 8);
    vorn::options opts;
    opts.algorithm = VORN_CHD;
    opts.seed = 4;
    // Builds 6 shards through the C++ interface. The error below shows the reason is carried into
    // the exception message.
    const vorn::sharded_function f = vorn::sharded_function::build(keys, 6, 2, opts);
    EXPECT_EQ(f.size(), keys.size());
    EXPECT_EQ(f.shards(), 6u);
    // The batch call answers every key in order. Each answer must equal the single query, the
    // reloaded file and the packed block.
    const std::vector<uint64_t> batched = f(keys);
    f.save(dir.path("f.mph"));
    const vorn::sharded_function loaded = vorn::sharded_function::load(dir.path("f.mph"));
    const std::vector<char> block = f.pack();
    std::set<uint64_t> seen;
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint64_t h = f(keys[i]);
        EXPECT_TRUE(seen.insert(h).second);
        EXPECT_EQ(batched[i], h);
        EXPECT_EQ(loaded(keys[i]), h);
        EXPECT_EQ(vorn_sharded_search_packed(block.data(), keys[i].data(), static_cast<uint32_t>(keys[i].size())), h);
    }
    std::vector<std::string> repeated = keys;
    repeated.push_back(keys[2]);
    // A repeated key must throw, not return. Its message is prefixed with the shard count and
    // algorithm, and the config's reason follows it without its trailing newline.
    try {
        (void)vorn::sharded_function::build(repeated, 6, 2, opts);
        ADD_FAILURE() << "a repeated key built";
    } catch (const vorn::error &e) {
        EXPECT_STREQ(e.what(), "vorn: building 6 shards with chd failed: Key 3000 repeats key 2: no perfect hash "
                               "function exists for these keys");
    }
    // Loading a missing file throws vorn::error instead of returning an empty function.
    EXPECT_THROW(vorn::sharded_function::load(dir.path("missing")), vorn::error);
}

} // namespace
