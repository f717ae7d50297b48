#include "succinct/compressed_seq.h"

#include "common/bits.h"
#include "common/vorn_assert.h"
#include "storage/stored_format.h"
#include "succinct/word_arrays.h"

#include <bit>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace vorn {

namespace {

constexpr uint32_t header_bytes = 16;

// floor(log2(total / n)) raised to 1: the low parts take about the average body
// length in bits, which keeps the high parts below 2n.
uint32_t rem_width_for(uint32_t total_bits, uint32_t n)
{
    const uint32_t width = compressed_seq_i_log2(total_bits / n);
    return width ? width : 1;
}

uint32_t body_length(uint32_t v) { return v == 0 ? 0 : compressed_seq_i_log2(v + 1); }

// The query through the select structure, for packed images: the select image,
// the low parts and the bodies.
template <bool with_pdep>
VORN_ALWAYS_INLINE uint32_t query(const void *select_image, unaligned_words low_parts, unaligned_words value_bits,
                                  uint32_t r, uint32_t idx)
{
    const uint32_t mask = (uint32_t{1} << r) - 1;
    uint32_t start, q;
    if (idx == 0) {
        start = 0;
        q = select_query_packed<with_pdep>(select_image, 0);
    } else {
        // Position of one number idx - 1 is its high part plus idx - 1.
        const uint32_t previous = select_query_packed<with_pdep>(select_image, idx - 1);
        start = ((previous - idx + 1) << r) + get_bits_value(low_parts, idx - 1, r, mask);
        q = select_next_query_packed(select_image, previous);
    }
    const uint32_t end = ((q - idx) << r) + get_bits_value(low_parts, idx, r, mask);
    return compressed_seq_body(value_bits.bytes, start, end - start);
}

VORN_TARGET_POPCNT uint32_t query_popcnt(const void *select_image, unaligned_words low_parts,
                                         unaligned_words value_bits, uint32_t r, uint32_t idx)
{
    return query<false>(select_image, low_parts, value_bits, r, idx);
}

VORN_TARGET_POPCNT uint32_t query_pdep(const void *select_image, unaligned_words low_parts, unaligned_words value_bits,
                                       uint32_t r, uint32_t idx)
{
    return query<true>(select_image, low_parts, value_bits, r, idx);
}

// Calls visit(i, end_i) for every value in turn, the end positions rebuilt from
// the select structure and the low parts; stops, returning false, when visit does.
template <class Visit>
bool for_each_end(const compressed_seq *cs, Visit visit)
{
    const uint32_t r = cs->rem_width, mask = (uint32_t{1} << r) - 1;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < cs->n; ++i) {
        pos = i == 0 ? select_query(&cs->high_select, 0) : select_next_query(&cs->high_select, pos);
        if (!visit(i, (uint64_t{pos - i} << r) + get_bits_value(cs->low_parts, i, r, mask))) return false;
    }
    return true;
}

// The u32 bases at the head of the run starts of n values.
size_t run_bases_of(uint32_t n) { return (size_t{n} + compressed_seq_run_base - 1) / compressed_seq_run_base; }

// The run starts of a sequence whose ends are consistent. False only when
// memory runs out; a sequence left without them (no pdep, a big-endian host, an
// offset beyond 16 bits) is answered through its select structure.
bool attach_run_starts(compressed_seq *cs)
{
    if (std::endian::native != std::endian::little || !has_bmi2()) return true;
    const size_t bases = run_bases_of(cs->n);
    const size_t runs = (size_t{cs->n} + compressed_seq_run - 1) / compressed_seq_run;
    auto *block = static_cast<uint32_t *>(std::malloc(4 * bases + 2 * runs));
    if (!block) return false;
    auto *offsets = reinterpret_cast<uint16_t *>(block + bases);
    // A run starts just after the one of the value before it; the one of value i
    // lies at its high part plus i.
    uint32_t after_previous = 0;
    const bool fits = for_each_end(cs, [&](uint32_t i, uint64_t end) {
        if (i % compressed_seq_run == 0) {
            if (i % compressed_seq_run_base == 0) block[i / compressed_seq_run_base] = after_previous;
            const uint32_t offset = after_previous - block[i / compressed_seq_run_base];
            if (offset > UINT16_MAX) return false;
            offsets[i / compressed_seq_run] = static_cast<uint16_t>(offset);
        }
        after_previous = static_cast<uint32_t>(end >> cs->rem_width) + i + 1;
        return true;
    });
    if (!fits) {
        std::free(block);
        return true;
    }
    cs->run_starts = block;
    return true;
}

// Every end position rebuilt from the select structure and the low parts must
// grow by at most 31 per value and finish at total_bits: then every body a query
// reads is 0 to 31 bits long and lies inside value_bits.
bool ends_consistent(const compressed_seq *cs)
{
    uint64_t previous_end = 0;
    const bool growing = for_each_end(cs, [&](uint32_t, uint64_t end) {
        if (end < previous_end || end - previous_end > 31) return false;
        previous_end = end;
        return true;
    });
    return growing && previous_end == cs->total_bits;
}

} // namespace

uint32_t compressed_seq_i_log2(uint32_t x) { return floor_log2(x); }

void compressed_seq_init(compressed_seq *cs)
{
    cs->n = 0;
    cs->rem_width = 0;
    cs->total_bits = 0;
    select_init(&cs->high_select);
    cs->low_parts = nullptr;
    cs->value_bits = nullptr;
    cs->run_starts = nullptr;
}

void compressed_seq_destroy(compressed_seq *cs)
{
    std::free(cs->run_starts);
    std::free(cs->value_bits);
    std::free(cs->low_parts);
    select_destroy(&cs->high_select);
    compressed_seq_init(cs);
}

bool compressed_seq_generate(compressed_seq *cs, const uint32_t *vals, uint32_t n)
{
    compressed_seq_destroy(cs);
    if (n == 0) return false;

    std::vector<uint32_t> lengths(n);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // 0xFFFFFFFF has no body: v + 1 wraps to 0 and would read back as 0.
        if (vals[i] == 0xFFFFFFFF) return false;
        lengths[i] = body_length(vals[i]);
        total += lengths[i];
    }
    // Positions and slot offsets are u32, and so is the dump's length.
    const uint32_t r = total <= UINT32_MAX ? rem_width_for(static_cast<uint32_t>(total), n) : 1;
    const uint64_t low_bits = uint64_t{n} * r;
    if (total + 31 > UINT32_MAX || low_bits + 31 > UINT32_MAX) return false;
    const uint32_t total_bits = static_cast<uint32_t>(total);

    words_ptr value_bits = alloc_words(words_for_bits(total_bits) + compressed_seq_padding_words);
    words_ptr low_parts = alloc_words(words_for_bits(low_bits) + compressed_seq_padding_words);
    if (!value_bits || !low_parts) return false;

    const uint32_t mask = (uint32_t{1} << r) - 1;
    uint32_t end = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t len = lengths[i];
        if (len) set_bits_at_pos(value_bits.get(), end, vals[i] - (uint32_t{1} << len) + 1, len);
        end += len;
        set_bits_value(low_parts.get(), i, end & mask, r, mask);
        lengths[i] = end >> r; // now the high part of end_i
    }
    select_t high_select;
    select_init(&high_select);
    if (!select_generate(&high_select, lengths.data(), n, total_bits >> r)) return false;
    const uint64_t dump_bytes = header_bytes + uint64_t{select_packed_size(&high_select)} +
                                4 * words_for_bits(low_bits) + 4 * words_for_bits(total_bits);
    if (dump_bytes > UINT32_MAX) {
        select_destroy(&high_select);
        return false;
    }

    cs->n = n;
    cs->rem_width = r;
    cs->total_bits = total_bits;
    cs->high_select = high_select;
    cs->low_parts = low_parts.release();
    cs->value_bits = value_bits.release();
    if (!attach_run_starts(cs)) {
        compressed_seq_destroy(cs);
        return false;
    }
    return true;
}

uint32_t compressed_seq_query(const compressed_seq *cs, uint32_t idx)
{
    vorn_assert(idx < cs->n);
    return compressed_seq_query(compressed_seq_view_of(cs), idx);
}

compressed_seq_view compressed_seq_view_of(const compressed_seq *cs)
{
    compressed_seq_view view{cs->high_select.image, reinterpret_cast<const unsigned char *>(cs->low_parts),
                             reinterpret_cast<const unsigned char *>(cs->value_bits), cs->rem_width};
    if (cs->run_starts) {
        view.run_bases = cs->run_starts;
        view.run_offsets = reinterpret_cast<const uint16_t *>(
            cs->run_starts + run_bases_of(cs->n));
        view.unary = reinterpret_cast<const unsigned char *>(select_bits(&cs->high_select));
    }
    return view;
}

compressed_seq_view compressed_seq_view_of_packed(const void *cs_packed)
{
    const auto *bytes = static_cast<const unsigned char *>(cs_packed);
    const unaligned_words header{bytes};
    const uint32_t n = header[0], r = header[1], select_size = header[3];
    const unsigned char *low_parts = bytes + header_bytes + 4 * (select_size >> 2);
    return {bytes + header_bytes, low_parts, low_parts + 4 * ((n * r + 31) >> 5), r};
}

uint32_t compressed_seq_query_selecting(const compressed_seq_view &view, uint32_t idx)
{
    const unaligned_words low_parts{view.low_parts}, value_bits{view.value_bits};
    if (has_bmi2() && select_has_popcnt()) return query_pdep(view.select_image, low_parts, value_bits, view.rem_width, idx);
    if (select_has_popcnt()) return query_popcnt(view.select_image, low_parts, value_bits, view.rem_width, idx);
    return query<false>(view.select_image, low_parts, value_bits, view.rem_width, idx);
}

#if defined(__x86_64__) && defined(__GNUC__)
VORN_TARGET_BMI2 uint32_t compressed_seq_query_windowed(const compressed_seq_view &view, uint32_t idx)
{
    // The ones of value idx - 1 and idx are picked out of the 64 bits that start
    // after the one of the value before idx's run. With no loop and no
    // data-dependent branch, a caller looking keys up one by one keeps the next
    // key's memory reads overlapped with this query.
    const uint32_t run = idx / compressed_seq_run;
    const uint32_t from = view.run_bases[idx / compressed_seq_run_base] + view.run_offsets[run];
    const uint32_t r = view.rem_width, mask = (uint32_t{1} << r) - 1;
    uint64_t window;
    std::memcpy(&window, view.unary + (from >> 3), sizeof window);
    // The run's bodies begin at the end before it, which is its high part
    // (from - 16 run) shifted, plus a low part below 2^r. So 128 bits of bodies
    // are read from there at once with the ones, not after them: the body rarely
    // lies beyond, and the query waits for two reads in a row instead of three.
    const uint32_t bodies_from = ((from - run * compressed_seq_run) << r) & ~uint32_t{7};
    uint64_t bodies[2];
    std::memcpy(bodies, view.value_bits + (bodies_from >> 3), sizeof bodies);
    window >>= from & 7;
    const uint64_t own = _pdep_u64(uint64_t{1} << (idx % compressed_seq_run), window);
    // A run whose ones spread beyond the window: rare, and predicted as not taken.
    if (own == 0) [[unlikely]]
        return compressed_seq_query_selecting(view, idx);
    // Positions from `from`: the value's one, and 1 + the previous value's (0 when
    // that one lies before the window, where the run starts).
    const uint32_t own_at = static_cast<uint32_t>(__builtin_ctzll(own));
    const uint32_t previous_after = 63 - static_cast<uint32_t>(__builtin_clzll(((window & (own - 1)) << 1) | 1));
    // An end position is its one's position less its index, shifted, plus its low part.
    const uint32_t previous = idx - (idx != 0); // the low parts' slot before idx, 0 for idx 0
    uint64_t lows;
    std::memcpy(&lows, view.low_parts + ((previous * r) >> 3), sizeof lows);
    lows >>= (previous * r) & 7;
    const uint32_t low_before = idx ? static_cast<uint32_t>(lows) & mask : 0;
    const uint32_t low_own = static_cast<uint32_t>(lows >> (idx ? r : 0)) & mask;
    const uint32_t start = ((from + previous_after - idx) << r) + low_before;
    const uint32_t end = ((from + own_at - idx) << r) + low_own;
    const uint32_t len = end - start, into = start - bodies_from;
    uint64_t body;
    // Strictly below: an empty body may start at bit 128, just past the two words.
    if (into + len < 128) [[likely]] {
        const unsigned __int128 both = bodies[0] | static_cast<unsigned __int128>(bodies[1]) << 64;
        body = static_cast<uint64_t>(both >> into);
    } else {
        // The padding lets the body (at most 31 bits, at most 7 bits into its
        // first byte) come from one 8-byte read, with no branch on a word boundary.
        std::memcpy(&body, view.value_bits + (start >> 3), sizeof body);
        body >>= start & 7;
    }
    return static_cast<uint32_t>(_bzhi_u64(body, len)) + (uint32_t{1} << len) - 1;
}
#else
// No run starts are made here: the query always selects.
uint32_t compressed_seq_query_windowed(const compressed_seq_view &view, uint32_t idx)
{
    return compressed_seq_query_selecting(view, idx);
}
#endif

const void *compressed_seq_first_read(const compressed_seq_view &view, uint32_t idx)
{
    if (view.run_offsets) return view.run_offsets + idx / compressed_seq_run;
    return select_sample_address(view.select_image, idx ? idx - 1 : 0);
}

uint32_t compressed_seq_get_space_usage(const compressed_seq *cs)
{
    return select_get_space_usage(&cs->high_select) + 32 * ((cs->total_bits + 31) >> 5) +
           32 * ((cs->n * cs->rem_width + 31) >> 5) + 128;
}

uint32_t compressed_seq_packed_size(const compressed_seq *cs)
{
    return select_packed_size(&cs->high_select) + 4 * ((cs->total_bits + 31) >> 5) +
           4 * ((cs->n * cs->rem_width + 31) >> 5) + header_bytes;
}

void compressed_seq_pack(const compressed_seq *cs, void *cs_packed)
{
    if (!cs || !cs_packed) return;
    auto *out = static_cast<char *>(cs_packed);
    const uint32_t select_size = select_packed_size(&cs->high_select);
    const uint32_t low_bytes = 4 * ((cs->n * cs->rem_width + 31) >> 5);
    const uint32_t value_bytes = 4 * ((cs->total_bits + 31) >> 5);
    std::memcpy(out, &cs->n, 4);
    std::memcpy(out + 4, &cs->rem_width, 4);
    std::memcpy(out + 8, &cs->total_bits, 4);
    std::memcpy(out + 12, &select_size, 4);
    out += header_bytes;
    select_pack(&cs->high_select, out);
    out += select_size;
    // An empty record has no arrays (and nothing to copy from them).
    if (low_bytes) std::memcpy(out, cs->low_parts, low_bytes);
    out += low_bytes;
    if (value_bytes) std::memcpy(out, cs->value_bits, value_bytes);
}

void compressed_seq_dump(const compressed_seq *cs, char **buf, uint32_t *buflen)
{
    dump_packed_image(cs, buf, buflen, compressed_seq_packed_size, compressed_seq_pack);
}

bool compressed_seq_load(compressed_seq *cs, const char *buf, uint32_t buflen)
{
    compressed_seq_destroy(cs);
    if (buflen < header_bytes) return false;
    const uint32_t n = load_u32(buf), r = load_u32(buf + 4), total_bits = load_u32(buf + 8),
                   select_size = load_u32(buf + 12);
    if (n == 0 || r != rem_width_for(total_bits, n)) return false;
    const uint64_t low_bits = uint64_t{n} * r;
    if (uint64_t{total_bits} + 31 > UINT32_MAX || low_bits + 31 > UINT32_MAX) return false;
    const uint64_t low_words = words_for_bits(low_bits), value_words = words_for_bits(total_bits);
    if (select_size % 4 != 0 || uint64_t{header_bytes} + select_size + 4 * low_words + 4 * value_words != buflen)
        return false;

    compressed_seq loaded;
    compressed_seq_init(&loaded);
    if (!select_load(&loaded.high_select, buf + header_bytes, select_size) ||
        select_ones(&loaded.high_select) != n ||
        select_length(&loaded.high_select) != uint64_t{n} + (total_bits >> r)) {
        compressed_seq_destroy(&loaded);
        return false;
    }
    words_ptr low_parts = alloc_words(low_words + compressed_seq_padding_words);
    words_ptr value_bits = alloc_words(value_words + compressed_seq_padding_words);
    if (!low_parts || !value_bits) {
        compressed_seq_destroy(&loaded);
        return false;
    }
    const char *arrays = buf + header_bytes + select_size;
    std::memcpy(low_parts.get(), arrays, 4 * low_words);
    std::memcpy(value_bits.get(), arrays + 4 * low_words, 4 * value_words);
    loaded.n = n;
    loaded.rem_width = r;
    loaded.total_bits = total_bits;
    loaded.low_parts = low_parts.release();
    loaded.value_bits = value_bits.release();
    if (!ends_consistent(&loaded) || !attach_run_starts(&loaded)) {
        compressed_seq_destroy(&loaded);
        return false;
    }
    *cs = loaded;
    return true;
}

uint32_t compressed_seq_query_packed(const void *cs_packed, uint32_t idx)
{
    return compressed_seq_query(compressed_seq_view_of_packed(cs_packed), idx);
}

} // namespace vorn
