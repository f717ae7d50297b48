/*
 * Prints a failed invariant check's condition, file, line and function on standard error, then
 * aborts the process.
 */
#include "common/vorn_assert.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {

void vorn_assert_fail(const char *condition, const char *file, int line, const char *function)
{
    // Buffered standard output is written out first, because abort does not flush streams.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::abort();
}

} // namespace vorn
