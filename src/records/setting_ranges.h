// The values an algorithm accepts for each of its settings, and what a build
// uses for a value given outside them. Every unit states its ranges once, beside
// its code; its setters and its build read them through setting_value, and the
// registry hands the same ranges to callers, so what a caller is told is what a
// build does.
#ifndef VORN_SETTING_RANGES_H
#define VORN_SETTING_RANGES_H

#include "vorn.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace vorn {

// What a build does with a value beyond one end of a setting's range: uses it
// as given (and fails with its reason if it cannot build with it), uses that
// end, or uses the default.
enum class beyond { kept, clamped, defaulted };

struct setting_range {
    bool used = false;    // the algorithm reads the setting
    bool integer = false; // whole numbers only
    double lower = 0.0, upper = 0.0, default_value = 0.0;
    beyond below = beyond::defaulted, above = beyond::defaulted;
    // Whether a negative or not-a-number value asks for the default, as 0 does,
    // or is tried as given.
    bool negative_is_default = true;
};

using setting_ranges = std::array<setting_range, VORN_PARAM_COUNT>;

inline constexpr double no_upper_bound = std::numeric_limits<double>::infinity();

// A real setting, a whole-number one, and one the algorithm uses without a range.
constexpr setting_range real_setting(double lower, double upper, double default_value,
                                     beyond below = beyond::kept, beyond above = beyond::defaulted)
{
    return {true, false, lower, upper, default_value, below, above, true};
}
constexpr setting_range whole_setting(double lower, double upper, double default_value,
                                      beyond above = beyond::defaulted)
{
    return {true, true, lower, upper, default_value, beyond::defaulted, above, true};
}
constexpr setting_range unranged_setting() { return {true, false, 0.0, 0.0, 0.0}; }

// A unit's ranges, listed by setting; the settings left out it does not read.
struct ranged_setting {
    VORN_PARAM param;
    setting_range range;
};
constexpr setting_ranges ranges_of(std::initializer_list<ranged_setting> list)
{
    setting_ranges ranges{};
    for (const ranged_setting &entry : list) ranges[entry.param] = entry.range;
    return ranges;
}

// The value a build uses for a setting given as `given`; 0 asks for the default.
constexpr double setting_value(const setting_range &r, double given)
{
    if (given == 0.0) return r.default_value;
    if (given >= r.lower && given <= r.upper) return given;
    if (!(given > 0.0)) return r.negative_is_default ? r.default_value : given;
    const beyond rule = given < r.lower ? r.below : r.above;
    if (rule == beyond::kept) return given;
    if (rule == beyond::defaulted) return r.default_value;
    return given < r.lower ? r.lower : r.upper;
}

// The same for a whole-number setting given to a setter.
constexpr uint32_t whole_value(const setting_range &r, uint32_t given)
{
    return static_cast<uint32_t>(setting_value(r, given));
}

} // namespace vorn

#endif
