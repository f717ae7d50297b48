// Compiler helpers: forced inlining, and the popcnt and pdep instructions behind
// a runtime check, so that a library built here runs on any x86-64 and still counts bits in
// one instruction where the processor has it.
#ifndef VORN_COMPILER_H
#define VORN_COMPILER_H

#define VORN_ALWAYS_INLINE inline __attribute__((always_inline))
// The same for a lambda, written after its parameter list.
#define VORN_LAMBDA_INLINE __attribute__((always_inline))

#if defined(__x86_64__) && defined(__GNUC__)
#define VORN_TARGET_POPCNT __attribute__((target("popcnt")))
// For the few functions called only where has_bmi2() holds (every such
// processor has popcnt and bmi1 too): every variable shift is then one
// instruction instead of three, which matters on a query's path. Not lzcnt, a
// feature of its own: a count of leading zeros stays bsr there.
#define VORN_TARGET_BMI2 __attribute__((target("popcnt,bmi,bmi2")))
#else
#define VORN_TARGET_POPCNT
#define VORN_TARGET_BMI2
#endif

namespace vorn {

#if defined(__x86_64__) && defined(__GNUC__)
inline bool has_popcnt()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return has;
}
// Elsewhere the bmi2 instructions (pdep) are emitted through inline assembly, so
// that no function needs a target attribute for them; they run only where this
// says so.
inline bool has_bmi2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return has;
}
#else
inline bool has_popcnt() { return false; }
inline bool has_bmi2() { return false; }
#endif

} // namespace vorn

#endif
