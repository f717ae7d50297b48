// Stopping a build from outside: every algorithm gives up once its stop flag is
// raised, says so, and leaves no temporary files; a flag never raised changes
// nothing.
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A byte-vector source that raises a flag once it has handed out its last key of
// the first pass: the build is stopped after it has read every key once, as if
// another thread had asked at that moment.
struct raising_source {
    vorn_io_adapter *inner;
    int *flag;
    uint32_t read = 0;
    vorn_io_adapter adapter{};

    raising_source(vorn_io_adapter *inner_source, int *stop) : inner(inner_source), flag(stop)
    {
        adapter = *inner;
        adapter.user_data = this;
        adapter.read_key = [](void *self, char **key, uint32_t *keylen) {
            auto &s = *static_cast<raising_source *>(self);
            const int length = s.inner->read_key(s.inner->user_data, key, keylen);
            if (++s.read == s.inner->key_count) __atomic_store_n(s.flag, 1, __ATOMIC_RELAXED);
            return length;
        };
        adapter.release_key = [](void *self, char *key, uint32_t keylen) {
            auto &s = *static_cast<raising_source *>(self);
            s.inner->release_key(s.inner->user_data, key, keylen);
        };
        adapter.restart = [](void *self) {
            auto &s = *static_cast<raising_source *>(self);
            s.inner->restart(s.inner->user_data);
        };
    }
};

// The test's keys as a byte-vector source.
struct test_keys {
    std::vector<std::string> keys;
    std::vector<const char *> pointers;
    std::vector<uint32_t> lengths;
    vorn_io_adapter *source;

    explicit test_keys(VORN_ALGO algo) : keys(random_keys(algo == VORN_BMZ8 ? 200 : 5000, 17))
    {
        for (const std::string &key : keys) {
            pointers.push_back(key.data());
            lengths.push_back(static_cast<uint32_t>(key.size()));
        }
        source = vorn_io_byte_vector_adapter(pointers.data(), lengths.data(), static_cast<uint32_t>(keys.size()));
    }
    ~test_keys() { vorn_io_byte_vector_adapter_destroy(source); }
};

enum class raise_at { never, before_the_build, after_the_first_pass };

struct stop_result {
    vorn_mphf *mphf;
    std::string failure;
    std::string stored; // bytes of the function, if one was built
    bool temp_files_left;
};

stop_result build_with_flag(VORN_ALGO algo, raise_at when)
{
    const test_keys keys(algo);
    int flag = when == raise_at::before_the_build ? 1 : 0;
    int never = 0;
    raising_source raising(keys.source, when == raise_at::after_the_first_pass ? &flag : &never);
    temp_dir tmp;
    const std::string dir = tmp.path("brz");
    std::filesystem::create_directory(dir);

    vorn_config *config = vorn_config_new(&raising.adapter);
    vorn_config_set_algo(config, algo);
    vorn_config_set_seed(config, 3);
    vorn_config_set_tmp_dir(config, dir.c_str());
    vorn_config_set_stop(config, &flag);
    stop_result result{vorn_new(config), vorn_config_last_failure(config), "", false};
    vorn_config_destroy(config);
    if (result.mphf) result.stored = dump_to_string(result.mphf);
    result.temp_files_left = !std::filesystem::is_empty(dir);
    return result;
}

class StopFlag : public ::testing::TestWithParam<int> {
protected:
    VORN_ALGO algo() const { return static_cast<VORN_ALGO>(GetParam()); }
};

TEST_P(StopFlag, RaisedBeforeOrDuringABuildStopsIt)
{
    for (raise_at when : {raise_at::before_the_build, raise_at::after_the_first_pass}) {
        const stop_result stopped = build_with_flag(algo(), when);
        EXPECT_EQ(stopped.mphf, nullptr);
        EXPECT_EQ(stopped.failure, "The build was stopped\n");
        EXPECT_FALSE(stopped.temp_files_left);
        vorn_destroy(stopped.mphf);
    }
}

TEST_P(StopFlag, NeverRaisedChangesNothing)
{
    const stop_result built = build_with_flag(algo(), raise_at::never);
    ASSERT_NE(built.mphf, nullptr) << built.failure;
    EXPECT_EQ(built.failure, "");
    EXPECT_FALSE(built.temp_files_left);

    // The same build on a record without a flag gives the same bytes.
    const test_keys keys(algo());
    vorn_config *config = vorn_config_new(keys.source);
    vorn_config_set_algo(config, algo());
    vorn_config_set_seed(config, 3);
    vorn_mphf *plain = vorn_new(config);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dump_to_string(plain), built.stored);
    vorn_destroy(plain);
    vorn_config_destroy(config);
    vorn_destroy(built.mphf);
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, StopFlag, ::testing::Range(0, static_cast<int>(VORN_COUNT)),
                         [](const ::testing::TestParamInfo<int> &info) { return std::string(vorn_names[info.param]); });

} // namespace
