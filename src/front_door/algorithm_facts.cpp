// What each algorithm accepts and promises, as callers may ask before they
// build: read from the registry's rows.
#include "vorn.h"

#include "algorithms/registry.h"

#include <cstring>

using vorn::algorithm_row;
using vorn::algorithm_row_of;

extern "C" {

// Looks a name up by exact string comparison against every registry row. A null or unknown name
// yields VORN_COUNT, which is also the bound that other entry points reject as an algorithm.
VORN_ALGO vorn_algo_by_name(const char *name)
{
    if (!name) return VORN_COUNT;
    for (const algorithm_row &row : vorn::algorithm_rows)
        if (std::strcmp(row.name, name) == 0) return row.id;
    return VORN_COUNT;
}

// The record is cleared before any check, so the caller sees a zeroed record on every path. The
// result is 1 for any known algorithm and any parameter below VORN_PARAM_COUNT, even one the
// algorithm does not use; in that case the record stays zeroed and its first field stays 0.
int vorn_algo_param_bounds(int algo, int param, vorn_param_bounds *bounds)
{
    if (!bounds) return 0;
    *bounds = vorn_param_bounds{};
    // A negative number is refused before the cast, which would otherwise turn -1 into a huge row
    // index.
    const algorithm_row *row = algo < 0 ? nullptr : algorithm_row_of(static_cast<uint32_t>(algo));
    if (!row || param < 0 || param >= VORN_PARAM_COUNT) return 0;
    const vorn::setting_range &range = row->settings[param];
    if (range.used)
        *bounds = {1, range.integer ? 1 : 0, range.lower, range.upper, range.default_value};
    return 1;
}

int vorn_algo_facts_of(int algo, vorn_algo_facts *facts)
{
    if (!facts) return 0;
    *facts = vorn_algo_facts{};
    const algorithm_row *row = algo < 0 ? nullptr : algorithm_row_of(static_cast<uint32_t>(algo));
    if (!row) return 0;
    *facts = row->facts;
    return 1;
}

// Zero both for an algorithm that is not minimal and for an unknown algorithm number.
int vorn_minimal(int algo)
{
    vorn_algo_facts facts;
    return vorn_algo_facts_of(algo, &facts) && facts.minimal;
}

} // extern "C"
