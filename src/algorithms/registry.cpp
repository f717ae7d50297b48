/*
 * Builds the table of algorithm rows, one per VORN_ALGO value, each pairing the value with its
 * name, entry points, setting ranges and facts, and exports the names as vorn_names. Two
 * compile-time checks tie these together: each row sits at the index equal to its id and has a
 * name, and vorn_names holds the very same name pointers in row order. The two helpers below fill
 * the facts field.
 */
#include "algorithms/registry.h"

#include "algorithms/bdz.h"
#include "algorithms/bdz_ph.h"
#include "algorithms/bmz.h"
#include "algorithms/bmz8.h"
#include "algorithms/brz.h"
#include "algorithms/chd.h"
#include "algorithms/chd_ph.h"
#include "algorithms/chm.h"
#include "algorithms/fch.h"

#include <cstring>

namespace vorn {

namespace {

// Gives facts in the order {1, 0 or 1 from order_preserving, foreign, max_keys}; with max_keys
// left out, the key limit is UINT32_MAX.
constexpr vorn_algo_facts minimal(VORN_FOREIGN foreign, uint32_t max_keys = UINT32_MAX, bool order_preserving = false)
{
    return {1, order_preserving ? 1 : 0, foreign, max_keys};
}
// The same layout with 0 in both leading fields and no key limit below UINT32_MAX.
constexpr vorn_algo_facts not_minimal(VORN_FOREIGN foreign) { return {0, 0, foreign, UINT32_MAX}; }

} // namespace

// In VORN_ALGO order. A new algorithm is its file pair, one row here and its
// name in vorn_names below.
constexpr algorithm_row algorithm_rows[VORN_COUNT] = {
    {VORN_BMZ, "bmz", &bmz_entry_points, bmz_ranges, minimal(VORN_FOREIGN_ANY)},
    {VORN_BMZ8, "bmz8", &bmz8_entry_points, bmz8_ranges, minimal(VORN_FOREIGN_ANY, bmz8_max_keys)},
    {VORN_CHM, "chm", &chm_entry_points, chm_ranges, minimal(VORN_FOREIGN_BELOW_SIZE, UINT32_MAX, true)},
    {VORN_BRZ, "brz", &brz_entry_points, brz_ranges, minimal(VORN_FOREIGN_AT_MOST_SIZE)},
    {VORN_FCH, "fch", &fch_entry_points, fch_ranges, minimal(VORN_FOREIGN_BELOW_SIZE, fch_max_keys)},
    {VORN_BDZ, "bdz", &bdz_entry_points, bdz_ranges, minimal(VORN_FOREIGN_AT_MOST_SIZE)},
    {VORN_BDZ_PH, "bdz_ph", &bdz_ph_entry_points, bdz_ph_ranges, not_minimal(VORN_FOREIGN_BELOW_SIZE)},
    {VORN_CHD_PH, "chd_ph", &chd_ph_entry_points, chd_ph_ranges, not_minimal(VORN_FOREIGN_BELOW_SIZE)},
    {VORN_CHD, "chd", &chd_entry_points, chd_ranges, minimal(VORN_FOREIGN_AT_MOST_SIZE)},
};

namespace {

// A VORN_ALGO value without its row leaves a row of nulls at the end.
constexpr bool rows_in_order()
{
    for (size_t i = 0; i < VORN_COUNT; ++i) {
        const algorithm_row &row = algorithm_rows[i];
        // A row out of place fails on its id: BRZ at index 2 gives id 3, which does not equal 2.
        if (row.id != static_cast<VORN_ALGO>(i) || !row.name) return false;
    }
    return true;
}
// A false result stops compilation, so a mismatch never reaches run time.
static_assert(rows_in_order(), "every VORN_ALGO value needs its row, at its value, with a name");

} // namespace

} // namespace vorn

// Stored files name their algorithm with these.
extern "C" constexpr const char *const vorn_names[VORN_COUNT] = {
    vorn::algorithm_rows[0].name, vorn::algorithm_rows[1].name, vorn::algorithm_rows[2].name, vorn::algorithm_rows[3].name, vorn::algorithm_rows[4].name,
    vorn::algorithm_rows[5].name, vorn::algorithm_rows[6].name, vorn::algorithm_rows[7].name, vorn::algorithm_rows[8].name};

namespace vorn {
namespace {
constexpr bool names_from_rows()
{
    // Compares pointers, not text: the same name typed anew as a literal need not pass.
    for (size_t i = 0; i < VORN_COUNT; ++i)
        if (vorn_names[i] != algorithm_rows[i].name) return false;
    return true;
}
static_assert(names_from_rows(), "vorn_names lists every row's name, in order");
} // namespace
} // namespace vorn
