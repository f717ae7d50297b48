// What threads may share. Queries only read a function, so many threads may
// query one built, loaded or mapped function at once; builds keep their state in
// their own settings, so builds on separate records run side by side. Run under
// ThreadSanitizer (-DVORN_TSAN=ON) these find races; elsewhere they check that
// every thread sees the same answers.
#include "test_support.h"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned query_threads = 4;

// The indexes each thread computes for every key, compared afterwards on the
// main thread.
std::vector<std::vector<uint32_t>> query_concurrently(const std::vector<std::string> &keys,
                                                      const std::function<uint32_t(const std::string &)> &query)
{
    std::vector<std::vector<uint32_t>> answers(query_threads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < query_threads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread walks the keys from another starting point.
            for (size_t i = 0; i < keys.size(); ++i) answers[t].push_back(query(keys[(i + t * 997) % keys.size()]));
        });
    }
    for (auto &thread : threads) thread.join();
    return answers;
}

TEST(Threads, ConcurrentQueriesOnBuiltLoadedAndMappedFunctionsAgree)
{
    temp_dir dir;
    for (const auto &c : every_algorithm) {
        SCOPED_TRACE(vorn::algorithm_name(c.algo));
        const auto keys = random_keys(std::min<uint32_t>(c.max_keys, 20000), 17);
        vorn::options opts;
        opts.algorithm = c.algo;
        opts.seed = 3;
        const vorn::function built = vorn::function::build(keys, opts);
        built.save(dir.path("f.mph"));
        const vorn::function loaded = vorn::function::load(dir.path("f.mph"));
        const std::vector<char> block = built.pack();
        write_file(dir.path("f.packed"), std::string(block.begin(), block.end()));
        const vorn::mapped_function mapped = vorn::mapped_function::open(dir.path("f.packed"));

        std::vector<uint32_t> expected;
        for (size_t i = 0; i < keys.size(); ++i) expected.push_back(built(keys[i]));
        const std::function<uint32_t(const std::string &)> forms[] = {
            [&](const std::string &key) { return built(key); },
            [&](const std::string &key) { return loaded(key); },
            [&](const std::string &key) { return mapped(key); },
            [&](const std::string &key) { return vorn::search_packed(block.data(), key); },
        };
        for (const auto &form : forms) {
            const auto answers = query_concurrently(keys, form);
            for (unsigned t = 0; t < query_threads; ++t) {
                for (size_t i = 0; i < keys.size(); ++i)
                    ASSERT_EQ(answers[t][i], expected[(i + t * 997) % keys.size()]) << "thread " << t;
            }
        }
    }
}

// Two builds at once on separate settings. With a seed of their own each gives
// the function it gives alone; drawing from the shared rand() both still give
// valid functions, though which draws each takes depends on the timing.
TEST(Threads, ConcurrentBuildsOnSeparateSettings)
{
    const auto first_keys = random_keys(30000, 1), second_keys = random_keys(30000, 2);
    vorn::options first_opts, second_opts;
    first_opts.algorithm = VORN_CHD;
    first_opts.seed = 11;
    second_opts.algorithm = VORN_BDZ;
    second_opts.seed = 12;
    const std::string first_alone = dump_to_string(
        const_cast<vorn_mphf *>(vorn::function::build(first_keys, first_opts).get()));
    const std::string second_alone = dump_to_string(
        const_cast<vorn_mphf *>(vorn::function::build(second_keys, second_opts).get()));

    for (const bool seeded : {true, false}) {
        SCOPED_TRACE(seeded ? "own seeds" : "shared rand()");
        if (!seeded) {
            first_opts.seed.reset();
            second_opts.seed.reset();
        }
        std::string first_bytes, second_bytes;
        std::vector<uint32_t> first_answers, second_answers;
        auto build = [](const std::vector<std::string> &keys, const vorn::options &opts, std::string &bytes,
                        std::vector<uint32_t> &answers) {
            const vorn::function f = vorn::function::build(keys, opts);
            bytes = dump_to_string(const_cast<vorn_mphf *>(f.get()));
            for (const auto &key : keys) answers.push_back(f(key));
        };
        std::thread one(build, std::cref(first_keys), std::cref(first_opts), std::ref(first_bytes),
                        std::ref(first_answers));
        std::thread two(build, std::cref(second_keys), std::cref(second_opts), std::ref(second_bytes),
                        std::ref(second_answers));
        one.join();
        two.join();
        if (seeded) {
            EXPECT_EQ(first_bytes, first_alone);
            EXPECT_EQ(second_bytes, second_alone);
        }
        // Minimal functions: every key its own index.
        for (const auto *answers : {&first_answers, &second_answers}) {
            std::vector<bool> taken(answers->size(), false);
            for (uint32_t index : *answers) {
                ASSERT_LT(index, answers->size());
                ASSERT_FALSE(taken[index]);
                taken[index] = true;
            }
        }
    }
}

} // namespace

