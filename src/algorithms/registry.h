// What an algorithm is, in one row: its identity, its entry points, the values
// each of its settings accepts and the facts callers size their tables and
// tests by. The names (vorn_names), the front door's dispatch, the bounds and
// facts callers ask for, hashgen's notes and help, and the tests' lists of
// algorithms all read these rows.
#ifndef VORN_ALGORITHM_REGISTRY_H
#define VORN_ALGORITHM_REGISTRY_H

#include "records/entry_points.h"
#include "records/setting_ranges.h"
#include "vorn.h"

#include <cstdint>

namespace vorn {

struct algorithm_row {
    VORN_ALGO id;
    const char *name;
    const algorithm_entry_points *entry_points;
    setting_ranges settings;
    vorn_algo_facts facts;
};

// One row per VORN_ALGO, at its value.
extern const algorithm_row algorithm_rows[VORN_COUNT];

// The row of algo; null for a value that is no algorithm.
inline const algorithm_row *algorithm_row_of(uint32_t algo) { return algo < VORN_COUNT ? &algorithm_rows[algo] : nullptr; }

} // namespace vorn

#endif
