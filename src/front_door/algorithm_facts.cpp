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

struct facts_row {
    int algo;
    vorn_algo_facts facts;
};

// minimal, order-preserving, what a foreign key may get
constexpr facts_row facts_rows[] = {
    {VORN_BMZ, {1, 0, VORN_FOREIGN_ANY}},
    {VORN_BMZ8, {1, 0, VORN_FOREIGN_ANY}},
    {VORN_CHM, {1, 1, VORN_FOREIGN_BELOW_SIZE}},
    {VORN_BRZ, {1, 0, VORN_FOREIGN_AT_MOST_SIZE}},
    {VORN_FCH, {1, 0, VORN_FOREIGN_BELOW_SIZE}},
    {VORN_BDZ, {1, 0, VORN_FOREIGN_AT_MOST_SIZE}},
    {VORN_BDZ_PH, {0, 0, VORN_FOREIGN_BELOW_SIZE}},
    {VORN_CHD_PH, {0, 0, VORN_FOREIGN_BELOW_SIZE}},
    {VORN_CHD, {1, 0, VORN_FOREIGN_AT_MOST_SIZE}},
};

} // namespace

extern "C" {

int vorn_algo_facts_of(int algo, vorn_algo_facts *facts)
{
    if (!facts) return 0;
    *facts = vorn_algo_facts{};
    for (const facts_row &row : facts_rows)
        if (row.algo == algo) {
            *facts = row.facts;
            return 1;
        }
    return 0;
}

int vorn_minimal(int algo)
{
    vorn_algo_facts facts;
    return vorn_algo_facts_of(algo, &facts) && facts.minimal;
}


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
