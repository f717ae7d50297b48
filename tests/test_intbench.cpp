#include "test_support.h"
#include "vorn.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Intbench, StopsWithStatus255WhenTheFirstBuildFails)
{
    // Once the library offers BMZ the run times real builds for minutes; that
    // belongs to benchmarking, not to the test suite.
    if (vorn_mphf *mphf = build_function(random_keys(100, 1), VORN_BMZ)) {
        vorn_destroy(mphf);
        GTEST_SKIP() << "BMZ is available: intbench runs its benchmarks";
    }
    const run_result r = run_program(std::string(VORN_TOOLS_DIR) + "/intbench", {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // No line feed after the message.
    EXPECT_EQ(r.err, std::string("Failed to create mphf for algorithm ") + vorn_names[VORN_BMZ] + " with 1000000 keys");
}

} // namespace
