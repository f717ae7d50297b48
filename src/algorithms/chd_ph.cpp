#include "algorithms/chd_ph.h"

#include "front_door/algorithm.h"
#include "common/bits.h"
#include "common/fastmod.h"
#include "common/primality.h"
#include "storage/stored_format.h"
#include "common/vorn_assert.h"
#include "front_door/vorn_structs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint32_t max_mapping_attempts = 1000;
constexpr uint32_t max_iterations = 100;
constexpr uint32_t default_b = 4;
constexpr uint32_t max_b = 14;
constexpr uint32_t max_keys_per_bin = 127;
constexpr double min_load_factor = 0.5;
constexpr double max_load_factor = 0.99;
// The largest prime below 2^32: the number of bins may not grow past it.
constexpr uint32_t largest_u32_prime = 4294967291u;
// No two consecutive primes below 2^32 lie further apart.
constexpr uint32_t max_prime_gap = 336;

// The most bins a build makes for nbuckets buckets: nbuckets = m / b + 1 with b
// at most max_b, and n is the first prime above m / (keys_per_bin * load
// factor), with a load factor of at least min_load_factor.
uint64_t max_bins_for(uint32_t nbuckets)
{
    return static_cast<uint64_t>(max_b * uint64_t{nbuckets} / min_load_factor) + 2 + max_prime_gap;
}

chd_ph_config_data *config_data(vorn_config *config) { return static_cast<chd_ph_config_data *>(config->algo_data); }
const chd_ph_data *function_data(const vorn_mphf *mphf) { return static_cast<const chd_ph_data *>(mphf->algo_data); }

uint32_t load_u32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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
bool place_bucket_probe(const chd_ph_config_data *chd_ph, const bin_rule &bin, const chd_ph_bucket *buckets,
                        const chd_ph_item *items, uint32_t p0, uint32_t p1, uint32_t j, uint32_t size)
{
    const chd_ph_item *item = items + buckets[j].first_item;
    uint32_t placed = 0;
    if (chd_ph->keys_per_bin > 1) {
        auto *count = static_cast<uint8_t *>(chd_ph->occupancy);
        for (; placed < size; ++placed) {
            const uint32_t b = bin(item[placed], p0, p1);
            if (count[b] >= chd_ph->keys_per_bin) break;
            ++count[b];
        }
        if (placed == size) return true;
        while (placed-- > 0) --count[bin(item[placed], p0, p1)];
    } else {
        auto *taken = static_cast<uint32_t *>(chd_ph->occupancy);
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

bool place_bucket(const chd_ph_config_data *chd_ph, const bin_rule &bin, const chd_ph_bucket *buckets,
                  const chd_ph_item *items, uint32_t max_probes, uint32_t *disp_table, uint32_t j, uint32_t size)
{
    uint32_t p0 = 0, p1 = 0, probes = 0;
    do {
        if (place_bucket_probe(chd_ph, bin, buckets, items, p0, p1, j, size)) {
            disp_table[buckets[j].size_or_id] = p0 + p1 * chd_ph->n;
            return true;
        }
        ++probes;
        advance(p0, p1, chd_ph->n);
    } while (probes < max_probes && p1 < chd_ph->n);
    return false;
}

// Bucket by bucket: each bucket runs through the displacement indexes by itself.
bool place_buckets1(const chd_ph_config_data *chd_ph, chd_ph_bucket *buckets, chd_ph_item *items,
                    uint32_t max_bucket_size, chd_ph_sorted_list *sorted_lists, uint32_t max_probes,
                    uint32_t *disp_table)
{
    const bin_rule bin(chd_ph->n);
    for (uint32_t s = max_bucket_size; s > 0; --s) {
        const chd_ph_sorted_list &list = sorted_lists[s];
        for (uint32_t j = list.first_bucket; j < list.first_bucket + list.count; ++j)
            if (!place_bucket(chd_ph, bin, buckets, items, max_probes, disp_table, j, s)) return false;
    }
    return true;
}

// Size class by size class: every index is tried on all unplaced buckets of a class
// before the next, which keeps the probes of one index close together in the table.
bool place_buckets2(const chd_ph_config_data *chd_ph, chd_ph_bucket *buckets, chd_ph_item *items,
                    uint32_t max_bucket_size, chd_ph_sorted_list *sorted_lists, uint32_t max_probes,
                    uint32_t *disp_table)
{
    const bin_rule bin(chd_ph->n);
    for (uint32_t s = max_bucket_size; s > 0; --s) {
        chd_ph_sorted_list &list = sorted_lists[s];
        uint32_t p0 = 0, p1 = 0, probes = 0;
        while (list.count != 0) {
            uint32_t unplaced = 0;
            for (uint32_t i = 0; i < list.count; ++i) {
                const uint32_t j = list.first_bucket + i;
                if (place_bucket_probe(chd_ph, bin, buckets, items, p0, p1, j, s)) {
                    disp_table[buckets[j].size_or_id] = p0 + p1 * chd_ph->n;
                } else {
                    buckets[list.first_bucket + unplaced] = buckets[j];
                    ++unplaced;
                }
            }
            list.count = unplaced;
            ++probes;
            advance(p0, p1, chd_ph->n);
            if (unplaced != 0 && (probes >= max_probes || p1 >= chd_ph->n)) return false;
        }
    }
    return true;
}

} // namespace

// ---- Settings ----

void *chd_ph_config_new()
{
    auto *chd_ph = new (std::nothrow) chd_ph_config_data{};
    if (!chd_ph) return nullptr;
    chd_ph->hashfunc = VORN_HASH_JENKINS;
    chd_ph->class_search = 1;
    chd_ph->keys_per_bin = 1;
    chd_ph->b = default_b;
    return chd_ph;
}

void chd_ph_config_destroy(vorn_config *config)
{
    chd_ph_config_data *chd_ph = config_data(config);
    if (chd_ph) {
        std::free(chd_ph->occupancy);
        // A finished build has moved these out; a record dropped halfway still owns them.
        if (chd_ph->cs) {
            compressed_seq_destroy(chd_ph->cs);
            delete chd_ph->cs;
        }
        hash_state_destroy(chd_ph->hash_state);
        delete chd_ph;
    }
    config->algo_data = nullptr;
}

void chd_ph_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs)
{
    if (hashfuncs[0] != VORN_HASH_COUNT) config_data(config)->hashfunc = hashfuncs[0];
}

void chd_ph_config_set_b(vorn_config *config, uint32_t b)
{
    chd_ph_config_data *mph = config ? config_data(config) : nullptr;
    vorn_assert(mph);
    mph->b = b == 0 || b > max_b ? default_b : b;
}

void chd_ph_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin)
{
    chd_ph_config_data *mph = config ? config_data(config) : nullptr;
    vorn_assert(mph);
    mph->keys_per_bin = keys_per_bin <= 1 || keys_per_bin > max_keys_per_bin ? 1 : keys_per_bin;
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

bool chd_ph_mapping(vorn_config *config, chd_ph_bucket *buckets, chd_ph_item *items, uint32_t *max_bucket_size)
{
    chd_ph_config_data *chd_ph = config_data(config);
    vorn_io_adapter *source = config->key_source;
    const uint32_t m = chd_ph->m, n = chd_ph->n, nbuckets = chd_ph->nbuckets;
    std::unique_ptr<chd_ph_map_item[]> map_items(new (std::nothrow) chd_ph_map_item[m ? m : 1]);
    if (!map_items) return false;
    const uint64_t nbuckets_magic = fastmod_magic(nbuckets), n_magic = fastmod_magic(n), n1_magic = fastmod_magic(n - 1);
    *max_bucket_size = 0;

    for (uint32_t attempt = 0; attempt < max_mapping_attempts; ++attempt) {
        hash_state_destroy(chd_ph->hash_state);
        chd_ph->hash_state = hash_state_new(chd_ph->hashfunc, m);
        if (!chd_ph->hash_state) return false;
        chd_ph_bucket_clean(buckets, nbuckets);
        source->restart(source->user_data);
        for (uint32_t i = 0; i < m; ++i) {
            char *key = nullptr;
            uint32_t keylen = 0;
            uint32_t hv[3];
            source->read_key(source->user_data, &key, &keylen);
            hash_vector(chd_ph->hash_state, key, keylen, hv);
            map_items[i].f = fastmod(hv[1], n_magic, n);
            map_items[i].h = fastmod(hv[2], n1_magic, n - 1) + 1;
            map_items[i].bucket = fastmod(hv[0], nbuckets_magic, nbuckets);
            source->release_key(source->user_data, key, keylen);
            const uint32_t size = ++buckets[map_items[i].bucket].size_or_id;
            if (size > *max_bucket_size) *max_bucket_size = size;
        }
        // Sizes become start positions, and the sizes restart from 0 for the inserts.
        buckets[0].first_item = 0;
        for (uint32_t j = 1; j < nbuckets; ++j) {
            buckets[j].first_item = buckets[j - 1].first_item + buckets[j - 1].size_or_id;
            buckets[j - 1].size_or_id = 0;
        }
        buckets[nbuckets - 1].size_or_id = 0;
        uint32_t i = 0;
        while (i < m && chd_ph_bucket_insert(buckets, map_items.get(), items, nbuckets, i)) ++i;
        if (i == m) return true;
    }
    hash_state_destroy(chd_ph->hash_state);
    chd_ph->hash_state = nullptr;
    return false;
}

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

bool chd_ph_searching(chd_ph_config_data *chd_ph, chd_ph_bucket *buckets, chd_ph_item *items,
                      uint32_t max_bucket_size, chd_ph_sorted_list *sorted_lists, uint32_t max_probes,
                      uint32_t *disp_table)
{
    return chd_ph->class_search
               ? place_buckets2(chd_ph, buckets, items, max_bucket_size, sorted_lists, max_probes, disp_table)
               : place_buckets1(chd_ph, buckets, items, max_bucket_size, sorted_lists, max_probes, disp_table);
}

// ---- Construction driver ----

namespace {

// The working arrays of one build, freed on every way out.
struct build_arrays {
    chd_ph_bucket *buckets = nullptr;
    chd_ph_item *items = nullptr;
    chd_ph_sorted_list *sorted_lists = nullptr;
    uint32_t *disp_table = nullptr;
    ~build_arrays()
    {
        chd_ph_bucket_destroy(buckets);
        std::free(items);
        std::free(sorted_lists);
        std::free(disp_table);
    }
};

vorn_mphf *build(vorn_config *config, chd_ph_config_data *chd_ph, double c)
{
    const uint32_t verbosity = config->verbosity;
    const uint32_t m = config->key_source->key_count;
    chd_ph->m = m;
    // No keys: the hash state's seed range would be empty and there is nothing to place.
    if (m == 0) {
        if (verbosity) std::fprintf(stderr, "The number of keys in CHD_PH must be at least 1.\n");
        return nullptr;
    }
    // One bucket more than m / b: with b = 1 and m = 2^32 - 1 that no longer fits.
    const uint64_t nbuckets = uint64_t{m} / chd_ph->b + 1;
    if (nbuckets > UINT32_MAX) {
        if (verbosity) std::fprintf(stderr, "The number of buckets for %u keys does not fit in 32 bits\n", m);
        return nullptr;
    }
    chd_ph->nbuckets = static_cast<uint32_t>(nbuckets);

    double load_factor = c;
    if (!(load_factor >= min_load_factor)) load_factor = min_load_factor;
    if (load_factor >= max_load_factor) load_factor = max_load_factor;
    const double start = std::trunc(m / (chd_ph->keys_per_bin * load_factor)) + 1;
    if (start > largest_u32_prime) {
        if (verbosity) std::fprintf(stderr, "The number of bins for %u keys does not fit in 32 bits\n", m);
        return nullptr;
    }
    uint32_t n = static_cast<uint32_t>(start);
    if (n % 2 == 0) ++n;
    while (!check_primality(n)) n += 2;
    chd_ph->n = n;

    const double lower_bound = chd_ph->keys_per_bin == 1 ? chd_ph_space_lower_bound(m, n) : 0.0;
    if (verbosity) std::fprintf(stderr, "space lower bound is %.3f bits per key\n", lower_bound);

    build_arrays work;
    work.buckets = chd_ph_bucket_new(chd_ph->nbuckets);
    work.items = static_cast<chd_ph_item *>(std::calloc(m, sizeof(chd_ph_item)));
    const uint32_t max_probes = chd_ph_max_probes(m);
    std::free(chd_ph->occupancy);
    const size_t table_bytes = occupancy_bytes(n, chd_ph->keys_per_bin);
    chd_ph->occupancy = std::calloc(table_bytes, 1);
    work.disp_table = static_cast<uint32_t *>(std::calloc(chd_ph->nbuckets, sizeof(uint32_t)));
    if (!work.buckets || !work.items || !chd_ph->occupancy || !work.disp_table) throw std::bad_alloc();

    for (uint32_t iteration = 1;; ++iteration) {
        if (verbosity) std::fprintf(stderr, "Starting mapping step for mph creation of %u keys with %u bins\n", m, n);
        uint32_t max_bucket_size = 0;
        if (!chd_ph_mapping(config, work.buckets, work.items, &max_bucket_size)) {
            if (verbosity) std::fprintf(stderr, "Failure in mapping step\n");
            return nullptr;
        }
        if (verbosity) std::fprintf(stderr, "Starting ordering step\n");
        std::free(work.sorted_lists);
        work.sorted_lists = chd_ph_ordering(&work.buckets, &work.items, chd_ph->nbuckets, m, max_bucket_size);
        if (!work.sorted_lists) throw std::bad_alloc();
        if (verbosity) std::fprintf(stderr, "Starting searching step\n");
        if (chd_ph_searching(chd_ph, work.buckets, work.items, max_bucket_size, work.sorted_lists, max_probes,
                             work.disp_table))
            break;
        std::memset(chd_ph->occupancy, 0, table_bytes);
        if (iteration == max_iterations) {
            if (verbosity) std::fprintf(stderr, "Failure because the max trials was exceeded\n");
            return nullptr;
        }
    }

    if (verbosity) std::fprintf(stderr, "Starting compressing step\n");
    auto cs = std::make_unique<compressed_seq>();
    compressed_seq_init(cs.get());
    if (!compressed_seq_generate(cs.get(), work.disp_table, chd_ph->nbuckets)) throw std::bad_alloc();

    auto data = std::make_unique<chd_ph_data>();
    data->nbuckets = chd_ph->nbuckets;
    data->n = n;
    data->nbuckets_magic = fastmod_magic(chd_ph->nbuckets);
    data->n_magic = fastmod_magic(n);
    data->n1_magic = fastmod_magic(n - 1);
    vorn_mphf *mphf = vorn_mphf_new(config->algo, n, data.get());
    if (!mphf) {
        compressed_seq_destroy(cs.get());
        throw std::bad_alloc();
    }
    data->cs = cs.release();
    data->hash_state = chd_ph->hash_state;
    chd_ph->hash_state = nullptr;
    data.release();
    if (verbosity) std::fprintf(stderr, "Successfully generated minimal perfect hash function\n");
    return mphf;
}

} // namespace

vorn_mphf *chd_ph_new(vorn_config *config, double c)
{
    chd_ph_config_data *chd_ph = config_data(config);
    vorn_mphf *mphf = build_or_null(config, [&] { return build(config, chd_ph, c); });
    if (!mphf) {
        hash_state_destroy(chd_ph->hash_state);
        chd_ph->hash_state = nullptr;
    }
    return mphf;
}

// ---- Evaluation, storage and packed form ----
//
// Stored body, after the common header:      Packed block, after the front door's tag:
//   u32 L1, L1 bytes of hash state              u32 hash kind, H bytes of packed state
//   u32 L2, L2 bytes of compressed sequence     u32 n, u32 nbuckets
//   u32 n, u32 nbuckets                         the packed compressed sequence

uint32_t chd_ph_search(const vorn_mphf *mphf, const char *key, uint32_t keylen)
{
    const chd_ph_data *d = function_data(mphf);
    uint32_t hv[3];
    hash_vector(d->hash_state, key, keylen, hv);
    const uint32_t n = d->n;
    const uint32_t bucket = fastmod(hv[0], d->nbuckets_magic, d->nbuckets);
    const uint32_t f = fastmod(hv[1], d->n_magic, n);
    const uint32_t h = fastmod(hv[2], d->n1_magic, n - 1) + 1;
    const uint32_t k = compressed_seq_query(d->cs, bucket);
    const uint32_t p1 = static_cast<uint32_t>((static_cast<unsigned __int128>(d->n_magic) * k) >> 64);
    const uint32_t p0 = k - p1 * n;
    return reduce64(f + static_cast<uint64_t>(h) * p0 + p1, n, d->n_magic - 1);
}

int chd_ph_dump(const vorn_mphf *mphf, FILE *fd)
{
    const chd_ph_data *d = function_data(mphf);
    char *blob = nullptr, *seq = nullptr;
    uint32_t blob_length = 0, seq_length = 0;
    hash_state_dump(d->hash_state, &blob, &blob_length);
    compressed_seq_dump(d->cs, &seq, &seq_length);
    if (!blob || !seq) {
        std::free(blob);
        std::free(seq);
        return 0;
    }
    __vorn_dump(mphf, fd);
    std::fwrite(&blob_length, sizeof blob_length, 1, fd);
    std::fwrite(blob, 1, blob_length, fd);
    std::fwrite(&seq_length, sizeof seq_length, 1, fd);
    std::fwrite(seq, 1, seq_length, fd);
    std::fwrite(&d->n, sizeof d->n, 1, fd);
    std::fwrite(&d->nbuckets, sizeof d->nbuckets, 1, fd);
    std::free(blob);
    std::free(seq);
    return 1;
}

int chd_ph_load(FILE *fd, vorn_mphf *mphf)
{
    uint32_t seq_length = 0, n = 0, nbuckets = 0;
    hash_state_ptr state = read_hash_state(fd);
    if (!state || !read_u32(fd, &seq_length)) return 0;
    block_ptr seq(read_block(fd, seq_length));
    if (!seq) return 0;
    auto cs = std::make_unique<compressed_seq>();
    compressed_seq_init(cs.get());
    if (!compressed_seq_load(cs.get(), seq.get(), seq_length)) return 0;
    // From here on the sequence owns arrays: free them on every refusal.
    std::unique_ptr<compressed_seq, void (*)(compressed_seq *)> owned(cs.release(), [](compressed_seq *s) {
        compressed_seq_destroy(s);
        delete s;
    });
    if (!read_u32(fd, &n) || !read_u32(fd, &nbuckets)) return 0;
    // Evaluation divides by n - 1 and picks one displacement per bucket. More
    // bins than any build makes for these buckets is damage: a few bytes must not
    // announce billions of bins, which every caller keeping a per-bin tally
    // would then allocate.
    if (n < 3 || n != mphf->size || nbuckets == 0 || nbuckets != owned->n || n > max_bins_for(nbuckets)) return 0;
    auto *data = new chd_ph_data{};
    data->nbuckets = nbuckets;
    data->n = n;
    data->nbuckets_magic = fastmod_magic(nbuckets);
    data->n_magic = fastmod_magic(n);
    data->n1_magic = fastmod_magic(n - 1);
    data->cs = owned.release();
    data->hash_state = state.release();
    mphf->algo_data = data;
    return 1;
}

void chd_ph_destroy(vorn_mphf *mphf)
{
    auto *d = static_cast<chd_ph_data *>(mphf->algo_data);
    if (d) {
        compressed_seq_destroy(d->cs);
        delete d->cs;
        hash_state_destroy(d->hash_state);
        delete d;
    }
    std::free(mphf);
}

void chd_ph_pack(const vorn_mphf *mphf, void *packed)
{
    const chd_ph_data *d = function_data(mphf);
    auto *out = static_cast<char *>(packed);
    const uint32_t kind = hash_get_type(d->hash_state);
    std::memcpy(out, &kind, sizeof kind);
    hash_state_pack(d->hash_state, out + 4);
    out += 4 + hash_state_packed_size(static_cast<VORN_HASH>(kind));
    std::memcpy(out, &d->n, 4);
    std::memcpy(out + 4, &d->nbuckets, 4);
    compressed_seq_pack(d->cs, out + 8);
}

uint32_t chd_ph_packed_size(const vorn_mphf *mphf)
{
    const chd_ph_data *d = function_data(mphf);
    return 16 + hash_state_packed_size(hash_get_type(d->hash_state)) + compressed_seq_packed_size(d->cs);
}

uint32_t chd_ph_search_packed(const void *packed, const char *key, uint32_t keylen)
{
    const auto *p = static_cast<const char *>(packed);
    const auto kind = static_cast<VORN_HASH>(load_u32(p));
    const char *after_state = p + 4 + hash_state_packed_size(kind);
    const uint32_t n = load_u32(after_state);
    const uint32_t nbuckets = load_u32(after_state + 4);
    uint32_t hv[3];
    hash_vector_packed(p + 4, kind, key, keylen, hv);
    const uint32_t bucket = hv[0] % nbuckets;
    const uint32_t f = hv[1] % n;
    const uint32_t h = hv[2] % (n - 1) + 1;
    const uint32_t k = compressed_seq_query_packed(after_state + 8, bucket);
    return chd_ph_bin(f, h, k % n, k / n, n);
}
