// compressed_seq_load on arbitrary blocks. A block that loads must answer every
// index in bounds, pack back to the same bytes, give the same answers packed at
// any alignment, and hold values that a fresh generation reproduces.
#include "succinct/compressed_seq.h"
#include "fuzz_support.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX) return -1;
    const auto *block = reinterpret_cast<const char *>(data);
    compressed_seq cs;
    compressed_seq_init(&cs);
    if (!compressed_seq_load(&cs, block, static_cast<uint32_t>(size))) {
        // A refused block leaves nothing behind to free or to query.
        FUZZ_CHECK(cs.n == 0 && cs.low_parts == nullptr && cs.value_bits == nullptr);
        return 0;
    }
    FUZZ_CHECK(cs.n > 0);
    std::vector<uint32_t> values(cs.n);
    for (uint32_t i = 0; i < cs.n; ++i) values[i] = compressed_seq_query(&cs, i);
    (void)compressed_seq_get_space_usage(&cs);

    FUZZ_CHECK(compressed_seq_packed_size(&cs) == size);
    std::vector<char> packed(size + 1);
    compressed_seq_pack(&cs, packed.data() + 1);
    FUZZ_CHECK(std::memcmp(packed.data() + 1, block, size) == 0);
    for (uint32_t i = 0; i < cs.n; ++i) FUZZ_CHECK(compressed_seq_query_packed(packed.data() + 1, i) == values[i]);

    compressed_seq fresh;
    compressed_seq_init(&fresh);
    FUZZ_CHECK(compressed_seq_generate(&fresh, values.data(), cs.n));
    for (uint32_t i = 0; i < cs.n; ++i) FUZZ_CHECK(compressed_seq_query(&fresh, i) == values[i]);
    compressed_seq_destroy(&fresh);
    compressed_seq_destroy(&cs);
    return 0;
}
