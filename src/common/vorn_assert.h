// Invariant checks that stay on in every build type, Release included.
//
// A failed check prints the condition text on standard error and aborts; the text
// is part of the library's contract ("idx < cs->n", "stack->pointer > 0"), so
// callers write the condition exactly as it should read.
#ifndef VORN_ASSERT_H
#define VORN_ASSERT_H

namespace vorn {

[[noreturn]] void vorn_assert_fail(const char *condition, const char *file, int line,
                                   const char *function);

// The same check with its text given apart, for code shared by units whose
// texts name their own records ("bmz8->g", "bmz->g").
#define vorn_assert_text(condition, text)                                        \
    ((condition) ? static_cast<void>(0) : ::vorn::vorn_assert_fail(text, __FILE__, __LINE__, __func__))

#define vorn_assert(condition)                                                   \
    ((condition) ? static_cast<void>(0)                                          \
                 : ::vorn::vorn_assert_fail(#condition, __FILE__, __LINE__, __func__))

} // namespace vorn

#endif
