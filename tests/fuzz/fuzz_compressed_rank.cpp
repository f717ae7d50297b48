// compressed_rank_load on arbitrary blocks. A block that loads is decoded into
// its sorted values by a plain walk of its parts; every rank query, on the record
// and packed at any alignment, must then agree with a binary search over them.
#include "common/bits.h"
#include "succinct/compressed_rank.h"
#include "fuzz_support.h"

#include <algorithm>

using namespace vorn;

namespace {

// The stored values, read straight from the unary high parts and the low parts.
std::vector<uint32_t> decode(const compressed_rank &cr)
{
    const uint32_t r = cr.rem_width, mask = (uint32_t{1} << r) - 1;
    const uint32_t *vector = select_bits(&cr.high_select);
    std::vector<uint32_t> values;
    uint64_t high = 0;
    for (uint32_t pos = 0; pos < select_length(&cr.high_select); ++pos) {
        if (vector[pos >> 5] & bitmask32[pos & 31]) {
            ++high;
            continue;
        }
        const uint32_t low = get_bits_value(cr.low_parts, static_cast<uint32_t>(values.size()), r, mask);
        values.push_back(static_cast<uint32_t>((high << r) | low));
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX) return -1;
    const auto *block = reinterpret_cast<const char *>(data);
    compressed_rank cr;
    compressed_rank_init(&cr);
    if (!compressed_rank_load(&cr, block, static_cast<uint32_t>(size))) {
        FUZZ_CHECK(cr.n == 0 && cr.low_parts == nullptr);
        return 0;
    }
    const std::vector<uint32_t> values = decode(cr);
    FUZZ_CHECK(values.size() == cr.n);
    FUZZ_CHECK(std::is_sorted(values.begin(), values.end()));
    FUZZ_CHECK(values.back() == cr.max_value);
    (void)compressed_rank_get_space_usage(&cr);

    FUZZ_CHECK(compressed_rank_packed_size(&cr) == size);
    std::vector<char> packed(size + 1);
    compressed_rank_pack(&cr, packed.data() + 1);
    FUZZ_CHECK(std::memcmp(packed.data() + 1, block, size) == 0);

    compressed_rank fresh;
    compressed_rank_init(&fresh);
    FUZZ_CHECK(compressed_rank_generate(&fresh, values.data(), cr.n));

    // Every stored value and its neighbours, a dense run from 0, and the top.
    std::vector<uint32_t> probes = {0, UINT32_MAX, cr.max_value};
    for (uint32_t v : values)
        for (uint32_t p : {v - 1, v, v + 1}) probes.push_back(p);
    for (uint32_t i = 0; i <= std::min<uint32_t>(cr.max_value, 4096); ++i) probes.push_back(i);
    for (uint32_t idx : probes) {
        const auto expected = static_cast<uint32_t>(std::lower_bound(values.begin(), values.end(), idx) - values.begin());
        FUZZ_CHECK(compressed_rank_query(&cr, idx) == expected);
        FUZZ_CHECK(compressed_rank_query_packed(packed.data() + 1, idx) == expected);
        FUZZ_CHECK(compressed_rank_query(&fresh, idx) == expected);
    }
    compressed_rank_destroy(&fresh);
    compressed_rank_destroy(&cr);
    return 0;
}
