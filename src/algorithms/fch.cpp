#include "algorithms/fch.h"

#include "containers/fch_buckets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vorn {

namespace {

// Twice the paper's 2 bits per key keeps the search short (about 14 probes per key
// at a million keys) and failures rare.
// A build makes at most this many attempts, each with a fresh hash state.
constexpr uint32_t max_attempts = 100;
// Seeds take the whole rand() range.
constexpr uint32_t seed_range = 0xFFFFFFFF;
// Slot i of g starts at bit i w, a u32: the last slot must start below 2^32 (it
// may end past it; the words are counted in 64 bits). 2^30 keys at c = 4 need that.
constexpr uint64_t slot_positions = uint64_t{1} << 32;

struct buckets_deleter {
    void operator()(fch_buckets *buckets) const { fch_buckets_destroy(buckets); }
};
using buckets_ptr = std::unique_ptr<fch_buckets, buckets_deleter>;

// Every key copied, NUL after it (so that fch_buckets_print can show it), into the
// bucket of its first hash word.
buckets_ptr mapping(const build_context &context, const hash_state *state, const fch_rule &rule)
{
    buckets_ptr buckets(fch_buckets_new(rule.b));
    if (!buckets) throw std::bad_alloc();
    bool copied = true;
    context.for_each_key(rule.m, [&](const char *key, uint32_t keylen) {
        uint32_t h[3];
        hash_vector(state, key, keylen, h);
        auto *copy = static_cast<char *>(std::malloc(size_t{keylen} + 1));
        if (!copy) return copied = false;
        if (keylen) std::memcpy(copy, key, keylen);
        copy[keylen] = '\0';
        fch_buckets_insert(buckets.get(), rule.bucket(h[0]), copy, keylen);
        return true;
    });
    if (!copied) throw std::bad_alloc();
    return buckets;
}

// The two start positions of every key, bucket after bucket: hashed once per
// attempt, read by both the separability check and the search.
class bucket_starts {
public:
    bucket_starts(fch_buckets *buckets, uint32_t m) : offset_(fch_buckets_get_nbuckets(buckets) + 1, 0), h0_(m), h1_(m)
    {
        for (uint32_t i = 0; i + 1 < offset_.size(); ++i) offset_[i + 1] = offset_[i] + fch_buckets_get_size(buckets, i);
    }
    void hash_bucket(fch_buckets *buckets, uint32_t i, const hash_state *state, const fch_rule &rule)
    {
        for (uint32_t k = 0, at = offset_[i]; at < offset_[i + 1]; ++k, ++at) {
            uint32_t h[3];
            hash_vector(state, fch_buckets_get_key(buckets, i, k), fch_buckets_get_keylength(buckets, i, k), h);
            h0_[at] = rule.start(h[1]);
            h1_[at] = rule.start(h[2]);
        }
    }
    std::span<const uint32_t> first(uint32_t i) const { return of(h0_, i); }
    std::span<const uint32_t> second(uint32_t i) const { return of(h1_, i); }

private:
    std::span<const uint32_t> of(const std::vector<uint32_t> &starts, uint32_t i) const
    {
        return {starts.data() + offset_[i], offset_[i + 1] - offset_[i]};
    }
    std::vector<uint32_t> offset_;
    std::vector<uint32_t> h0_, h1_;
};

bool pairwise_distinct(std::span<const uint32_t> values, std::vector<uint32_t> &scratch)
{
    // Buckets hold a handful of keys; only a tiny c makes them large.
    if (values.size() <= 32) {
        for (size_t i = 1; i < values.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (values[i] == values[j]) return false;
        return true;
    }
    scratch.assign(values.begin(), values.end());
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
}

enum class outcome { placed, inseparable, unplaced };

struct attempt_result {
    outcome what;
    uint32_t bucket; // the bucket that failed
};

// One attempt after the mapping: separability of every bucket, then the buckets
// placed largest first. On success g holds every displacement.
attempt_result place_buckets(const build_context &context, fch_buckets *buckets, const hash_state *state,
                             const fch_parameters &p, const fch_rule &rule, std::vector<uint32_t> &g)
{
    bucket_starts starts(buckets, p.m);
    std::vector<uint8_t> modes(p.b);
    for (uint32_t i = 0; i < p.b; ++i) {
        starts.hash_bucket(buckets, i, state, rule);
        modes[i] = fch_separability(starts.first(i), starts.second(i));
        if (modes[i] == 0) return {outcome::inseparable, i};
    }

    context.say("Starting ordering step\n");
    std::unique_ptr<uint32_t, free_deleter> order(fch_buckets_get_indexes_sorted_by_size(buckets));
    if (!order) throw std::bad_alloc();

    context.say("Starting searching step\n");
    fch_slots slots(p.m);
    g.assign(fch::g_words(p.b, p.w), 0);
    const uint32_t mask = fch::slot_mask(p.w);
    for (uint32_t k = 0; k < p.b; ++k) {
        const uint32_t i = order.get()[k];
        // Empty buckets come last and keep g = 0.
        if (fch_buckets_is_empty(buckets, i)) break;
        if (context.stopped()) return {outcome::unplaced, i};
        uint32_t displacement = 0;
        if (!slots.place(starts.first(i), starts.second(i), modes[i], displacement)) return {outcome::unplaced, i};
        set_bits_value(g.data(), i, displacement, p.w, mask);
    }
    return {outcome::placed, 0};
}

} // namespace

uint32_t fch_width(uint32_t m) { return static_cast<uint32_t>(std::bit_width(2 * m - 1)); }

uint32_t fch_p1(uint32_t m) { return static_cast<uint32_t>(std::ceil(0.6 * m)); }

uint32_t fch_p2(uint32_t b) { return static_cast<uint32_t>(std::ceil(0.3 * b)); }

std::optional<fch_parameters> fch_parameters_for(uint32_t m, double c)
{
    const double log2_m = std::log(static_cast<double>(m)) / std::log(2.0);
    const double b_wanted = std::max(2.0, std::ceil(c * m / (log2_m + 1)));
    const uint32_t w = fch_width(m);
    if (!(b_wanted <= UINT32_MAX && (b_wanted - 1) * w < static_cast<double>(slot_positions))) return std::nullopt;
    const auto b = static_cast<uint32_t>(b_wanted);
    return fch_parameters{m, b, fch_p1(m), fch_p2(b), w};
}

uint8_t fch_separability(std::span<const uint32_t> h0, std::span<const uint32_t> h1)
{
    std::vector<uint32_t> scratch;
    return static_cast<uint8_t>((pairwise_distinct(h0, scratch) ? 1 : 0) | (pairwise_distinct(h1, scratch) ? 2 : 0));
}

fch_slots::fch_slots(uint32_t m)
    : m_(m), occupied_((size_t{m} + 31) / 32, 0), free_(m), position_(m), nfree_(m)
{
    for (uint32_t s = 0; s < m; ++s) free_[s] = position_[s] = s;
}

bool fch_slots::fits(std::span<const uint32_t> starts, uint32_t d) const
{
    // The first key lands on a free slot by the choice of d.
    for (size_t k = 1; k < starts.size(); ++k)
        if (taken(slot_of(starts[k], d))) return false;
    return true;
}

void fch_slots::take(std::span<const uint32_t> starts, uint32_t d)
{
    for (const uint32_t start : starts) {
        const uint32_t slot = slot_of(start, d);
        occupied_[slot >> 5] |= bitmask32[slot & 31];
        const uint32_t at = position_[slot], last = free_[--nfree_];
        free_[at] = last;
        position_[last] = at;
    }
}

bool fch_slots::place(std::span<const uint32_t> h0, std::span<const uint32_t> h1, uint8_t modes, uint32_t &g)
{
    for (uint32_t mode = 0; mode < 2; ++mode) {
        if (!(modes & (1u << mode))) continue;
        const std::span<const uint32_t> starts = mode == 0 ? h0 : h1;
        // Every working d puts the first key on some free slot, so trying each
        // free slot as its target misses none, and only the other keys need
        // testing: this matters when few slots are left.
        for (uint32_t j = 0; j < nfree_; ++j) {
            const uint32_t d = slot_of(free_[j], m_ - starts[0]);
            if (!fits(starts, d)) continue;
            take(starts, d);
            g = d + mode * m_;
            return true;
        }
    }
    return false;
}

std::unique_ptr<fch_data> fch::build(const build_context &context, const settings &s, double c)
{
    if (!context.has_keys("FCH")) return nullptr;
    const uint32_t m = context.keys.key_count;
    if (m > fch_max_keys) {
        context.say("The number of keys in FCH must not exceed 1073741824.\n");
        return nullptr;
    }
    c = setting_value(fch_ranges[VORN_PARAM_C], c);
    const std::optional<fch_parameters> parameters = fch_parameters_for(m, c);
    if (!parameters) {
        context.say("Displacement table for FCH is too large for %u keys\n", m);
        return nullptr;
    }
    const fch_parameters &p = *parameters;
    const fch_rule rule = fch_rule::of(p.m, p.b, p.p1, p.p2);

    hash_state_ptr state;
    std::vector<uint32_t> g;
    for (uint32_t remaining = max_attempts;;) {
        if (context.stopped()) return nullptr;
        state.reset(hash_state_new(s.hashfuncs[0], seed_range, context.seeds));
        if (!state) throw std::bad_alloc();
        context.say("Entering mapping step for mph creation of %u keys with %u buckets\n", m, p.b);
        attempt_result result{};
        {
            buckets_ptr buckets = mapping(context, state.get(), rule);
            result = place_buckets(context, buckets.get(), state.get(), p, rule, g);
        }
        if (result.what == outcome::placed) break;
        if (context.stopped()) return nullptr;
        state.reset();
        g = {};
        --remaining;
        if (result.what == outcome::inseparable)
            context.say("Bucket %u holds keys that no displacement can separate - %u iterations remaining\n",
                        result.bucket, remaining);
        else
            context.say("Failure in searching step: bucket %u could not be placed - %u iterations remaining\n",
                        result.bucket, remaining);
        if (remaining == 0 || context.keys_repeat()) return nullptr;
    }

    auto f = std::make_unique<fch_data>();
    f->m = p.m;
    f->b = p.b;
    f->p1 = p.p1;
    f->p2 = p.p2;
    f->w = p.w;
    f->g = std::move(g);
    f->hash_state = std::move(state);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

bool fch::consistent(const fch_parameters &p, uint32_t size)
{
    if (p.m == 0 || p.m > fch_max_keys || p.m != size || p.w != fch_width(p.m) || p.p1 != fch_p1(p.m)) return false;
    return p.b >= 2 && uint64_t{p.b - 1} * p.w < slot_positions && p.p2 == fch_p2(p.b);
}

bool fch::displacements_hold(const unsigned char *g, uint32_t m, uint32_t b, uint32_t w)
{
    const unaligned_words words{g};
    const uint32_t mask = fch::slot_mask(w);
    for (uint32_t i = 0; i < b; ++i)
        if (get_bits_value(words, i, w, mask) >= 2 * m) return false;
    const uint32_t used = static_cast<uint32_t>((uint64_t{b} * w) & 31);
    return used == 0 || (words[g_words(b, w) - 1] >> used) == 0;
}

void fch::derive(function &f)
{
    f.view = {hash_view_of(f.hash_state.get()), fch_rule::of(f.m, f.b, f.p1, f.p2), f.w, fch::slot_mask(f.w),
              reinterpret_cast<const unsigned char *>(f.g.data())};
}

template <class Cursor>
fch_view fch::view_of_block(Cursor &at)
{
    const hash_view hash = at.hash();
    const uint32_t m = at.u32();
    const uint32_t b = at.u32();
    const uint32_t p1 = at.u32();
    const uint32_t p2 = at.u32();
    const uint32_t w = at.u32();
    // The block has no size of its own: m is it. A block that fails gets a
    // harmless width, so the rest of this reading stays defined.
    const bool sound = at.check([&] { return consistent({m, b, p1, p2, w}, m); });
    const uint32_t width = sound ? w : 1;
    // A block holds no multipliers: those of the last block's divisors serve again.
    static fastmod_memo m_magic, p2_magic, rest_magic;
    const fch_rule rule{m, b, p1, p2, at.magic(m, m_magic), at.magic(p2, p2_magic), at.magic(b - p2, rest_magic)};
    const unsigned char *g = at.bytes(4 * g_words(b, width));
    // As the loader requires of a stored body: a displacement of 2m or more
    // would give an index beyond m.
    at.check([&] { return displacements_hold(g, m, b, width); });
    return {hash, rule, width, fch::slot_mask(width), g};
}

VORN_ALWAYS_INLINE fch::place fch::locate(const view &v, const char *key, uint32_t keylen)
{
    uint32_t h[3];
    hash_vector(v.hash, key, keylen, h);
    return {h[1], h[2], v.rule.bucket(h[0])};
}

VORN_ALWAYS_INLINE void fch::prefetch(const view &v, const place &p)
{
    prefetch_read(v.g + 4 * ((uint64_t{p.bucket} * v.w) >> 5));
}

VORN_ALWAYS_INLINE uint32_t fch::finish(const view &v, const place &p)
{
    const uint32_t d = get_bits_value(unaligned_words{v.g}, p.bucket, v.w, v.mask);
    return d < v.rule.m ? v.rule.displaced(v.rule.start(p.h1), d) : v.rule.displaced(v.rule.start(p.h2), d - v.rule.m);
}

VORN_ALWAYS_INLINE uint32_t fch::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

const algorithm_entry_points fch_entry_points = entry_points<fch>();

} // namespace vorn
