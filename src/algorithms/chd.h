// CHD: the minimal form of CHD_PH. A CHD_PH function is built into n bins at a
// load factor just under 1 (0.99 by default), and each key's bin is lowered by
// the number of empty bins below it, kept in a compressed rank over the sorted
// empty bins: the key's index is its bin's rank among the occupied bins. Range:
// the occupied bins, m when keys_per_bin is 1; t-perfect with t above 1.
#ifndef VORN_CHD_H
#define VORN_CHD_H

#include "algorithms/chd_ph.h"
#include "algorithms/skeleton.h"
#include "succinct/compressed_rank.h"

#include <cstdint>
#include <tuple>
#include <memory>

namespace vorn {

// What evaluating a key reads.
struct chd_view {
    chd_ph_view inner;
    uint32_t nempty;
    compressed_rank_view empty_bins;
};

// CHD_PH's settings, with the default load factor just under 1: the
// displacements grow as the table fills, but the rank over the empty bins
// shrinks faster (about 2.2 bits per key in all at 0.99, 2.4 at 0.9).
inline constexpr setting_ranges chd_ranges = [] {
    setting_ranges ranges = chd_ph_ranges;
    ranges[VORN_PARAM_C].default_value = 0.99;
    return ranges;
}();

// A built or loaded function (vorn_mphf::algo_data).
struct chd_data {
    std::unique_ptr<chd_ph_data> ph; // the inner CHD_PH function
    compressed_rank_ptr cr;          // the empty bins; none when nempty is 0
    uint32_t nempty = 0;
    chd_view view{}; // derived, never stored
};

struct chd {
    // CHD_PH's settings and setters serve CHD too.
    using settings = chd_ph_config_data;
    using function = chd_data;
    using view = chd_view;
    template <class V>
    static auto hash_views(V &v)
    {
        return std::tie(v.inner.hash);
    }
    static constexpr auto config_set_b = chd_ph_config_set_b;
    static constexpr auto config_set_keys_per_bin = chd_ph_config_set_keys_per_bin;

    static std::unique_ptr<function> build(const build_context &context, const settings &s, double c);
    static uint32_t size(const function &f) { return f.ph->n - f.nempty; }
    static uint32_t range_of(const view &v) { return v.inner.n - v.nempty; }

    // Stored body: u32 nempty, the rank (u32 length, 0 for none, and its dump),
    // then the inner function as CHD_PH stores it, common header included.
    template <class Body, class F>
    static bool stored_body(Body &body, F &f)
    {
        uint32_t inner_size = f.ph ? f.ph->n : 0;
        return body.u32(f.nempty) && body.optional_structure(f.cr, compressed_rank_image) && body.part(f.ph) &&
               body.common_header(VORN_CHD_PH, inner_size) && [&] {
                   auto inner = body.sized(inner_size);
                   return chd_ph::stored_body(inner, *f.ph);
               }() && body.check(consistent(f, body.size()));
    }
    // Packed block: u32 nempty, u32 length of the packed rank (0 for none), the
    // packed rank, the inner CHD_PH block.
    template <class Block, class F>
    static bool packed_block(Block &block, F &f)
    {
        return block.u32(f.nempty) && block.u32(f.cr ? compressed_rank_packed_size(f.cr.get()) : 0) &&
               block.optional_structure(f.cr, compressed_rank_image) && chd_ph::packed_block(block, *f.ph);
    }
    static void derive(function &f);
    static const view &view_of(const function &f) { return f.view; }
    template <class Cursor>
    static view view_of_block(Cursor &at);
    // The rank of the key's bin among the occupied bins: below size for the keys
    // of the set, at most size for others.
    static uint32_t evaluate(const view &v, const char *key, uint32_t keylen);
    // Evaluation in steps, for batches: those of the inner function, then the rank.
    using place = chd_ph::place;
    static place locate(const view &v, const char *key, uint32_t keylen)
    {
        return chd_ph::locate(v.inner, key, keylen);
    }
    static void prefetch(const view &v, const place &p) { chd_ph::prefetch(v.inner, p); }
    static uint32_t finish(const view &v, const place &p);

    // As many empty bins as the rank holds, fewer than the bins, and the header's
    // size the occupied ones.
    static bool consistent(const function &f, uint32_t size);
};

extern const algorithm_entry_points chd_entry_points;

} // namespace vorn

#endif
