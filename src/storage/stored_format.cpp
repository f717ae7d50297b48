#include "storage/stored_format.h"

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

hash_state_ptr read_hash_state(FILE *fd)
{
    constexpr uint32_t max_stored_state = 4096;
    uint32_t length = 0;
    if (!read_u32(fd, &length) || length > max_stored_state) return nullptr;
    block_ptr blob(read_block(fd, length));
    if (!blob) return nullptr;
    return hash_state_ptr(hash_state_load(blob.get(), length));
}
