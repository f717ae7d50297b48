#include "succinct/compressed_rank.h"

#include "common/bits.h"
#include "storage/stored_format.h"
#include "succinct/word_arrays.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn {

namespace {

constexpr uint32_t header_bytes = 16;
// The select image keeps its bit vector 8 bytes in.
constexpr uint32_t select_vector_offset = 8;
// Values of a group walked one by one before the query switches to a binary search.
constexpr uint32_t group_walk = 8;

// floor(log2(max_value / n)) raised to 1: about one value per high part.
uint32_t rem_width_for(uint32_t max_value, uint32_t n)
{
    const uint32_t width = compressed_rank_i_log2(max_value / n);
    return width ? width : 1;
}

// The query on either form. select_image and vector are the select structure's
// image and its bit vector words.
template <class Words>
VORN_ALWAYS_INLINE uint32_t query(uint32_t max_value, uint32_t n, uint32_t r, const void *select_image, Words vector, Words low_parts,
               uint32_t idx)
{
    // An empty set has no bit vector to scan.
    if (idx > max_value || n == 0) return n;
    const uint32_t q = idx >> r, mask = (uint32_t{1} << r) - 1, low = idx & mask;
    uint32_t pos = 0, rank = 0;
    if (q != 0) {
        pos = select_query_packed(select_image, q - 1) + 1;
        rank = pos - q;
    }
    // The zeros up to the next one are the values of high part q, in order. A
    // group holds about one value on average, so it is walked; a group that is
    // still going after a few values (many equal or close values) is finished by
    // a binary search between here and the group's end, found with one select.
    for (uint32_t step = 0; step < group_walk; ++step) {
        if (vector[pos >> 5] & bitmask32[pos & 31]) return rank;
        if (get_bits_value(low_parts, rank, r, mask) >= low) return rank;
        ++pos;
        ++rank;
    }
    const uint32_t q_count = max_value >> r;
    uint32_t end = q < q_count ? select_query_packed(select_image, q) - q : n; // values with high part <= q
    while (rank < end) {
        const uint32_t middle = rank + (end - rank) / 2;
        if (get_bits_value(low_parts, middle, r, mask) >= low)
            end = middle;
        else
            rank = middle + 1;
    }
    return rank;
}

template <class Words>
VORN_TARGET_POPCNT uint32_t query_popcnt(uint32_t max_value, uint32_t n, uint32_t r, const void *select_image,
                                         Words vector, Words low_parts, uint32_t idx)
{
    return query(max_value, n, r, select_image, vector, low_parts, idx);
}

// The values read back in order must be sorted (strictly, when asked) and end
// at max_value. The last one then has high part Q, so every scan meets a one or
// a large enough low part before the end of the bit vector.
template <class Words>
bool values_in_order(Words vector, uint32_t length, Words low_parts, uint32_t r, uint32_t n, uint32_t max_value,
                     bool strictly)
{
    const uint32_t mask = (uint32_t{1} << r) - 1;
    uint64_t previous = 0, high = 0;
    uint32_t rank = 0;
    for (uint32_t pos = 0; pos < length; ++pos) {
        if (vector[pos >> 5] & bitmask32[pos & 31]) {
            ++high;
            continue;
        }
        const uint64_t value = (high << r) | get_bits_value(low_parts, rank, r, mask);
        if (value < previous || (strictly && rank > 0 && value == previous)) return false;
        previous = value;
        ++rank;
    }
    return rank == n && previous == max_value;
}

bool values_consistent(const compressed_rank *cr)
{
    return values_in_order(select_bits(&cr->high_select), select_length(&cr->high_select),
                           static_cast<const uint32_t *>(cr->low_parts), cr->rem_width, cr->n, cr->max_value, false);
}

} // namespace

uint32_t compressed_rank_i_log2(uint32_t x) { return floor_log2(x); }

void compressed_rank_init(compressed_rank *cr)
{
    cr->max_value = 0;
    cr->n = 0;
    cr->rem_width = 0;
    select_init(&cr->high_select);
    cr->low_parts = nullptr;
}

void compressed_rank_destroy(compressed_rank *cr)
{
    std::free(cr->low_parts);
    select_destroy(&cr->high_select);
    compressed_rank_init(cr);
}

bool compressed_rank_generate(compressed_rank *cr, const uint32_t *vals, uint32_t n)
{
    compressed_rank_destroy(cr);
    if (n == 0) return false;
    for (uint32_t i = 1; i < n; ++i)
        if (vals[i - 1] > vals[i]) return false;

    const uint32_t max_value = vals[n - 1];
    const uint32_t r = rem_width_for(max_value, n);
    const uint32_t q_count = max_value >> r;
    const uint64_t low_bits = uint64_t{n} * r;
    if (low_bits + 31 > UINT32_MAX) return false;
    words_ptr low_parts = alloc_words(words_for_bits(low_bits));
    if (!low_parts) return false;

    const uint32_t mask = (uint32_t{1} << r) - 1;
    for (uint32_t i = 0; i < n; ++i) set_bits_value(low_parts.get(), i, vals[i] & mask, r, mask);
    // keys[k - 1]: how many values have a high part below k. The last value has
    // high part q_count, so j stays below n.
    std::vector<uint32_t> keys(q_count);
    for (uint32_t k = 1, j = 0; k <= q_count; ++k) {
        while ((vals[j] >> r) < k) ++j;
        keys[k - 1] = j;
    }
    select_t high_select;
    select_init(&high_select);
    if (!select_generate(&high_select, keys.data(), q_count, n)) return false;
    const uint64_t dump_bytes = header_bytes + uint64_t{select_packed_size(&high_select)} + 4 * words_for_bits(low_bits);
    if (dump_bytes > UINT32_MAX) {
        select_destroy(&high_select);
        return false;
    }

    cr->max_value = max_value;
    cr->n = n;
    cr->rem_width = r;
    cr->high_select = high_select;
    cr->low_parts = low_parts.release();
    return true;
}

uint32_t compressed_rank_query(const compressed_rank *cr, uint32_t idx)
{
    return compressed_rank_query(compressed_rank_view_of(cr), idx);
}

compressed_rank_view compressed_rank_view_of(const compressed_rank *cr)
{
    const auto *image = reinterpret_cast<const unsigned char *>(cr->high_select.image);
    return {cr->max_value, cr->n, cr->rem_width, image, image ? image + select_vector_offset : nullptr,
            reinterpret_cast<const unsigned char *>(cr->low_parts)};
}

compressed_rank_view compressed_rank_view_of_packed(const void *cr_packed)
{
    const auto *bytes = static_cast<const unsigned char *>(cr_packed);
    const unaligned_words header{bytes};
    const uint32_t select_size = header[3];
    const unsigned char *select_image = bytes + header_bytes;
    return {header[0], header[1], header[2], select_image, select_image + select_vector_offset,
            select_image + 4 * (select_size >> 2)};
}

uint32_t compressed_rank_query(const compressed_rank_view &view, uint32_t idx)
{
    const unaligned_words vector{view.vector}, low_parts{view.low_parts};
    if (select_has_popcnt())
        return query_popcnt(view.max_value, view.n, view.rem_width, view.select_image, vector, low_parts, idx);
    return query(view.max_value, view.n, view.rem_width, view.select_image, vector, low_parts, idx);
}

bool compressed_rank_strictly_increasing(const compressed_rank_view &view)
{
    if (view.n == 0) return true;
    const unaligned_words vector{view.vector}, low_parts{view.low_parts};
    const uint32_t length = (view.max_value >> view.rem_width) + view.n;
    return values_in_order(vector, length, low_parts, view.rem_width, view.n, view.max_value, true);
}

uint32_t compressed_rank_get_space_usage(const compressed_rank *cr)
{
    return select_get_space_usage(&cr->high_select) + 32 * ((cr->n * cr->rem_width + 31) >> 5) + 96;
}

uint32_t compressed_rank_packed_size(const compressed_rank *cr)
{
    return header_bytes + select_packed_size(&cr->high_select) + 4 * ((cr->n * cr->rem_width + 31) >> 5);
}

void compressed_rank_pack(const compressed_rank *cr, void *cr_packed)
{
    if (!cr || !cr_packed) return;
    auto *out = static_cast<char *>(cr_packed);
    const uint32_t select_size = select_packed_size(&cr->high_select);
    const uint32_t low_bytes = 4 * ((cr->n * cr->rem_width + 31) >> 5);
    std::memcpy(out, &cr->max_value, 4);
    std::memcpy(out + 4, &cr->n, 4);
    std::memcpy(out + 8, &cr->rem_width, 4);
    std::memcpy(out + 12, &select_size, 4);
    select_pack(&cr->high_select, out + header_bytes);
    if (low_bytes) std::memcpy(out + header_bytes + select_size, cr->low_parts, low_bytes);
}

void compressed_rank_dump(const compressed_rank *cr, char **buf, uint32_t *buflen)
{
    dump_packed_image(cr, buf, buflen, compressed_rank_packed_size, compressed_rank_pack);
}

bool compressed_rank_load(compressed_rank *cr, const char *buf, uint32_t buflen)
{
    compressed_rank_destroy(cr);
    if (buflen < header_bytes) return false;
    const uint32_t max_value = load_u32(buf), n = load_u32(buf + 4), r = load_u32(buf + 8),
                   select_size = load_u32(buf + 12);
    if (n == 0 || r != rem_width_for(max_value, n)) return false;
    const uint64_t low_bits = uint64_t{n} * r;
    if (low_bits + 31 > UINT32_MAX) return false;
    const uint64_t low_words = words_for_bits(low_bits);
    if (select_size % 4 != 0 || uint64_t{header_bytes} + select_size + 4 * low_words != buflen) return false;

    compressed_rank loaded;
    compressed_rank_init(&loaded);
    const uint32_t q_count = max_value >> r;
    if (!select_load(&loaded.high_select, buf + header_bytes, select_size) ||
        select_ones(&loaded.high_select) != q_count ||
        select_length(&loaded.high_select) != uint64_t{q_count} + n) {
        compressed_rank_destroy(&loaded);
        return false;
    }
    words_ptr low_parts = alloc_words(low_words);
    if (!low_parts) {
        compressed_rank_destroy(&loaded);
        return false;
    }
    std::memcpy(low_parts.get(), buf + header_bytes + select_size, 4 * low_words);
    loaded.max_value = max_value;
    loaded.n = n;
    loaded.rem_width = r;
    loaded.low_parts = low_parts.release();
    if (!values_consistent(&loaded)) {
        compressed_rank_destroy(&loaded);
        return false;
    }
    *cr = loaded;
    return true;
}

uint32_t compressed_rank_query_packed(const void *cr_packed, uint32_t idx)
{
    return compressed_rank_query(compressed_rank_view_of_packed(cr_packed), idx);
}

} // namespace vorn
