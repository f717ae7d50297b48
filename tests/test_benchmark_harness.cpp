/*
 * Checks the benchmark harness: timeval_subtract, registration into a global list searched by
 * name, run_benchmarks calling each entry and printing its times, and the assertions that stop
 * misuse. The registry and the calls vector are shared by every test in this process, so only one
 * test registers in it, and the tests that must see no registrations, or that register the same
 * name twice, run their bodies in child processes.
 */
#include "containers/vorn_benchmark.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// The result is normalised to 0 ≤ tv_usec < 1000000 and the return value is 1 when x is earlier
// than y: 3.000900 − 5.000100 is −1.999200, kept as −2 s plus 800 µs.
TEST(TimevalSubtract, NormalisesAndSignals)
{
    struct Case {
        timeval x, y;
        timeval expected;
        int negative;
    };
    const Case cases[] = {
        {{5, 100}, {3, 900}, {1, 999200}, 0},
        {{3, 900}, {5, 100}, {-2, 800}, 1},
        {{2, 5}, {0, 0}, {2, 5}, 0},
        {{4, 7}, {4, 7}, {0, 0}, 0},
        {{1, 2500000}, {0, 0}, {3, 500000}, 0}, // x not normalised itself
    };
    for (const Case &c : cases) {
        timeval x = c.x, y = c.y, result{};
        EXPECT_EQ(timeval_subtract(&result, &x, &y), c.negative) << c.x.tv_sec << "." << c.x.tv_usec;
        EXPECT_EQ(result.tv_sec, c.expected.tv_sec);
        EXPECT_EQ(result.tv_usec, c.expected.tv_usec);
    }
}

TEST(BenchmarkHarnessDeathTest, NothingRegisteredRunsNothing)
{
    // A fresh process, whatever the other tests of this program registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits 0 only if nothing was printed and the registry is empty.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            run_benchmarks(0, nullptr);
            const bool quiet = testing::internal::GetCapturedStdout().empty();
            std::exit(quiet && global_benchmarks_length() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Restores the default style so later death tests run as before.
    GTEST_FLAG_SET(death_test_style, "fast");
}

// Each benchmark call appends its letter and iteration count, so the test can check both the order
// and the counts passed.
std::vector<std::string> calls;

void bench_a(int iters) { calls.push_back("a" + std::to_string(iters)); }
void bench_b(int iters) { calls.push_back("b" + std::to_string(iters)); }
void bench_c(int iters) { calls.push_back("c" + std::to_string(iters)); }

// The only test that registers in this process: run_benchmarks runs everything
// registered so far.
TEST(BenchmarkHarness, RunsInRegistrationOrderPrintingFourLinesEach)
{
    // Registered out of name order, so the run order can only come from registration order.
    bm_register("order_b", bench_b, 2);
    bm_register("order_a", bench_a, 1);
    bm_register("order_c", bench_c, 3);
    ASSERT_EQ(global_benchmarks_length(), 3u);
    ASSERT_NE(find_benchmark("order_a"), nullptr);
    EXPECT_EQ(find_benchmark("order_a")->iters, 1);
    // Names match whole; a prefix of a registered name finds nothing.
    EXPECT_EQ(find_benchmark("order"), nullptr);

    testing::internal::CaptureStdout();
    run_benchmarks(0, nullptr);
    // Flushes the buffered printf output so the captured text is complete.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(calls, (std::vector<std::string>{"b2", "a1", "c3"}));
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u) << out;
    const std::regex user("User time used  : [0-9]+\\.[0-9]{6}");
    const std::regex system("System time used: [0-9]+\\.[0-9]{6}");
    const char *names[] = {"order_b", "order_a", "order_c"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[4 * i], std::string("Benchmark: ") + names[i]);
        EXPECT_TRUE(std::regex_match(lines[4 * i + 1], user)) << lines[4 * i + 1];
        EXPECT_TRUE(std::regex_match(lines[4 * i + 2], system)) << lines[4 * i + 2];
        EXPECT_EQ(lines[4 * i + 3], "");
    }
}

// Both registrations run inside the dying child, so "twice" never reaches the registry that the
// ordering test counts.
TEST(BenchmarkHarnessDeathTest, MisuseStopsWithTheConditionText)
{
    EXPECT_DEATH(
        {
            bm_register("twice", bench_a, 1);
            bm_register("twice", bench_b, 1);
        },
        "Assertion `!find_benchmark\\(name\\)' failed");
    EXPECT_DEATH(bm_start("never registered"), "Assertion `benchmark' failed");
}

} // namespace
