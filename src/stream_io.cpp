#include "stream_io.h"

#include <algorithm>
#include <cstdlib>

bool read_u32(FILE *fd, uint32_t *value) { return std::fread(value, sizeof *value, 1, fd) == 1; }

char *read_block(FILE *fd, size_t length)
{
    constexpr size_t first_chunk = size_t{1} << 20;
    size_t capacity = std::max<size_t>(1, std::min(length, first_chunk));
    char *block = static_cast<char *>(std::malloc(capacity));
    if (!block) return nullptr;
    size_t done = 0;
    while (done < length) {
        if (done == capacity) {
            // Grow only after the stream has filled what we have: doubling keeps the
            // copies linear and the memory within twice what was really read.
            size_t grown = std::min(length, capacity * 2);
            char *bigger = static_cast<char *>(std::realloc(block, grown));
            if (!bigger) {
                std::free(block);
                return nullptr;
            }
            block = bigger;
            capacity = grown;
        }
        size_t got = std::fread(block + done, 1, capacity - done, fd);
        if (got == 0) {
            std::free(block);
            return nullptr;
        }
        done += got;
    }
    return block;
}
