// A key as it is shown in a message. Keys are any bytes: a NUL, a line feed or
// an escape sequence printed raw would cut, break or rewrite the message, so
// every byte outside printable ASCII (and the backslash) is written as \xHH, and
// a very long key is shown by its start and its length.
#ifndef VORN_PRINTABLE_KEY_H
#define VORN_PRINTABLE_KEY_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorn {

inline constexpr uint32_t printable_key_bytes = 1000; // shown of a longer key

inline std::string printable_key(const char *key, uint32_t keylen)
{
    std::string shown;
    const uint32_t n = keylen < printable_key_bytes ? keylen : printable_key_bytes;
    for (uint32_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(key[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    if (n < keylen) shown += "... (" + std::to_string(keylen) + " bytes)";
    return shown;
}

} // namespace vorn

#endif
