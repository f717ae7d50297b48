// The line key source on arbitrary file contents: embedded NUL bytes, carriage
// returns, no final line feed, empty lines and very long ones. Every key of a
// pass must be its line exactly (without the line feed, NUL-terminated), a pass
// must stop at key_count, and a restart must give the same keys again.
//
// Input: byte 0 chooses how often the rest is repeated (below 0xF0 once; 0xF0 +
// k gives 2^k copies, at most 256 KiB in all), so that lines longer than any
// buffer inside the source come from small inputs; byte 1 limits the keys of a
// second source made with vorn_io_nlnkfile_adapter.
#include "fuzz_support.h"
#include "vorn.h"

#include <string_view>

namespace {

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void read_pass(vorn_io_adapter *source, const std::vector<std::string_view> &lines)
{
    source->restart(source->user_data);
    for (uint32_t i = 0; i < source->key_count; ++i) {
        char *key = nullptr;
        uint32_t keylen = UINT32_MAX;
        const int got = source->read_key(source->user_data, &key, &keylen);
        FUZZ_CHECK(got >= 0 && static_cast<uint32_t>(got) == keylen);
        FUZZ_CHECK(key != nullptr && keylen == lines[i].size());
        FUZZ_CHECK(std::memcmp(key, lines[i].data(), keylen) == 0);
        FUZZ_CHECK(key[keylen] == '\0');
        source->release_key(source->user_data, key, keylen);
    }
    char *key = nullptr;
    uint32_t keylen = 0;
    FUZZ_CHECK(source->read_key(source->user_data, &key, &keylen) == -1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return -1;
    const size_t copies = data[0] < 0xF0 ? 1 : size_t{1} << (data[0] - 0xF0);
    const size_t limit_byte = data[1];
    const std::string piece(reinterpret_cast<const char *>(data) + 2, size - 2);
    if (piece.size() * copies > (size_t{1} << 18)) return -1;
    std::string text;
    text.reserve(piece.size() * copies);
    for (size_t i = 0; i < copies; ++i) text += piece;
    const std::vector<std::string_view> lines = lines_of(text);

    FILE *file = fuzz::memory_stream(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    vorn_io_adapter *all = vorn_io_nlfile_adapter(file);
    FUZZ_CHECK(all != nullptr);
    FUZZ_CHECK(all->key_count == lines.size());
    read_pass(all, lines);
    read_pass(all, lines);
    vorn_io_nlfile_adapter_destroy(all);
    std::fclose(file);

    // Fewer keys than lines, all of them, or more than there are. A stream that is
    // not a regular file is read once, by the source made over it (its keys are
    // kept aside), so this source reads a stream of its own.
    file = fuzz::memory_stream(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    const auto wanted = static_cast<uint32_t>(limit_byte == 0xFF ? UINT32_MAX - 1 : limit_byte);
    vorn_io_adapter *first = vorn_io_nlnkfile_adapter(file, wanted);
    FUZZ_CHECK(first != nullptr);
    FUZZ_CHECK(first->key_count == std::min<size_t>(wanted, lines.size()));
    read_pass(first, lines);
    read_pass(first, lines);
    vorn_io_nlfile_adapter_destroy(first);
    std::fclose(file);
    return 0;
}
