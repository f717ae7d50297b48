// BRZ: bucket sizes and the per-bucket layout, refusals and failures that must
// leave no temporary file behind, several blocks against one, thread counts,
// the output stream, the settings, and loads that must be refused. Round trips,
// packed evaluation and damaged files are in the contract suite.
#include "algorithms/brz.h"
#include "algorithms/bdz_core.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorn;

namespace {

using mphf_ptr = std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)>;

const brz_data *data_of(const vorn_mphf *mphf) { return static_cast<const brz_data *>(mphf->algo_data); }

// One build through the front door, with verbosity; what it said and made.
struct request {
    uint32_t memory_mb = 0;
    std::string tmp_dir; // empty: the default
    uint32_t threads = 1;
    double c = 0.0;
    uint32_t b = 0;
    FILE *stream = nullptr;
    uint32_t seed = 5;
};

struct outcome {
    mphf_ptr mphf{nullptr, &vorn_destroy};
    std::string err;
};

outcome build_with(vorn_io_adapter *source, const request &r)
{
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, VORN_BRZ);
    vorn_config_set_verbosity(config, 1);
    vorn_config_set_tmp_dir(config, r.tmp_dir.empty() ? nullptr : r.tmp_dir.c_str());
    vorn_config_set_mphf_fd(config, r.stream);
    vorn_config_set_memory_availability(config, r.memory_mb);
    vorn_config_set_b(config, r.b);
    vorn_config_set_threads(config, r.threads);
    if (r.c != 0.0) vorn_config_set_graphsize(config, r.c);
    std::srand(r.seed);
    testing::internal::CaptureStderr();
    outcome o;
    o.mphf.reset(vorn_new(config));
    o.err = testing::internal::GetCapturedStderr();
    vorn_config_destroy(config);
    return o;
}

outcome build_over(const std::vector<std::string> &keys, const request &r)
{
    std::vector<char *> pointers;
    for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
    vorn_io_adapter *source = vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
    outcome o = build_with(source, r);
    vorn_io_vector_adapter_destroy(source);
    return o;
}

bool no_files_in(const std::string &dir) { return std::filesystem::is_empty(dir); }


uint32_t keys_of_bucket(const brz_data *d, uint32_t i)
{
    return (i + 1 < d->k ? d->offset[i + 1] : d->m) - d->offset[i];
}

TEST(BrzBuild, BucketsAndLayout)
{
    struct size_case {
        uint32_t keys;
        uint32_t b;
        uint32_t k;
        uint32_t first_r; // r of bucket 0
    };
    const size_case cases[] = {
        {1, 0, 1, 1},      // one bucket, one record, r = 1
        {2, 0, 1, 3},      // r of 1 raised to 3: two keys on (0, 1, 2) never peel
        {1000, 0, 8, 0},   // ceil(1000 / 128) buckets
        {1000, 64, 16, 0}, //
        {1000, 175, 6, 0}, //
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        temp_dir dir;
        const auto keys = random_keys(c.keys, 3);
        request r;
        r.b = c.b;
        r.tmp_dir = dir.path("");
        const outcome o = build_over(keys, r);
        ASSERT_TRUE(o.mphf) << o.err;
        const brz_data *d = data_of(o.mphf.get());
        EXPECT_EQ(d->k, c.k);
        if (c.first_r) {
            EXPECT_EQ(d->r[0], c.first_r);
        }
        EXPECT_EQ(count_of(o.err, "Partitioning step wrote 1 temporary files\n"), 1u);
        EXPECT_TRUE(no_files_in(dir.path("")));
        // Every bucket's r is BDZ's for its keys at c = 1.23, and the values of the
        // buckets lie back to back.
        uint32_t gbytes = 0;
        for (uint32_t i = 0; i < d->k; ++i) {
            const uint32_t s = keys_of_bucket(d, i);
            auto r_expected = static_cast<uint32_t>(std::ceil(s * 1.23 / 3.0));
            if (r_expected % 2 == 0) ++r_expected;
            if (s >= 2 && r_expected < 3) r_expected = 3;
            EXPECT_EQ(d->r[i], r_expected) << i;
            EXPECT_EQ(d->gstart[i], gbytes);
            gbytes += (3 * d->r[i] + 3) / 4;
        }
        EXPECT_EQ(d->gsize, gbytes);
        // The front door's 4 bytes, 24 of fields, h0's kind and seed, 13 per bucket.
        EXPECT_EQ(vorn_packed_size(o.mphf.get()), 28 + 4 + (9 + 4) * d->k + d->gsize);
        std::vector<bool> taken(c.keys);
        for (const auto &key : keys) {
            const uint32_t index = search(o.mphf.get(), key);
            ASSERT_LT(index, c.keys);
            EXPECT_FALSE(taken[index]);
            taken[index] = true;
        }
    }
}

TEST(BrzBuild, KeysOfLengthZeroAndEmptyBuckets)
{
    // Two buckets (b = 64, 65 keys). h0's seed is the first draw after srand, so
    // the keys can be picked to fill the empty key's bucket alone: the other one
    // is empty, has r = 0 and answers its offset for any key that lands there.
    // The empty key is a 4-byte record, partitioned, merged and evaluated like any.
    std::srand(21);
    const hash_view h0{static_cast<uint32_t>(std::rand()) % 0xFFFFFFFFu};
    const auto bucket_of = [&](const std::string &key) {
        return hash(h0, key.data(), static_cast<uint32_t>(key.size())) % 2;
    };
    const uint32_t full = bucket_of(""), empty = 1 - full;
    std::vector<std::string> keys = {""}, outside;
    for (uint32_t i = 0; keys.size() < 65 || outside.empty(); ++i) {
        const std::string key = "key" + std::to_string(i);
        if (bucket_of(key) == full && keys.size() < 65) keys.push_back(key);
        if (bucket_of(key) == empty) outside.push_back(key);
    }
    temp_dir dir;
    request r;
    r.b = 64;
    r.seed = 21;
    r.tmp_dir = dir.path("");
    const outcome o = build_over(keys, r);
    ASSERT_TRUE(o.mphf) << o.err;
    const brz_data *d = data_of(o.mphf.get());
    ASSERT_EQ(d->k, 2u);
    EXPECT_EQ(d->r[empty], 0);
    EXPECT_EQ(d->offset[empty], empty == 1 ? 65u : 0u);
    EXPECT_EQ(search(o.mphf.get(), outside[0]), d->offset[empty]);
    std::vector<bool> taken(65);
    for (const auto &key : keys) {
        const uint32_t index = search(o.mphf.get(), key);
        ASSERT_LT(index, 65u) << '"' << key << '"';
        EXPECT_FALSE(taken[index]);
        taken[index] = true;
    }
}

// Builds that fail end in null with their line, and leave the temporary
// directory as they found it.
TEST(BrzBuild, FailuresSayWhyAndLeaveNoFiles)
{
    temp_dir dir;
    const std::string tmp = dir.path("tmp"), missing = dir.path("missing");
    std::filesystem::create_directory(tmp);
    const uint32_t one_mb = 1u << 20;
    auto repeated = random_keys(300, 7);
    repeated.push_back(repeated[100]);
    struct failure_case {
        const char *what;
        std::vector<std::string> keys;
        uint32_t memory_mb;
        std::string tmp_dir;
        double c;
        std::string line; // a line of what the build says
    };
    const failure_case cases[] = {
        {"no keys", {}, 0, tmp, 0.0, "The number of keys in BRZ must be at least 1.\n"},
        // A record is its length, its bytes and an 8-byte index entry.
        {"key one byte longer than an empty buffer holds",
         {"a", std::string(one_mb - 11, 'k')},
         1,
         tmp,
         0.0,
         "Key of 1048565 bytes does not fit in the memory budget of 1 MB\n"},
        {"keys that need a whole budget each", {std::string(600000, 'x'), std::string(600000, 'y')}, 1, tmp, 0.0,
         "Memory budget of 1 MB is too small for 2 temporary files\n"},
        {"missing temporary directory", random_keys(10, 1), 0, missing, 0.0,
         "Unable to create a temporary file in " + missing + ": No such file or directory\n"},
        // Both copies land in one bucket, whose graph never peels.
        {"repeated key", repeated, 0, tmp, 0.0, " could not be built\n"},
        // A 128-key bucket gets 117 vertices, below the peeling threshold.
        {"c below the threshold", random_keys(1000, 2), 0, tmp, 0.9, " could not be built\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        request r;
        r.memory_mb = c.memory_mb;
        r.tmp_dir = c.tmp_dir;
        r.c = c.c;
        const outcome o = build_over(c.keys, r);
        EXPECT_FALSE(o.mphf);
        EXPECT_EQ(count_of(o.err, c.line), 1u) << o.err;
        EXPECT_TRUE(no_files_in(tmp));
    }
}

TEST(BrzBuild, KeyFillingAnEmptyBufferExactlyBuilds)
{
    temp_dir dir;
    request r;
    r.memory_mb = 1;
    r.tmp_dir = dir.path("");
    const std::vector<std::string> keys = {std::string((1u << 20) - 12, 'k')};
    const outcome o = build_over(keys, r);
    ASSERT_TRUE(o.mphf) << o.err;
    EXPECT_EQ(search(o.mphf.get(), keys[0]), 0u);
    EXPECT_TRUE(no_files_in(dir.path("")));
}

TEST(BrzBuild, TooManyFilesForTheOpenFileLimit)
{
    // Keys of 100,000 bytes, ten to a 1 MB block: 40 keys make 4 files, and
    // 4 + 16 files need a limit of 20 or more.
    std::vector<std::string> keys;
    for (char ch = '0'; ch < '0' + 40; ++ch) keys.emplace_back(100000, ch);
    temp_dir dir;
    request r;
    r.memory_mb = 1;
    r.tmp_dir = dir.path("");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 19;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const outcome o = build_over(keys, r);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(o.mphf);
    EXPECT_EQ(count_of(o.err, "Partitioning step wrote 4 temporary files\n"), 1u) << o.err;
    EXPECT_EQ(count_of(o.err, "Too many temporary files (4) for the open-file limit\n"), 1u) << o.err;
    EXPECT_TRUE(no_files_in(dir.path("")));
}

TEST(BrzBuild, KeyRepeatedAsOftenAsABucketHoldsOverfillsEveryAttempt)
{
    temp_dir dir;
    request r;
    r.tmp_dir = dir.path("");
    const outcome o = build_over(std::vector<std::string>(256, "same"), r);
    EXPECT_FALSE(o.mphf);
    EXPECT_EQ(count_of(o.err, "reached 256 keys - "), 10u) << o.err;
    EXPECT_EQ(count_of(o.err, "reached 256 keys - 0 iterations remaining\n"), 1u) << o.err;
    EXPECT_TRUE(no_files_in(dir.path("")));
}

// A million distinct 8-byte keys, a bijective mix of a counter, through a
// record source: made fast, and held once.
class MillionKeys : public testing::Test {
protected:
    static constexpr uint32_t count = 1000000;
    std::vector<uint64_t> keys = [] {
        std::vector<uint64_t> k(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t z = i * 0x9E3779B97F4A7C15u;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            k[i] = z ^ (z >> 27);
        }
        return k;
    }();

    outcome build(const request &r)
    {
        vorn_io_adapter *source = vorn_io_struct_vector_adapter(keys.data(), 8, 0, 8, count);
        outcome o = build_with(source, r);
        vorn_io_struct_vector_adapter_destroy(source);
        return o;
    }
};

// Bucket order, and arrival order inside a bucket, do not depend on where the
// blocks end, nor seeds on which thread builds a bucket: one function for all.
TEST_F(MillionKeys, SeveralBlocksAndThreadsBuildTheSameBytes)
{
    temp_dir dir;
    struct variant {
        uint32_t memory_mb;
        uint32_t threads;
        const char *files; // the partitioning line
    };
    const variant variants[] = {
        {0, 1, "Partitioning step wrote 1 temporary files\n"},
        {1, 1, "Partitioning step wrote 20 temporary files\n"},
        {1, 2, "Partitioning step wrote 20 temporary files\n"},
    };
    std::string first;
    for (const auto &v : variants) {
        SCOPED_TRACE(std::to_string(v.memory_mb) + " MB, threads " + std::to_string(v.threads));
        request r;
        r.memory_mb = v.memory_mb;
        r.threads = v.threads;
        r.tmp_dir = dir.path("");
        const outcome o = build(r);
        ASSERT_TRUE(o.mphf) << o.err;
        EXPECT_EQ(count_of(o.err, v.files), 1u) << o.err;
        EXPECT_TRUE(no_files_in(dir.path("")));
        const std::string bytes = dump_to_string(o.mphf.get());
        if (first.empty()) {
            first = bytes;
            std::vector<bool> taken(count);
            for (const uint64_t &key : keys) {
                const uint32_t index = vorn_search(o.mphf.get(), reinterpret_cast<const char *>(&key), 8);
                ASSERT_LT(index, count);
                ASSERT_FALSE(taken[index]);
                taken[index] = true;
            }
        } else {
            EXPECT_TRUE(bytes == first) << "a different function";
        }
    }
}

// A temporary directory where every user may replace files is named in a
// warning; the files themselves are safe there all the same.
TEST(BrzBuild, TemporaryDirectoryOpenToAllIsWarnedAbout)
{
    temp_dir dir;
    const std::string shared = dir.path("shared");
    std::filesystem::create_directory(shared);
    for (const auto perms : {std::filesystem::perms::all,
                             std::filesystem::perms::all | std::filesystem::perms::sticky_bit}) {
        std::filesystem::permissions(shared, perms);
        request r;
        r.tmp_dir = shared;
        const outcome o = build_over(random_keys(100, 6), r);
        ASSERT_TRUE(o.mphf) << o.err;
        const bool sticky = (perms & std::filesystem::perms::sticky_bit) != std::filesystem::perms::none;
        EXPECT_EQ(count_of(o.err, "Warning: every user may replace files in the temporary directory " + shared +
                                      " (no sticky bit)\n"),
                  sticky ? 0u : 1u)
            << o.err;
        EXPECT_TRUE(no_files_in(shared));
    }
}

// Keys that count up, and at one key call a hook: a build over them can be
// looked at, or ended, in the middle of writing its temporary files. 20 bytes a
// key in a 1 MB block: three files are written by key 200,000.
struct hooked_keys {
    uint32_t next = 0;
    uint32_t hook_at;
    void (*hook)(hooked_keys &);
    int sig = 0;
    std::string dir;
    uint64_t key = 0;

    vorn_io_adapter source(uint32_t count)
    {
        return {this, count,
                [](void *data, char **key, uint32_t *keylen) {
                    auto &c = *static_cast<hooked_keys *>(data);
                    if (c.next == c.hook_at) c.hook(c);
                    c.key = uint64_t{c.next++} * 0x9E3779B97F4A7C15u;
                    *key = reinterpret_cast<char *>(&c.key);
                    *keylen = 8;
                    return 8;
                },
                [](void *, char *, uint32_t) {}, [](void *data) { static_cast<hooked_keys *>(data)->next = 0; }};
    }
};

vorn_mphf *build_brz_in(hooked_keys &keys, uint32_t count)
{
    vorn_io_adapter source = keys.source(count);
    vorn_config *config = vorn_config_new(&source);
    vorn_config_set_algo(config, VORN_BRZ);
    vorn_config_set_tmp_dir(config, keys.dir.c_str());
    vorn_config_set_memory_availability(config, 1);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    return mphf;
}

// The temporary files have no name from the moment they are created: a build
// ended by any signal, SIGKILL included, leaves nothing in the directory.
TEST(BrzBuild, InterruptedBuildLeavesNoFiles)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        temp_dir dir;
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            hooked_keys keys{0, 200000, [](hooked_keys &k) { raise(k.sig); }, sig, dir.path("")};
            build_brz_in(keys, 300000);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(no_files_in(dir.path("")));
    }
}

// Midway through a build its files are open, private (0600) and nameless, and
// symlinks planted at names a build might take (the process id and a counter,
// or the prefix with guessed endings) lead nowhere: the file they point to is
// never written.
TEST(BrzBuild, TemporaryFilesArePrivateAndNamelessAndNeverFollowLinks)
{
    temp_dir dir;
    const std::string victim = dir.path("victim");
    write_file(victim, "untouched");
    const std::string tmp = dir.path("tmp");
    std::filesystem::create_directory(tmp);
    for (uint32_t j = 0; j < 8; ++j) {
        for (const std::string &name :
             {"vorn_brz_" + std::to_string(getpid()) + "_" + std::to_string(j) + ".tmp",
              "vorn_brz_" + std::string(6, static_cast<char>('a' + j)), "vorn_brz_" + std::string(6, 'X')}) {
            std::error_code ignored;
            std::filesystem::create_symlink(victim, tmp + "/" + name, ignored);
        }
    }
    const auto links = std::distance(std::filesystem::directory_iterator(tmp), std::filesystem::directory_iterator());

    static uint32_t open_files, private_files;
    open_files = private_files = 0;
    hooked_keys keys{0, 200000,
                     [](hooked_keys &k) {
                         // Every open descriptor into the directory: a deleted file of mode 0600.
                         for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
                             std::error_code error;
                             const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
                             if (error || target.rfind(k.dir, 0) != 0) continue;
                             ++open_files;
                             struct stat st;
                             if (stat(fd.path().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600 && st.st_nlink == 0 &&
                                 target.find(" (deleted)") != std::string::npos)
                                 ++private_files;
                         }
                     },
                     0, tmp};
    const mphf_ptr mphf(build_brz_in(keys, 300000), &vorn_destroy);
    ASSERT_TRUE(mphf);
    EXPECT_GE(open_files, 3u);
    EXPECT_EQ(private_files, open_files);
    EXPECT_EQ(read_file(victim), "untouched");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp), std::filesystem::directory_iterator()), links);
}

// The build writes the function to the stream it was given; a dump to that
// stream right after it adds nothing, any other dump writes a whole copy.
TEST(BrzOutputStream, OneCopyWhereTheBuildWroteAndWholeCopiesElsewhere)
{
    const auto keys = random_keys(500, 4);
    enum class then { dump_to_same, dump_to_other, write_then_dump_to_same, dump_twice_to_same, no_stream };
    struct stream_case {
        const char *what;
        then step;
        size_t copies_in_s; // whole stored functions in the build's stream
        size_t copies_in_t;
        size_t extra_bytes_in_s;
    };
    const stream_case cases[] = {
        {"dump to the same stream", then::dump_to_same, 1, 0, 0},
        {"dump to another stream", then::dump_to_other, 1, 1, 0},
        // Anything written since the build means the stream is elsewhere now.
        {"something written in between", then::write_then_dump_to_same, 2, 0, 1},
        // The mark is spent by the first dump.
        {"two dumps to the same stream", then::dump_twice_to_same, 2, 0, 0},
        {"no stream", then::no_stream, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        FILE *s = std::fopen(dir.path("s.mph").c_str(), "wb");
        FILE *t = std::fopen(dir.path("t.mph").c_str(), "wb");
        ASSERT_TRUE(s && t);
        request r;
        r.tmp_dir = dir.path("");
        r.stream = c.step == then::no_stream ? nullptr : s;
        const outcome o = build_over(keys, r);
        ASSERT_TRUE(o.mphf) << o.err;
        EXPECT_EQ(count_of(o.err, "Writing the function to the output stream\n"), c.copies_in_s ? 1u : 0u);
        switch (c.step) {
        case then::dump_to_same: EXPECT_EQ(vorn_dump(o.mphf.get(), s), 1); break;
        case then::dump_to_other:
        case then::no_stream: EXPECT_EQ(vorn_dump(o.mphf.get(), t), 1); break;
        case then::write_then_dump_to_same:
            std::fputc('x', s);
            EXPECT_EQ(vorn_dump(o.mphf.get(), s), 1);
            break;
        case then::dump_twice_to_same:
            EXPECT_EQ(vorn_dump(o.mphf.get(), s), 1);
            EXPECT_EQ(vorn_dump(o.mphf.get(), s), 1);
            break;
        }
        std::fclose(s);
        std::fclose(t);
        const std::string one = dump_to_string(o.mphf.get());
        std::string expected_s;
        for (size_t i = 0; i < c.copies_in_s; ++i) expected_s += (i == 1 && c.extra_bytes_in_s ? "x" : "") + one;
        EXPECT_TRUE(read_file(dir.path("s.mph")) == expected_s);
        std::string expected_t;
        for (size_t i = 0; i < c.copies_in_t; ++i) expected_t += one;
        EXPECT_TRUE(read_file(dir.path("t.mph")) == expected_t);
        if (c.copies_in_s) {
            const mphf_ptr loaded(load_from_string(read_file(dir.path("s.mph"))), &vorn_destroy);
            ASSERT_TRUE(loaded);
            for (const auto &key : keys) EXPECT_EQ(search(loaded.get(), key), search(o.mphf.get(), key));
        }
    }
}

TEST(BrzOutputStream, FailedBuildWritesNothing)
{
    temp_dir dir;
    auto keys = random_keys(50, 9);
    keys.push_back(keys[3]);
    FILE *s = std::fopen(dir.path("s.mph").c_str(), "wb");
    ASSERT_NE(s, nullptr);
    request r;
    r.tmp_dir = dir.path("");
    r.stream = s;
    EXPECT_FALSE(build_over(keys, r).mphf);
    std::fclose(s);
    EXPECT_EQ(read_file(dir.path("s.mph")), "");
}

// Fields that disagree with each other would send evaluation outside the
// arrays or past m: each is refused at load.
TEST(BrzLoad, InconsistentFieldsAreRefused)
{
    temp_dir dir;
    request r;
    r.tmp_dir = dir.path("");
    const outcome o = build_over(random_keys(1000, 13), r);
    ASSERT_TRUE(o.mphf) << o.err;
    const brz_data *d = data_of(o.mphf.get());
    const std::string stored = dump_to_string(o.mphf.get());
    // "brz", its NUL and the size; then h0 as a u32 length and its bytes.
    const size_t fields = 8 + 4 + word_at(stored, 8);
    const size_t m_at = fields, k_at = fields + 4, bkind_at = fields + 8, h_at = fields + 12, gsize_at = fields + 16;
    const size_t offset_at = fields + 20, gstart_at = offset_at + 4 * d->k;
    const size_t r_at = gstart_at + 4 * d->k + d->H * d->k, g_at = r_at + d->k;
    ASSERT_EQ(stored.size(), g_at + d->gsize);
    const uint32_t m = d->m, k = d->k, gsize = d->gsize;
    expect_flips_refused(
        stored, {
                    {"m other than the header's size", m_at, m + 1},
                    {"no buckets", k_at, 0},
                    {"more buckets than keys", k_at, m + 1},
                    {"one bucket more", k_at, k + 1},
                    {"unknown bucket hash", bkind_at, VORN_HASH_COUNT},
                    {"bucket states of another size", h_at, 8},
                    {"g one byte longer", gsize_at, gsize + 1},
                    {"g one byte shorter", gsize_at, gsize - 1},
                    {"first offset not 0", offset_at, 1},
                    {"second offset one more", offset_at + 4, d->offset[1] + 1},
                    {"second gstart one more", gstart_at + 4, d->gstart[1] + 1},
                    {"first bucket empty but its values", r_at, word_at(stored, r_at) & ~0xFFu},
                    {"first bucket's r two more", r_at, word_at(stored, r_at) + 2},
                    {"first 16 vertices chosen by none", g_at, 0xFFFFFFFF},
                    {"first 16 vertices all chosen", g_at, 0},
                });
}

// hashgen as users run it: the budget, the temporary directory and the threads
// change how the file is made, never its bytes, and the file holds one copy
// though hashgen dumps the function where the build already wrote it.
TEST(BrzPrograms, HashgenOptionsGiveTheSameFileThatPackcheckPasses)
{
    temp_dir dir;
    const std::string keys = dir.path("keys.txt");
    write_lines(keys, random_keys(100000, 17));
    struct option_case {
        std::vector<std::string> options;
        const char *files; // the partitioning line
    };
    const option_case cases[] = {
        {{}, "Partitioning step wrote 1 temporary files\n"},
        {{"-M", "1", "-d", dir.path("")}, "Partitioning step wrote 3 temporary files\n"},
        {{"-M", "1", "--threads", "2"}, "Partitioning step wrote 3 temporary files\n"},
    };
    std::string first;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.size());
        const std::string mph = dir.path("f.mph");
        std::vector<std::string> args = {"-g", "-v", "-a", "brz", "-s", "3", "-m", mph};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(keys);
        const run_result built = run_program(HASHGEN_PATH, args);
        ASSERT_EQ(built.status, 0) << built.err;
        EXPECT_EQ(count_of(built.err, c.files), 1u) << built.err;
        const std::string stored = read_file(mph);
        const mphf_ptr loaded(load_from_string(stored), &vorn_destroy);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(dump_to_string(loaded.get()) == stored) << "one copy";
        if (first.empty()) first = stored;
        EXPECT_TRUE(stored == first);
        const run_result checked = run_program(std::string(VORN_TOOLS_DIR) + "/packcheck", {"-m", mph, keys});
        EXPECT_EQ(checked.status, 0) << checked.err;
    }
    const run_result bad = run_program(HASHGEN_PATH, {"-g", "-a", "brz", "--threads", "two", keys});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Invalid number of threads two\n");
}

TEST(BrzSettings, ValuesOutsideTheirRangeTakeTheirDefaults)
{
    vorn_config *config = vorn_config_new(nullptr);
    vorn_config_set_algo(config, VORN_BRZ);
    const auto &s = *static_cast<brz_config_data *>(config->algo_data);
    const std::pair<uint32_t, uint32_t> b_cases[] = {{0, 128}, {63, 128}, {64, 64}, {128, 128}, {175, 175}, {176, 128}};
    for (auto [in, out] : b_cases) {
        vorn_config_set_b(config, in);
        EXPECT_EQ(s.b, out) << in;
    }
    const std::pair<uint32_t, uint32_t> memory_cases[] = {{0, 300}, {1, 1}, {4095, 4095}, {5000, 4095}};
    for (auto [in, out] : memory_cases) {
        vorn_config_set_memory_availability(config, in);
        EXPECT_EQ(brz_budget_mb(s), out) << in;
    }
    const std::pair<uint32_t, uint32_t> thread_cases[] = {{0, 1}, {1, 1}, {2, 2}};
    for (auto [in, out] : thread_cases) {
        vorn_config_set_threads(config, in);
        EXPECT_EQ(s.threads, out) << in;
    }
    vorn_config_set_tmp_dir(config, "/some/where");
    EXPECT_EQ(s.tmp_dir, "/some/where");
    vorn_config_set_tmp_dir(config, nullptr);
    EXPECT_FALSE(s.tmp_dir);
    vorn_config_destroy(config);
}

TEST(BrzSettings, CAboveThreeIsThree)
{
    temp_dir dir;
    const auto keys = random_keys(1000, 12);
    request at_three, above;
    at_three.c = 3.0;
    above.c = 4.0;
    at_three.tmp_dir = above.tmp_dir = dir.path("");
    const outcome x = build_over(keys, at_three), y = build_over(keys, above);
    ASSERT_TRUE(x.mphf && y.mphf);
    EXPECT_TRUE(dump_to_string(x.mphf.get()) == dump_to_string(y.mphf.get()));
}

} // namespace
