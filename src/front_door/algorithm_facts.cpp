// What each algorithm accepts: the names and parameter bounds callers may ask
// for before they build.
#include "vorn.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct param_row {
    int algo;
    VORN_PARAM param;
    vorn_param_bounds bounds;
};

constexpr double unbounded = std::numeric_limits<double>::infinity();

// used, integer, lower, upper, default
constexpr param_row param_rows[] = {
    {VORN_BMZ, VORN_PARAM_C, {1, 0, 0.93, 1.99, 1.15}},
    {VORN_BMZ8, VORN_PARAM_C, {1, 0, 0.93, unbounded, 1.15}},
    {VORN_CHM, VORN_PARAM_C, {1, 0, 2.0, unbounded, 2.09}},
    {VORN_BRZ, VORN_PARAM_C, {1, 0, 1.23, 3.0, 1.23}},
    {VORN_BRZ, VORN_PARAM_B, {1, 1, 64, 175, 128}},
    {VORN_BRZ, VORN_PARAM_MEMORY, {1, 1, 1, 4095, 300}},
    {VORN_BRZ, VORN_PARAM_THREADS, {1, 1, 1, 256, 1}},
    {VORN_BRZ, VORN_PARAM_TMP_DIR, {1, 0, 0, 0, 0}},
    {VORN_FCH, VORN_PARAM_C, {1, 0, 2.0, unbounded, 4.0}},
    {VORN_BDZ, VORN_PARAM_C, {1, 0, 1.23, unbounded, 1.23}},
    {VORN_BDZ, VORN_PARAM_B, {1, 1, 3, 10, 7}},
    {VORN_BDZ_PH, VORN_PARAM_C, {1, 0, 1.23, unbounded, 1.23}},
    {VORN_CHD_PH, VORN_PARAM_C, {1, 0, 0.5, 0.99, 0.5}},
    {VORN_CHD_PH, VORN_PARAM_B, {1, 1, 1, 14, 4}},
    {VORN_CHD_PH, VORN_PARAM_KEYS_PER_BIN, {1, 1, 1, 127, 1}},
    {VORN_CHD, VORN_PARAM_C, {1, 0, 0.5, 0.99, 0.99}},
    {VORN_CHD, VORN_PARAM_B, {1, 1, 1, 14, 4}},
    {VORN_CHD, VORN_PARAM_KEYS_PER_BIN, {1, 1, 1, 127, 1}},
};

} // namespace

extern "C" {

VORN_ALGO vorn_algo_by_name(const char *name)
{
    if (!name) return VORN_COUNT;
    for (int a = 0; a < VORN_COUNT; ++a)
        if (vorn_names[a] && std::strcmp(vorn_names[a], name) == 0) return static_cast<VORN_ALGO>(a);
    return VORN_COUNT;
}

int vorn_algo_param_bounds(int algo, int param, vorn_param_bounds *bounds)
{
    if (!bounds) return 0;
    *bounds = vorn_param_bounds{};
    if (algo < 0 || algo >= VORN_COUNT || param < 0 || param >= VORN_PARAM_COUNT) return 0;
    for (const param_row &row : param_rows)
        if (row.algo == algo && row.param == param) *bounds = row.bounds;
    return 1;
}

} // extern "C"
