/*
 * Builds CHD by running the CHD_PH build, which also reports the bins left empty, then ranking
 * those bins so each key's bin is lowered by the empty bins below it. The rank is made only when
 * some bin is empty, so nempty and cr stay in step. consistent and view_of_block both require the
 * ranked bins to be distinct and below n. evaluate is locate then finish, and finish applies the
 * subtraction.
 */
#include "algorithms/chd.h"

#include <new>
#include <vector>

namespace vorn {

std::unique_ptr<chd_data> chd::build(const build_context &context, const settings &s, double c)
{
    if (!context.has_keys("CHD")) return nullptr;
    // c is read through CHD's ranges, whose default load factor is 0.99 rather than CHD_PH's.
    c = setting_value(chd_ranges[VORN_PARAM_C], c);
    std::vector<uint32_t> empty_bins;
    auto f = std::make_unique<chd_data>();
    f->ph = chd_ph_build(context, s, c, &empty_bins);
    if (!f->ph) return nullptr;

    context.say("Starting ranking step\n");
    f->nempty = static_cast<uint32_t>(empty_bins.size());
    if (f->nempty > 0) {
        f->cr.reset(new compressed_rank{});
        // A failed rank generation surfaces as bad_alloc, not as a null return.
        if (!compressed_rank_generate(f->cr.get(), empty_bins.data(), f->nempty)) throw std::bad_alloc();
    }
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

namespace {

// The ranked bins are distinct bins of the inner function, so that no bin ranks
// above itself: bin - rank(bin) then stays at most the size, for any key.
bool empty_bins_are_bins(const compressed_rank_view &rank, uint32_t n)
{
    return rank.n == 0 || (rank.max_value < n && compressed_rank_strictly_increasing(rank));
}

} // namespace

bool chd::consistent(const function &f, uint32_t size)
{
    // A function with no rank counts as ranking zero bins, so nempty must then be 0.
    const uint32_t ranked = f.cr ? f.cr->n : 0;
    return f.nempty == ranked && f.nempty < f.ph->n && size == f.ph->n - f.nempty &&
           (!f.cr || empty_bins_are_bins(compressed_rank_view_of(f.cr.get()), f.ph->n));
}

void chd::derive(function &f)
{
    // The inner view is derived first because f.view copies it.
    chd_ph::derive(*f.ph);
    f.view = {f.ph->view, f.nempty, f.cr ? compressed_rank_view_of(f.cr.get()) : compressed_rank_view{}};
}

template <class Cursor>
chd_view chd::view_of_block(Cursor &at)
{
    const uint32_t nempty = at.u32();
    const uint32_t rank_bytes = at.u32();
    // A rank is present exactly when there are empty bins.
    at.check([&] { return (nempty == 0) == (rank_bytes == 0); });
    const char *rank = nempty ? at.image(rank_bytes, compressed_rank_image) : nullptr;
    // The rank's second field is its count.
    at.check([&] { return !rank || load_u32(rank + 4) == nempty; });
    const chd_ph_view inner = chd_ph::view_of_block(at);
    const compressed_rank_view empty_bins = rank ? compressed_rank_view_of_packed(rank) : compressed_rank_view{};
    at.check([&] { return nempty < inner.n && empty_bins_are_bins(empty_bins, inner.n); });
    return {inner, nempty, empty_bins};
}

VORN_ALWAYS_INLINE uint32_t chd::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

VORN_ALWAYS_INLINE uint32_t chd::finish(const view &v, const place &p)
{
    const uint32_t bin = chd_ph::finish(v.inner, p);
    // Example: empty bins 2 and 5 lie below bin 6, so the key's index is 6 - 2 = 4.
    return v.nempty ? bin - compressed_rank_query(v.empty_bins, bin) : bin;
}

const algorithm_entry_points chd_entry_points = entry_points<chd>();

} // namespace vorn
