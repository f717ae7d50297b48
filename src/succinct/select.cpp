/*
 * Stores a sorted key list as a bit vector in unary and answers position lookups on it: key i
 * becomes a one at bit key i plus i, and the position of every 2^k-th one is kept as a sample.
 * Each structure is one flat u32 image holding the ones count, the bit count, the vector words, a
 * word holding k, then the samples. Packing and dumping therefore copy the image whole, and
 * loading copies it back before checking it. A null image stands for the empty structure and is
 * read through a three-word image of zeros.
 */
#include "succinct/select.h"
#include "storage/stored_format.h"

#include "common/vorn_assert.h"

#include <cstdlib>
#include <cstring>

namespace vorn {

using namespace select_detail;

namespace {

// Samples are taken so that 2^k ones span at most this many bits on average:
// one sample (32 bits) per 256 to 512 bits of vector, and a scan of a cache line.
constexpr uint64_t target_span_bits = 512;

// The image of an empty structure: no ones, no bits, shift 0, no samples.
constexpr uint32_t empty_image[3] = {0, 0, 0};

// Sizes derived only from the ones and bits counts, so generate and load compute the same layout
// and load can reject a buffer whose length disagrees.
struct image_layout {
    uint32_t vector_words; // V
    uint32_t shift;        // k
    uint32_t samples;      // ceil(ones / 2^k)
    uint64_t words;        // 3 + V + samples
};

uint32_t sample_shift(uint32_t ones, uint32_t bits)
{
    if (ones == 0) return 0;
    const uint64_t ratio = target_span_bits * ones / bits; // ones <= bits, so at most 512
    // The shift is the floor log2 of 512 * ones / bits, so 2^k ones span about 512 bits; 1000 ones
    // in 4000 bits give ratio 128 and k = 7, while ratio 0 or 1 gives k = 0, one sample per one.
    return ratio <= 1 ? 0 : static_cast<uint32_t>(63 - __builtin_clzll(ratio));
}

image_layout layout_of(uint32_t ones, uint32_t bits)
{
    image_layout layout{};
    layout.vector_words = vector_words(bits);
    layout.shift = sample_shift(ones, bits);
    // Ceiling division done in 64 bits, so the rounding cannot overflow when ones is near
    // UINT32_MAX.
    layout.samples = static_cast<uint32_t>((uint64_t{ones} + (uint64_t{1} << layout.shift) - 1) >> layout.shift);
    layout.words = header_words + uint64_t{layout.vector_words} + 1 + layout.samples;
    return layout;
}

const uint32_t *image_of(const select_t *sel) { return sel->image ? sel->image : empty_image; }
// Three words, the size of empty_image, so an empty structure packs to 12 bytes.
uint32_t words_of(const select_t *sel) { return sel->image ? sel->words : 3; }

// Checks an image copied into aligned memory: padding bits zero, the number of
// ones as stored, every sample the position of its one.
bool image_consistent(const uint32_t *image, const image_layout &layout)
{
    const uint32_t ones = image[0], bits = image[1];
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(image);
    const uint32_t *samples = image + header_words + layout.vector_words + 1;
    // The word after the vector must hold the shift this layout derives from the header.
    if (image[header_words + layout.vector_words] != layout.shift) return false;

    const uint32_t pairs = layout.vector_words / 2;
    // Bits past the vector's length in its last 64-bit pair must be zero, or popcounts would count
    // them as ones.
    if (bits & 63) {
        const uint64_t tail = load64(bytes, pairs - 1) >> (bits & 63);
        if (tail != 0) return false;
    }
    uint64_t seen = 0; // ones before the current pair
    uint32_t next_sample = 0;
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        const uint64_t x = load64(bytes, pair);
        const uint32_t c = popcount64(x);
        for (;;) {
            const uint64_t wanted = uint64_t{next_sample} << layout.shift;
            // Sample j wants one number j * 2^k; it lies in this pair when fewer than seen + c
            // ones come before it, and one pair may hold several samples.
            if (next_sample == layout.samples || wanted >= seen + c) break;
            const uint64_t pos = uint64_t{pair} * 64 + select64(x, static_cast<uint32_t>(wanted - seen));
            if (samples[next_sample] != pos) return false;
            ++next_sample;
        }
        seen += c;
    }
    // Both totals must match, so that no sample is left unchecked and the stored ones count is
    // right.
    return seen == ones && next_sample == layout.samples;
}

} // namespace

void select_init(select_t *sel)
{
    sel->image = nullptr;
    sel->words = 0;
}

void select_destroy(select_t *sel)
{
    std::free(sel->image);
    select_init(sel);
}

bool select_generate(select_t *sel, const uint32_t *keys, uint32_t count, uint32_t max)
{
    select_destroy(sel);
    // With nondecreasing keys up to max, ones land at key i + i, so count + max bits suffice; keys
    // {0,2,2} with max 3 give ones at 0, 3 and 4 in 6 bits.
    const uint64_t bits = uint64_t{count} + max;
    if (bits > UINT32_MAX) return false;
    const image_layout layout = layout_of(count, static_cast<uint32_t>(bits));
    if (layout.words * 4 > UINT32_MAX) return false;
    auto *image = static_cast<uint32_t *>(std::calloc(layout.words, sizeof(uint32_t)));
    if (!image) return false;

    image[0] = count;
    image[1] = static_cast<uint32_t>(bits);
    uint32_t *vector = image + header_words;
    uint32_t *samples = vector + layout.vector_words + 1;
    vector[layout.vector_words] = layout.shift;
    const uint32_t sample_mask = (uint32_t{1} << layout.shift) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        vorn_assert(keys[i] <= max);
        vorn_assert(i == 0 || keys[i - 1] <= keys[i]);
        const uint32_t pos = keys[i] + i;
        vector[pos >> 5] |= bitmask32[pos & 31];
        // Every 2^k-th one, starting from the first, stores its bit position as a sample.
        if ((i & sample_mask) == 0) samples[i >> layout.shift] = pos;
    }
    sel->image = image;
    sel->words = static_cast<uint32_t>(layout.words);
    return true;
}

uint32_t select_get_space_usage(const select_t *sel) { return words_of(sel) * 32; }

uint32_t select_packed_size(const select_t *sel) { return words_of(sel) * 4; }

void select_pack(const select_t *sel, void *dest) { std::memcpy(dest, image_of(sel), select_packed_size(sel)); }

void select_dump(const select_t *sel, char **buf, uint32_t *buflen)
{
    dump_packed_image(sel, buf, buflen, select_packed_size, select_pack);
}

bool select_load(select_t *sel, const char *buf, uint32_t buflen)
{
    select_destroy(sel);
    // Twelve bytes is the size of the empty image, the smallest valid one.
    if (buflen < 12 || buflen % 4 != 0) return false;
    uint32_t ones, bits;
    std::memcpy(&ones, buf, 4);
    std::memcpy(&bits, buf + 4, 4);
    if (ones > bits) return false;
    const image_layout layout = layout_of(ones, bits);
    // The buffer length must equal exactly what the header's counts imply.
    if (layout.words * 4 != buflen) return false;

    // Copied into malloc memory first, so the checks and later queries read aligned words.
    auto *image = static_cast<uint32_t *>(std::malloc(buflen));
    if (!image) return false;
    std::memcpy(image, buf, buflen);
    if (!image_consistent(image, layout)) {
        std::free(image);
        return false;
    }
    sel->image = image;
    sel->words = static_cast<uint32_t>(layout.words);
    return true;
}

// Null for an empty structure, which has no vector.
const uint32_t *select_bits(const select_t *sel) { return sel->image ? sel->image + header_words : nullptr; }

uint32_t select_ones(const select_t *sel) { return image_of(sel)[0]; }

uint32_t select_length(const select_t *sel) { return image_of(sel)[1]; }

} // namespace vorn
