// vorn_sharded_load, vorn_sharded_assemble and the packed check on arbitrary
// bytes, seeded with stored and packed sharded functions and a shard part; and
// everything a caller may then do with a function that loaded.
#include "fuzz_support.h"
#include "vorn.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

void exercise(const vorn_sharded *sharded, const uint8_t *data, size_t size, bool whole_input)
{
    const std::vector<std::string> keys = fuzz::probe_keys(data, size);
    std::vector<const char *> pointers;
    std::vector<uint32_t> lengths;
    for (const std::string &key : keys) {
        pointers.push_back(key.data());
        lengths.push_back(static_cast<uint32_t>(key.size()));
    }
    const auto count = static_cast<uint32_t>(keys.size());
    std::vector<uint64_t> batched(count), packed_batched(count);
    vorn_sharded_search_batch(sharded, pointers.data(), lengths.data(), count, batched.data());

    std::vector<char> block(vorn_sharded_packed_size(sharded));
    vorn_sharded_pack(sharded, block.data());
    FUZZ_CHECK(vorn_packed_check(block.data(), block.size()) == 1);
    FUZZ_CHECK(vorn_sharded_packed_range(block.data()) == vorn_sharded_size(sharded));
    vorn_sharded_search_packed_batch(block.data(), pointers.data(), lengths.data(), count, packed_batched.data());
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t h = vorn_sharded_search(sharded, pointers[i], lengths[i]);
        FUZZ_CHECK(batched[i] == h);
        FUZZ_CHECK(packed_batched[i] == h);
        FUZZ_CHECK(vorn_sharded_search_packed(block.data(), pointers[i], lengths[i]) == h);
    }
    if (!whole_input) return;
    // A loaded function dumps back to the bytes it was read from.
    const std::string again = fuzz::written_bytes([&](FILE *out) { FUZZ_CHECK(vorn_sharded_dump(sharded, out) == 1); });
    FUZZ_CHECK(again.size() <= size && std::memcmp(again.data(), data, again.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *in = fuzz::memory_stream(data, size);
    if (vorn_sharded *sharded = vorn_sharded_load(in)) {
        exercise(sharded, data, size, true);
        vorn_sharded_destroy(sharded);
    }
    std::fclose(in);

    in = fuzz::memory_stream(data, size);
    char why[256];
    if (vorn_sharded *assembled = vorn_sharded_assemble(&in, 1, nullptr, why, sizeof why)) {
        exercise(assembled, data, size, false);
        vorn_sharded_destroy(assembled);
    }
    std::fclose(in);

    // The packed check on an exact copy, so that a read past the end is seen.
    std::vector<uint8_t> copy(data, data + size);
    if (vorn_packed_check(copy.data(), copy.size()) && vorn_packed_is_sharded(copy.data())) {
        for (const std::string &key : fuzz::probe_keys(data, size))
            (void)vorn_sharded_search_packed(copy.data(), key.data(), static_cast<uint32_t>(key.size()));
    }
    return 0;
}
