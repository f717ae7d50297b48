// vorn_packed_check on arbitrary blocks. A block it passes is evaluated for a
// handful of keys from a heap buffer of exactly its length, so that any read
// outside the block is a finding for the sanitizers.
#include "vorn.h"
#include "fuzz_support.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::unique_ptr<char[]> block(new char[size ? size : 1]);
    if (size) std::memcpy(block.get(), data, size);
    if (!vorn_packed_check(block.get(), size)) return 0;
    // Keys of several lengths, the empty one, and the block's own first bytes.
    const std::string keys[] = {"", "a", "key", "key7919", std::string(40, 'x'),
                                std::string(reinterpret_cast<const char *>(data), size < 12 ? size : 12)};
    for (const auto &key : keys) (void)vorn_search_packed(block.get(), key.data(), static_cast<uint32_t>(key.size()));
    return 0;
}
