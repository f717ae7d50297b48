#include "algorithms/chd_ph.h"

#include "common/bits.h"
#include "common/fastmod.h"
#include "common/primality.h"
#include "common/vorn_assert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace vorn {

namespace {

constexpr uint32_t max_mapping_attempts = 1000;
constexpr uint32_t max_iterations = 100;
constexpr uint32_t max_b = static_cast<uint32_t>(chd_ph_ranges[VORN_PARAM_B].upper);
constexpr double min_load_factor = chd_ph_ranges[VORN_PARAM_C].lower;
// The largest prime below 2^32: the number of bins may not grow past it.
constexpr uint32_t largest_u32_prime = 4294967291u;
// No two consecutive primes below 2^32 lie further apart.
constexpr uint32_t max_prime_gap = 336;
// Buckets placed one by one between two looks at a stop request: most buckets
// take a probe or two, which a look per bucket would cost as much as.
constexpr uint32_t buckets_between_stop_checks = 4096;

// Looks at a build's stop request before the first bucket and then once per
// buckets_between_stop_checks buckets tried, however the placement counts them.
class stop_watch {
public:
    explicit stop_watch(const build_context &context) : context_(context) {}
    // True when a stop was asked for; buckets is how many are tried next.
    bool stopped(uint64_t buckets)
    {
        if (since_check_ >= buckets_between_stop_checks) {
            if (context_.stopped()) return true;
            since_check_ = 0;
        }
        since_check_ += buckets;
        return false;
    }

private:
    const build_context &context_;
    uint64_t since_check_ = buckets_between_stop_checks;
};

// The most bins a build makes for nbuckets buckets: nbuckets = m / b + 1 with b
// at most max_b, and n is the first prime above m / (keys_per_bin * load
// factor), with a load factor of at least min_load_factor.
uint64_t max_bins_for(uint32_t nbuckets)
{
    return static_cast<uint64_t>(max_b * uint64_t{nbuckets} / min_load_factor) + 2 + max_prime_gap;
}

chd_ph_config_data *config_data(vorn_config *config) { return static_cast<chd_ph_config_data *>(config->algo_data); }

// The work of one build, apart from the settings; it frees itself on every way out.
struct workspace {
    uint32_t m = 0;
    uint32_t n = 0; // bins
    uint32_t nbuckets = 0;
    uint32_t keys_per_bin = 1;
    bool class_search = true;
    const build_context *context = nullptr; // asked along the search whether to stop
    hash_state_ptr hash_state;
    std::unique_ptr<uint32_t[]> occupancy; // bit per bin (t = 1) or byte count per bin
    size_t occupancy_bytes = 0;
    chd_ph_bucket *buckets = nullptr;
    chd_ph_item *items = nullptr;
    chd_ph_sorted_list *sorted_lists = nullptr;
    uint32_t *disp_table = nullptr;
    ~workspace()
    {
        chd_ph_bucket_destroy(buckets);
        std::free(items);
        std::free(sorted_lists);
        std::free(disp_table);
    }
};

// x mod n for a 64-bit x without a 64-bit division: floor(x * floor((2^64-1)/n) / 2^64)
// falls short of x / n by less than 2, so one correction step remains.
inline uint32_t reduce64(uint64_t x, uint32_t n, uint64_t floor_magic)
{
    const uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(x) * floor_magic) >> 64);
    uint64_t r = x - q * n;
    if (r >= n) r -= n;
    if (r >= n) r -= n;
    return static_cast<uint32_t>(r);
}

// The bin of an item under (p0, p1), as chd_ph_bin, for the build's inner loop.
struct bin_rule {
    uint32_t n;
    uint64_t floor_magic;
    explicit bin_rule(uint32_t bins) : n(bins), floor_magic(UINT64_MAX / bins) {}
    uint32_t operator()(const chd_ph_item &item, uint32_t p0, uint32_t p1) const
    {
        return reduce64(item.f + static_cast<uint64_t>(item.h) * p0 + p1, n, floor_magic);
    }
};

size_t occupancy_bytes(uint32_t n, uint32_t keys_per_bin)
{
    // Widened first: near 2^32 bins, n + 31 would wrap to an empty table.
    return keys_per_bin > 1 ? n : ((size_t{n} + 31) >> 5) * 4;
}

// Places the size items of sorted bucket j under (p0, p1), or leaves the table as it was.
bool place_bucket_probe(const workspace &work, const bin_rule &bin, const chd_ph_bucket *buckets,
                        const chd_ph_item *items, uint32_t p0, uint32_t p1, uint32_t j, uint32_t size)
{
    const chd_ph_item *item = items + buckets[j].first_item;
    uint32_t placed = 0;
    if (work.keys_per_bin > 1) {
        auto *count = reinterpret_cast<uint8_t *>(work.occupancy.get());
        for (; placed < size; ++placed) {
            const uint32_t b = bin(item[placed], p0, p1);
            if (count[b] >= work.keys_per_bin) break;
            ++count[b];
        }
        if (placed == size) return true;
        while (placed-- > 0) --count[bin(item[placed], p0, p1)];
    } else {
        uint32_t *taken = work.occupancy.get();
        for (; placed < size; ++placed) {
            const uint32_t b = bin(item[placed], p0, p1);
            if (taken[b >> 5] & bitmask32[b & 31]) break;
            taken[b >> 5] |= bitmask32[b & 31];
        }
        if (placed == size) return true;
        while (placed-- > 0) {
            const uint32_t b = bin(item[placed], p0, p1);
            taken[b >> 5] &= ~bitmask32[b & 31];
        }
    }
    return false;
}

// Moves (p0, p1) to the next displacement index.
inline void advance(uint32_t &p0, uint32_t &p1, uint32_t n)
{
    if (++p0 == n) {
        p0 = 0;
        ++p1;
    }
}

bool place_bucket(const workspace &work, const bin_rule &bin, const chd_ph_bucket *buckets,
                  const chd_ph_item *items, uint32_t max_probes, uint32_t *disp_table, uint32_t j, uint32_t size)
{
    uint32_t p0 = 0, p1 = 0, probes = 0;
    do {
        if (place_bucket_probe(work, bin, buckets, items, p0, p1, j, size)) {
            disp_table[buckets[j].size_or_id] = p0 + p1 * work.n;
            return true;
        }
        ++probes;
        advance(p0, p1, work.n);
    } while (probes < max_probes && p1 < work.n);
    return false;
}

// Bucket by bucket: each bucket runs through the displacement indexes by itself.
bool place_buckets1(const workspace &work, chd_ph_bucket *buckets, chd_ph_item *items,
                    uint32_t max_bucket_size, chd_ph_sorted_list *sorted_lists, uint32_t max_probes,
                    uint32_t *disp_table)
{
    const bin_rule bin(work.n);
    stop_watch watch(*work.context);
    for (uint32_t s = max_bucket_size; s > 0; --s) {
        const chd_ph_sorted_list &list = sorted_lists[s];
        for (uint32_t j = list.first_bucket; j < list.first_bucket + list.count; ++j)
            if (watch.stopped(1) || !place_bucket(work, bin, buckets, items, max_probes, disp_table, j, s))
                return false;
    }
    return true;
}

// Size class by size class: every index is tried on all unplaced buckets of a class
// before the next, which keeps the probes of one index close together in the table.
bool place_buckets2(const workspace &work, chd_ph_bucket *buckets, chd_ph_item *items,
                    uint32_t max_bucket_size, chd_ph_sorted_list *sorted_lists, uint32_t max_probes,
                    uint32_t *disp_table)
{
    const bin_rule bin(work.n);
    stop_watch watch(*work.context);
    for (uint32_t s = max_bucket_size; s > 0; --s) {
        chd_ph_sorted_list &list = sorted_lists[s];
        uint32_t p0 = 0, p1 = 0, probes = 0;
        while (list.count != 0) {
            // A class's last few buckets take round after round of one probe each.
            if (watch.stopped(list.count)) return false;
            uint32_t unplaced = 0;
            for (uint32_t i = 0; i < list.count; ++i) {
                const uint32_t j = list.first_bucket + i;
                if (place_bucket_probe(work, bin, buckets, items, p0, p1, j, s)) {
                    disp_table[buckets[j].size_or_id] = p0 + p1 * work.n;
                } else {
                    buckets[list.first_bucket + unplaced] = buckets[j];
                    ++unplaced;
                }
            }
            list.count = unplaced;
            ++probes;
            advance(p0, p1, work.n);
            if (unplaced != 0 && (probes >= max_probes || p1 >= work.n)) return false;
        }
    }
    return true;
}

// The bins the final placement left empty, in increasing order.
void list_empty_bins(const workspace &work, std::vector<uint32_t> &empty_bins)
{
    empty_bins.clear();
    const auto *count = reinterpret_cast<const uint8_t *>(work.occupancy.get());
    const uint32_t *taken = work.occupancy.get();
    for (uint32_t bin = 0; bin < work.n; ++bin) {
        const bool empty = work.keys_per_bin > 1 ? count[bin] == 0 : (taken[bin >> 5] & bitmask32[bin & 31]) == 0;
        if (empty) empty_bins.push_back(bin);
    }
}

} // namespace

// ---- Settings ----

void chd_ph_config_set_b(vorn_config *config, uint32_t b)
{
    chd_ph_config_data *mph = config ? config_data(config) : nullptr;
    vorn_assert(mph);
    mph->b = whole_value(chd_ph_ranges[VORN_PARAM_B], b);
}

void chd_ph_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin)
{
    chd_ph_config_data *mph = config ? config_data(config) : nullptr;
    vorn_assert(mph);
    mph->keys_per_bin = whole_value(chd_ph_ranges[VORN_PARAM_KEYS_PER_BIN], keys_per_bin);
}

// ---- Buckets, mapping and ordering ----

chd_ph_bucket *chd_ph_bucket_new(uint32_t count)
{
    return static_cast<chd_ph_bucket *>(std::calloc(count ? count : 1, sizeof(chd_ph_bucket)));
}

void chd_ph_bucket_clean(chd_ph_bucket *buckets, uint32_t count)
{
    vorn_assert(buckets);
    for (uint32_t i = 0; i < count; ++i) buckets[i].size_or_id = 0;
}

bool chd_ph_bucket_insert(chd_ph_bucket *buckets, const chd_ph_map_item *map_items, chd_ph_item *items, uint32_t,
                          uint32_t item_idx)
{
    const chd_ph_map_item &key = map_items[item_idx];
    chd_ph_bucket &bucket = buckets[key.bucket];
    chd_ph_item *first = items + bucket.first_item;
    // Two keys of one bucket with the same start bin and step can never be separated.
    for (uint32_t i = 0; i < bucket.size_or_id; ++i)
        if (first[i].f == key.f && first[i].h == key.h) return false;
    first[bucket.size_or_id] = {key.f, key.h};
    ++bucket.size_or_id;
    return true;
}

void chd_ph_bucket_destroy(chd_ph_bucket *buckets) { std::free(buckets); }

double chd_ph_space_lower_bound(uint32_t m, uint32_t n)
{
    const double dm = m, dn = n;
    return (1 + (dn / dm - 1 + 1 / (2 * dm)) * std::log(1 - dm / dn)) / 0.6931471805599453;
}

uint32_t chd_ph_max_probes(uint32_t m)
{
    return static_cast<uint32_t>(1048576 * ((std::log(static_cast<double>(m)) / std::log(2.0)) / 20));
}

namespace {

// Hashes every key to its bucket, start bin and step, and fills the buckets; a
// fresh hash state for each attempt until no bucket holds two keys that could
// never be separated. False when every attempt failed.
bool mapping(const build_context &context, const chd_ph_config_data &s, workspace &work, uint32_t *max_bucket_size)
{
    const uint32_t m = work.m, n = work.n, nbuckets = work.nbuckets;
    chd_ph_bucket *buckets = work.buckets;
    std::unique_ptr<chd_ph_map_item[]> map_items(new chd_ph_map_item[m ? m : 1]);
    const uint64_t nbuckets_magic = fastmod_magic(nbuckets), n_magic = fastmod_magic(n), n1_magic = fastmod_magic(n - 1);
    *max_bucket_size = 0;

    for (uint32_t attempt = 0; attempt < max_mapping_attempts; ++attempt) {
        if (context.stopped()) return false;
        work.hash_state.reset(hash_state_new(s.hashfuncs[0], context.seed_range(m), context.seeds));
        if (!work.hash_state) throw std::bad_alloc();
        const hash_view hash = hash_view_of(work.hash_state.get());
        chd_ph_bucket_clean(buckets, nbuckets);
        uint32_t i = 0;
        context.for_each_key(m, [&](const char *key, uint32_t keylen) {
            uint32_t hv[3];
            hash_vector(hash, key, keylen, hv);
            map_items[i].f = fastmod(hv[1], n_magic, n);
            map_items[i].h = fastmod(hv[2], n1_magic, n - 1) + 1;
            map_items[i].bucket = fastmod(hv[0], nbuckets_magic, nbuckets);
            const uint32_t size = ++buckets[map_items[i].bucket].size_or_id;
            if (size > *max_bucket_size) *max_bucket_size = size;
            ++i;
            return true;
        });
        // Sizes become start positions, and the sizes restart from 0 for the inserts.
        buckets[0].first_item = 0;
        for (uint32_t j = 1; j < nbuckets; ++j) {
            buckets[j].first_item = buckets[j - 1].first_item + buckets[j - 1].size_or_id;
            buckets[j - 1].size_or_id = 0;
        }
        buckets[nbuckets - 1].size_or_id = 0;
        i = 0;
        while (i < m && chd_ph_bucket_insert(buckets, map_items.get(), work.items, nbuckets, i)) ++i;
        if (i == m) return true;
        if (context.keys_repeat()) break;
    }
    work.hash_state.reset();
    return false;
}

} // namespace

chd_ph_sorted_list *chd_ph_ordering(chd_ph_bucket **buckets_p, chd_ph_item **items_p, uint32_t nbuckets, uint32_t m,
                                    uint32_t max_bucket_size)
{
    auto *sorted_lists = static_cast<chd_ph_sorted_list *>(std::calloc(max_bucket_size + 1, sizeof(chd_ph_sorted_list)));
    chd_ph_bucket *sorted_buckets = chd_ph_bucket_new(nbuckets);
    auto *sorted_items = static_cast<chd_ph_item *>(std::calloc(m ? m : 1, sizeof(chd_ph_item)));
    if (!sorted_lists || !sorted_buckets || !sorted_items) {
        std::free(sorted_lists);
        std::free(sorted_buckets);
        std::free(sorted_items);
        return nullptr;
    }
    chd_ph_bucket *buckets = *buckets_p;
    chd_ph_item *items = *items_p;

    // Counting sort by size, stable in bucket index; empty buckets drop out.
    for (uint32_t i = 0; i < nbuckets; ++i)
        if (buckets[i].size_or_id > 0) ++sorted_lists[buckets[i].size_or_id].count;
    sorted_lists[1].first_bucket = 0;
    for (uint32_t s = 2; s <= max_bucket_size; ++s)
        sorted_lists[s].first_bucket = sorted_lists[s - 1].first_bucket + sorted_lists[s - 1].count;
    for (uint32_t s = 0; s <= max_bucket_size; ++s) sorted_lists[s].count = 0;
    for (uint32_t i = 0; i < nbuckets; ++i) {
        const uint32_t s = buckets[i].size_or_id;
        if (s == 0) continue;
        const uint32_t position = sorted_lists[s].first_bucket + sorted_lists[s].count++;
        sorted_buckets[position] = {buckets[i].first_item, i};
    }
    chd_ph_bucket_destroy(buckets);
    *buckets_p = sorted_buckets;

    // The items follow their buckets, back to back, smallest buckets first.
    uint32_t p = 0;
    for (uint32_t s = 1; s <= max_bucket_size; ++s) {
        const chd_ph_sorted_list &list = sorted_lists[s];
        for (uint32_t j = list.first_bucket; j < list.first_bucket + list.count; ++j) {
            const uint32_t old_first = sorted_buckets[j].first_item;
            sorted_buckets[j].first_item = p;
            std::memcpy(sorted_items + p, items + old_first, size_t{s} * sizeof(chd_ph_item));
            p += s;
        }
    }
    std::free(items);
    *items_p = sorted_items;
    return sorted_lists;
}

// ---- Construction driver ----

std::unique_ptr<chd_ph_data> chd_ph::build(const build_context &context, const settings &s, double c)
{
    return chd_ph_build(context, s, c, nullptr);
}

std::unique_ptr<chd_ph_data> chd_ph_build(const build_context &context, const chd_ph_config_data &s, double c,
                                          std::vector<uint32_t> *empty_bins)
{
    workspace work;
    work.context = &context;
    const uint32_t m = context.keys.key_count;
    work.m = m;
    work.keys_per_bin = s.keys_per_bin;
    work.class_search = s.class_search != 0;
    // No keys: the hash state's seed range would be empty and there is nothing to place.
    if (!context.has_keys("CHD_PH")) return nullptr;
    // One bucket more than m / b: with b = 1 and m = 2^32 - 1 that no longer fits.
    const uint64_t nbuckets = uint64_t{m} / s.b + 1;
    if (nbuckets > UINT32_MAX) {
        context.say("The number of buckets for %u keys does not fit in 32 bits\n", m);
        return nullptr;
    }
    work.nbuckets = static_cast<uint32_t>(nbuckets);

    const double load_factor = setting_value(chd_ph_ranges[VORN_PARAM_C], c);
    const double start = std::trunc(m / (s.keys_per_bin * load_factor)) + 1;
    if (start > largest_u32_prime) {
        context.say("The number of bins for %u keys does not fit in 32 bits\n", m);
        return nullptr;
    }
    uint32_t n = static_cast<uint32_t>(start);
    if (n % 2 == 0) ++n;
    while (!check_primality(n)) n += 2;
    work.n = n;

    const double lower_bound = s.keys_per_bin == 1 ? chd_ph_space_lower_bound(m, n) : 0.0;
    context.say("space lower bound is %.3f bits per key\n", lower_bound);

    work.buckets = chd_ph_bucket_new(work.nbuckets);
    work.items = static_cast<chd_ph_item *>(std::calloc(m, sizeof(chd_ph_item)));
    const uint32_t max_probes = chd_ph_max_probes(m);
    work.occupancy_bytes = occupancy_bytes(n, s.keys_per_bin);
    work.occupancy.reset(new uint32_t[(work.occupancy_bytes + 3) / 4]());
    work.disp_table = static_cast<uint32_t *>(std::calloc(work.nbuckets, sizeof(uint32_t)));
    if (!work.buckets || !work.items || !work.disp_table) throw std::bad_alloc();

    for (uint32_t iteration = 1;; ++iteration) {
        context.say("Starting mapping step for mph creation of %u keys with %u bins\n", m, n);
        uint32_t max_bucket_size = 0;
        if (!mapping(context, s, work, &max_bucket_size)) {
            if (context.stopped()) return nullptr;
            if (context.retry_with_wide_seeds()) {
                iteration = 0;
                continue;
            }
            context.say("Failure in mapping step\n");
            return nullptr;
        }
        context.say("Starting ordering step\n");
        std::free(work.sorted_lists);
        work.sorted_lists = chd_ph_ordering(&work.buckets, &work.items, work.nbuckets, m, max_bucket_size);
        if (!work.sorted_lists) throw std::bad_alloc();
        context.say("Starting searching step\n");
        const bool placed =
            work.class_search
                ? place_buckets2(work, work.buckets, work.items, max_bucket_size, work.sorted_lists, max_probes,
                                 work.disp_table)
                : place_buckets1(work, work.buckets, work.items, max_bucket_size, work.sorted_lists, max_probes,
                                 work.disp_table);
        if (placed) break;
        if (context.stopped()) return nullptr;
        std::memset(work.occupancy.get(), 0, work.occupancy_bytes);
        if (iteration == max_iterations && !context.keys_repeat() && context.retry_with_wide_seeds()) {
            iteration = 0;
            continue;
        }
        if (iteration == max_iterations || context.keys_repeat()) {
            context.say("Failure because the max trials was exceeded\n");
            return nullptr;
        }
    }

    if (empty_bins) list_empty_bins(work, *empty_bins);
    context.say("Starting compressing step\n");
    auto f = std::make_unique<chd_ph_data>();
    f->cs.reset(new compressed_seq{});
    if (!compressed_seq_generate(f->cs.get(), work.disp_table, work.nbuckets)) throw std::bad_alloc();
    f->nbuckets = work.nbuckets;
    f->n = n;
    f->hash_state = std::move(work.hash_state);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

// ---- Storage and evaluation ----

bool chd_ph::consistent(uint32_t n, uint32_t nbuckets, uint32_t displacements, uint32_t size)
{
    return n >= 3 && n == size && nbuckets != 0 && nbuckets == displacements && n <= max_bins_for(nbuckets);
}

void chd_ph::derive(function &f)
{
    f.view = {hash_view_of(f.hash_state.get()), f.n, f.nbuckets, fastmod_magic(f.n), fastmod_magic(f.n - 1),
              fastmod_magic(f.nbuckets), compressed_seq_view_of(f.cs.get())};
}

template <class Cursor>
chd_ph_view chd_ph::view_of_block(Cursor &at)
{
    const hash_view hash = at.hash();
    const uint32_t n = at.u32();
    const uint32_t nbuckets = at.u32();
    // The sequence runs to the block's end; its first field is its length.
    const char *displacements = at.last_image(compressed_seq_image);
    at.check([&] { return consistent(n, nbuckets, load_u32(displacements), n); });
    // A block holds no multipliers: those of the last block's divisors serve again.
    static fastmod_memo n_magic, n1_magic, nbuckets_magic;
    return {hash, n, nbuckets, at.magic(n, n_magic), at.magic(n - 1, n1_magic), at.magic(nbuckets, nbuckets_magic),
            compressed_seq_view_of_packed(displacements)};
}

// CHD reads its inner block through these.
template chd_ph_view chd_ph::view_of_block(block_cursor &);
template chd_ph_view chd_ph::view_of_block(checked_cursor &);

void chd_ph::prefetch(const view &v, const place &p)
{
    prefetch_read(compressed_seq_first_read(v.displacements, p.bucket));
}

uint32_t chd_ph::finish(const view &v, const place &p)
{
    const uint32_t n = v.n, f = p.f, h = p.h;
    const uint32_t k = compressed_seq_query(v.displacements, p.bucket);
    // The displacement index k stands for (p0, p1) = (k mod n, k div n).
    const uint32_t p1 = static_cast<uint32_t>((static_cast<unsigned __int128>(v.n_magic) * k) >> 64);
    const uint32_t p0 = k - p1 * n;
    return reduce64(f + static_cast<uint64_t>(h) * p0 + p1, n, v.n_magic - 1);
}

const algorithm_entry_points chd_ph_entry_points = entry_points<chd_ph>();

} // namespace vorn
