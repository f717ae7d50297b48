/*
 * Tests the CHD_PH builder from its settings to the hashgen program: setter defaults, the bin and
 * bucket arithmetic, the verbose trace, refusals of key counts and repeated keys, the bucket
 * ordering step, full builds, damaged files and the primality check behind the bin count. Most
 * tests go through build_chd, which wraps the keys in a vector adapter, fills a config and returns
 * the built function, or null when the build is refused. check_function then compares every key's
 * result across the built, packed and reloaded forms and counts keys per bin against t.
 */
#include "algorithms/chd_ph.h"
#include "common/primality.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vorn;

namespace {

// Fields are in brace order c, b, t, verbosity, class_search, so {0.9, 4, 1, 0, false} fills them
// left to right. A c of 0 leaves the graph size unset. A b of 0 or a t of 0 is still passed to the
// setters, which turn it into the default.
struct chd_settings {
    double c = 0.0;
    uint32_t b = 0;
    uint32_t t = 1;
    uint32_t verbosity = 0;
    bool class_search = true;
};

// The adapter holds pointers into the caller's strings, so keys must stay alive until vorn_new
// returns. Config and adapter are destroyed before the function is returned, and the caller owns
// the result.
vorn_mphf *build_chd(const std::vector<std::string> &keys, const chd_settings &s)
{
    std::vector<char *> pointers;
    for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
    vorn_io_adapter *source = vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, VORN_CHD_PH);
    vorn_config_set_verbosity(config, s.verbosity);
    vorn_config_set_b(config, s.b);
    vorn_config_set_keys_per_bin(config, s.t);
    if (s.c != 0.0) vorn_config_set_graphsize(config, s.c);
    // class_search has no front-door setter, so it is written straight into the algorithm's config
    // data. The cast relies on vorn_config_set_algo having chosen CHD_PH first.
    static_cast<chd_ph_config_data *>(config->algo_data)->class_search = s.class_search;
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    vorn_io_vector_adapter_destroy(source);
    return mphf;
}

const chd_ph_data *data_of(const vorn_mphf *mphf) { return static_cast<const chd_ph_data *>(mphf->algo_data); }

TEST(ChdPhSettings, SettersMapOutOfRangeValuesToDefaults)
{
    // No key source is needed to read and change the settings.
    vorn_config *config = vorn_config_new(nullptr);
    vorn_config_set_algo(config, VORN_CHD_PH);
    auto *cfg = static_cast<chd_ph_config_data *>(config->algo_data);
    EXPECT_EQ(cfg->b, 4u);
    EXPECT_EQ(cfg->keys_per_bin, 1u);
    EXPECT_TRUE(cfg->class_search);
    // b is kept from 1 to 14; 0 and 15 both fall back to the default 4.
    const std::pair<uint32_t, uint32_t> b_cases[] = {{0, 4}, {1, 1}, {14, 14}, {15, 4}};
    for (auto [in, out] : b_cases) {
        chd_ph_config_set_b(config, in);
        EXPECT_EQ(cfg->b, out) << in;
    }
    // t is kept from 1 to 127; 0 and 128 both fall back to 1.
    const std::pair<uint32_t, uint32_t> t_cases[] = {{0, 1}, {1, 1}, {2, 2}, {127, 127}, {128, 1}};
    for (auto [in, out] : t_cases) {
        chd_ph_config_set_keys_per_bin(config, in);
        EXPECT_EQ(cfg->keys_per_bin, out) << in;
    }
    // A list that starts with the end marker names no hash, and the first hash then falls back to
    // Jenkins.
    VORN_HASH empty[] = {VORN_HASH_COUNT};
    vorn_config_set_hashfuncs(config, empty);
    EXPECT_EQ(cfg->hashfuncs[0], VORN_HASH_JENKINS);
    vorn_config_destroy(config);
    // A null config or a null bucket array aborts with a message containing the given text.
    EXPECT_DEATH(chd_ph_config_set_b(nullptr, 3), "mph");
    EXPECT_DEATH(chd_ph_bucket_clean(nullptr, 3), "buckets");
}

TEST(ChdPhFigures, LowerBoundProbesAndBins)
{
    // With the same 1000 keys, the bound drops as the bins grow from 1013 to 2003.
    EXPECT_NEAR(chd_ph_space_lower_bound(1000, 1013), 1.358, 0.001);
    EXPECT_NEAR(chd_ph_space_lower_bound(1000, 2003), 0.441, 0.001);
    EXPECT_EQ(chd_ph_max_probes(1000), 522494u);
    EXPECT_EQ(chd_ph_max_probes(2), 52428u);
    EXPECT_EQ(chd_ph_max_probes(1), 0u);
    EXPECT_EQ(chd_ph_bin(5, 3, 9 % 7, 9 / 7, 7), 5u);
}

TEST(ChdPhBuild, NumberOfBinsAndBuckets)
{
    struct bins_case {
        double c;
        uint32_t t;
        uint32_t n;
    };
    // n is the first prime above m / load, with the load clamped to [0.5, 0.99]. For example, 1000
    // / 0.99 ≈ 1010.1 gives 1013, and 1000 / 0.5 = 2000 gives 2003. With t = 4 the keys count as
    // 250 bins' worth: 250 / 0.5 = 500 gives 503.
    const bins_case cases[] = {
        {0.0, 1, 2003}, // load factor 0.5; 2001 is not prime
        {0.99, 1, 1013},
        {1.5, 1, 1013},
        {0.3, 1, 2003},
        {0.0, 4, 503},
    };
    const auto keys = random_keys(1000, 41);
    for (const auto &c : cases) {
        std::srand(1);
        vorn_mphf *mphf = build_chd(keys, {c.c, 0, c.t});
        ASSERT_NE(mphf, nullptr) << c.c;
        EXPECT_EQ(data_of(mphf)->n, c.n) << c.c << " t=" << c.t;
        EXPECT_EQ(vorn_size(mphf), c.n);
        // The bucket count is m / b + 1 = 1000 / 4 + 1 = 251 with the default b. It does not
        // depend on c or t.
        EXPECT_EQ(data_of(mphf)->nbuckets, 251u);
        vorn_destroy(mphf);
    }
}

TEST(ChdPhBuild, VerboseLines)
{
    const auto keys = random_keys(1000, 42);
    testing::internal::CaptureStderr();
    vorn_mphf *mphf = build_chd(keys, {0.0, 0, 4, 1});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(mphf, nullptr);
    // rfind with position 0 returns 0 only when err starts with these lines.
    EXPECT_EQ(err.rfind("space lower bound is 0.000 bits per key\n"
                        "Starting mapping step for mph creation of 1000 keys with 503 bins\n"
                        "Starting ordering step\nStarting searching step\n",
                        0),
              0u);
    EXPECT_NE(err.find("Starting compressing step\nSuccessfully generated minimal perfect hash function\n"),
              std::string::npos);
    vorn_destroy(mphf);

    testing::internal::CaptureStderr();
    mphf = build_chd(keys, {});
    // At the default verbosity of 0 the build writes nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    vorn_destroy(mphf);
}

TEST(ChdPhBuild, SingleKey)
{
    vorn_mphf *mphf = build_chd({"only"}, {});
    ASSERT_NE(mphf, nullptr);
    // One key gives 1 / 4 + 1 = 1 bucket and 3 bins.
    EXPECT_EQ(data_of(mphf)->nbuckets, 1u);
    // The size is the bin count, not the key count, so the single key may land in any of the 3
    // bins.
    EXPECT_EQ(vorn_size(mphf), 3u);
    EXPECT_LT(vorn_search(mphf, "only", 4), 3u);
    vorn_destroy(mphf);
}

// Key counts that no build can take are refused before any key is read or any
// table allocated: the source below claims its keys but has none to give.
TEST(ChdPhBuild, UnbuildableKeyCountsAreRefused)
{
    struct refusal {
        uint32_t keys;
        uint32_t b, t;
        const char *message;
    };
    const refusal refusals[] = {
        {0, 0, 1, "The number of keys in CHD_PH must be at least 1.\n"},
        // m / b + 1 buckets: one past 2^32 - 1 with a bucket per key.
        {UINT32_MAX, 1, 3, "The number of buckets for 4294967295 keys does not fit in 32 bits\n"},
        // m / 0.99 bins lie past the largest 32-bit prime.
        {UINT32_MAX, 4, 1, "The number of bins for 4294967295 keys does not fit in 32 bits\n"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.keys);
        // The one-slot array is never read: each case must be refused from the claimed count
        // alone.
        char *no_keys[1] = {nullptr};
        vorn_io_adapter *source = vorn_io_vector_adapter(no_keys, r.keys);
        vorn_config *config = vorn_config_new(source);
        vorn_config_set_algo(config, VORN_CHD_PH);
        vorn_config_set_verbosity(config, 1);
        vorn_config_set_b(config, r.b);
        vorn_config_set_keys_per_bin(config, r.t);
        vorn_config_set_graphsize(config, 0.99);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vorn_new(config), nullptr);
        // The exact match also proves that no mapping or other step started before the refusal.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        vorn_config_destroy(config);
        vorn_io_vector_adapter_destroy(source);
    }
}

TEST(ChdPhBuild, RepeatedKeyFailsInMapping)
{
    auto keys = random_keys(20, 43);
    keys.push_back(keys[3]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(build_chd(keys, {0.0, 0, 1, 1}), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // With 21 keys at load 0.5, 21 / 0.5 = 42 gives 43 bins. Key 20 is the copy of key 3 appended
    // above.
    EXPECT_NE(err.find("Starting mapping step for mph creation of 21 keys with 43 bins\n"
                       "Key 20 repeats key 3: no perfect hash function exists for these keys\nFailure in mapping step\n"),
              std::string::npos)
        << err;
}

TEST(ChdPhOrdering, BucketsSortedBySizeWithTheirItems)
{
    // Sizes 2, 0, 1, 2 with items A0 A1 | - | C0 | D0 D1.
    chd_ph_bucket *buckets = chd_ph_bucket_new(4);
    // Each bucket is {first item, size}, so the sizes are 2, 0, 1 and 2.
    buckets[0] = {0, 2};
    buckets[1] = {2, 0};
    buckets[2] = {2, 1};
    buckets[3] = {3, 2};
    auto *items = static_cast<chd_ph_item *>(std::calloc(5, sizeof(chd_ph_item)));
    const uint32_t A0 = 10, A1 = 11, C0 = 30, D0 = 40, D1 = 41;
    const uint32_t order[] = {A0, A1, C0, D0, D1};
    for (int i = 0; i < 5; ++i) items[i] = {order[i], order[i]};
    // Buckets and items are passed by address, so the call may replace both arrays. They are freed
    // through these pointers afterwards.
    chd_ph_sorted_list *lists = chd_ph_ordering(&buckets, &items, 4, 5, 2);
    // lists is indexed by bucket size: size 1 starts at slot 0 with one bucket, and size 2 starts
    // at slot 1 with two.
    EXPECT_EQ(lists[1].first_bucket, 0u);
    EXPECT_EQ(lists[1].count, 1u);
    EXPECT_EQ(lists[2].first_bucket, 1u);
    EXPECT_EQ(lists[2].count, 2u);
    // After ordering, slot 0 is C (old id 2, items from 0), slot 1 is A (id 0, from 1) and slot 2
    // is D (id 3, from 3). Equal sizes keep their input order, size_or_id now holds the old id,
    // and the empty bucket leaves slot 3 at zero.
    const uint32_t first[] = {0, 1, 3, 0}, ids[] = {2, 0, 3, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(buckets[j].first_item, first[j]) << j;
        EXPECT_EQ(buckets[j].size_or_id, ids[j]) << j;
    }
    const uint32_t sorted[] = {C0, A0, A1, D0, D1};
    // Items are regrouped to follow the new bucket order.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i].f, sorted[i]) << i;
    std::free(lists);
    std::free(items);
    chd_ph_bucket_destroy(buckets);
}

// Every key below n, at most t keys per bin; packed and reloaded forms agree.
void check_function(const std::vector<std::string> &keys, const chd_settings &s)
{
    // A fixed seed makes the built function the same on each run.
    std::srand(5);
    vorn_mphf *mphf = build_chd(keys, s);
    ASSERT_NE(mphf, nullptr);
    const std::string stored = dump_to_string(mphf);
    vorn_mphf *loaded = load_from_string(stored);
    ASSERT_NE(loaded, nullptr);
    std::vector<char> packed(vorn_packed_size(mphf));
    vorn_pack(mphf, packed.data());

    // The body is 16 + L1 + L2 bytes and ends with n and nbuckets.
    uint32_t tail[2];
    std::memcpy(tail, stored.data() + stored.size() - 8, 8);
    EXPECT_EQ(tail[0], data_of(mphf)->n);
    EXPECT_EQ(tail[1], data_of(mphf)->nbuckets);
    EXPECT_EQ(vorn_packed_size(mphf), 16 + 4 + compressed_seq_packed_size(data_of(mphf)->cs.get()));

    // The uint8_t counters fit any t the setter accepts, since t is at most 127.
    std::vector<uint8_t> count(vorn_size(mphf), 0);
    // A t of 0 reaches the setter as the default 1, so the limit is 1.
    const uint32_t t = s.t ? s.t : 1;
    for (const auto &key : keys) {
        const auto len = static_cast<uint32_t>(key.size());
        const uint32_t h = vorn_search(mphf, key.data(), len);
        ASSERT_LT(h, vorn_size(mphf));
        ASSERT_LE(++count[h], t) << "bin " << h;
        ASSERT_EQ(vorn_search_packed(packed.data(), key.data(), len), h);
        ASSERT_EQ(vorn_search(loaded, key.data(), len), h);
    }
    vorn_destroy(mphf);
    vorn_destroy(loaded);
}

// Bucket-by-bucket placement, which the front door cannot select.
TEST(ChdPhFunction, BucketByBucketSearch)
{
    // Both builds turn class_search off: the sample keys at c 0.9 with b 4, and 20000 random keys
    // at c 0.5 with b 3 and t 3.
    check_function(read_lines(VORN_SAMPLE_KEYS), {0.9, 4, 1, 0, false});
    check_function(random_keys(20000, 46), {0.5, 3, 3, 0, false});
}

TEST(ChdPhStorage, CorruptFilesAreRefused)
{
    std::srand(12);
    vorn_mphf *mphf = build_chd(random_keys(60, 47), {0.8});
    ASSERT_NE(mphf, nullptr);
    const std::string good = dump_to_string(mphf);
    vorn_destroy(mphf);

    // The stored file is "chd_ph\0" and a 4-byte size, then the body: L1, the hash blob, L2, the
    // sequence, n and nbuckets. Each offset is found from the lengths read out of the good file.
    const size_t body = std::strlen("chd_ph") + 1 + 4;
    uint32_t l1, l2;
    std::memcpy(&l1, good.data() + body, 4);
    const size_t l2_at = body + 4 + l1;
    std::memcpy(&l2, good.data() + l2_at, 4);
    const size_t n_at = l2_at + 4 + l2, nbuckets_at = n_at + 4;
    expect_flips_refused(good, {
        {"blob length huge", body, 0xFFFFFFF0u},
        {"unknown hash kind", body + 4, 5},
        {"sequence length huge", l2_at, 0xFFFFFFF0u},
        {"sequence length short", l2_at, l2 - 4},
        {"sequence count wrong", l2_at + 4, 1000},
        {"n below 2", n_at, 1},
        {"n disagrees with size", n_at, 101},
        {"no buckets", nbuckets_at, 0},
        {"buckets disagree with the sequence", nbuckets_at, 7},
    });
    // The unaltered file still loads, so each refusal above comes from its single change.
    vorn_mphf *loaded = load_from_string(good);
    EXPECT_NE(loaded, nullptr);
    vorn_destroy(loaded);
}

TEST(Primality, ExactUpTo2To32)
{
    // A sieve as the reference for small values, then known values near 2^32.
    const uint32_t limit = 200000;
    std::vector<bool> composite(limit, false);
    composite[0] = composite[1] = true;
    // A sieve of Eratosthenes: each prime i strikes out its multiples from i * i.
    for (uint32_t i = 2; i * i < limit; ++i)
        if (!composite[i])
            for (uint32_t j = i * i; j < limit; j += i) composite[j] = true;
    // 0 and 1 are marked composite above, so check_primality must call them not prime.
    for (uint32_t x = 0; x < limit; ++x) ASSERT_EQ(check_primality(x), !composite[x]) << x;
    const std::pair<uint64_t, bool> large[] = {
        {4294967291u, true}, {4294967279u, true}, {4294967295u, false}, {4294967293u, false},
        {3215031751u, false}, // a strong pseudoprime to bases 2, 3, 5 and 7
        {2147483647u, true},  {4294967296ull, false},
    };
    // 4294967296 is 2^32, one past the 32-bit range, and must be reported as not prime.
    for (auto [x, prime] : large) EXPECT_EQ(check_primality(x), prime) << x;
}

TEST(ChdPhPrograms, TPerfectBuildAndQuery)
{
    temp_dir dir;
    const std::string keys = dir.path("keys.txt");
    write_lines(keys, random_keys(3000, 48));
    const std::string hashgen = HASHGEN_PATH;
    // Without -m, the build and both later queries use the same default function file for this key
    // file.
    run_result build = run_program(hashgen, {"-g", "-a", "chd_ph", "-c", "0.9", "-b", "5", "-t", "3", "-s", "4", keys});
    ASSERT_EQ(build.status, 0) << build.err;
    run_result same_t = run_program(hashgen, {"-t", "3", keys});
    EXPECT_EQ(same_t.status, 0);
    EXPECT_EQ(same_t.err, "");
    // Queried as a 1-perfect function, shared bins show up as duplicates.
    run_result one = run_program(hashgen, {keys});
    EXPECT_EQ(one.status, 1);
    // Bins shared by up to 3 keys are reported once the query allows only 1 key per bin.
    EXPECT_NE(one.err.find("More than 1 keys were mapped to bin "), std::string::npos);
}

} // namespace
