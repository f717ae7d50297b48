#include "storage/stored_format.h"

#include <algorithm>

namespace vorn {

bool read_u32(FILE *fd, uint32_t *value) { return std::fread(value, sizeof *value, 1, fd) == 1; }

bool read_u8(FILE *fd, uint8_t *value) { return std::fread(value, 1, 1, fd) == 1; }

namespace {

// Fills length bytes of a growing buffer from the stream: grown only after the
// stream has filled what there is, doubling, so that the copies stay linear and
// the memory within twice what was really read.
template <class Grow>
bool read_growing(FILE *fd, size_t length, char *&buffer, size_t &capacity, Grow grow)
{
    size_t done = 0;
    while (done < length) {
        if (done == capacity) {
            const size_t grown = std::min(length, capacity * 2);
            if (!grow(grown)) return false;
            capacity = grown;
        }
        const size_t got = std::fread(buffer + done, 1, capacity - done, fd);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

constexpr size_t first_chunk = size_t{1} << 20;

} // namespace

char *read_block(FILE *fd, size_t length)
{
    size_t capacity = std::max<size_t>(1, std::min(length, first_chunk));
    char *block = static_cast<char *>(std::malloc(capacity));
    if (!block) return nullptr;
    const bool whole = read_growing(fd, length, block, capacity, [&](size_t grown) {
        char *bigger = static_cast<char *>(std::realloc(block, grown));
        if (!bigger) return false;
        block = bigger;
        return true;
    });
    if (whole) return block;
    std::free(block);
    return nullptr;
}

namespace {

// Reads count elements into a vector that grows only as the stream delivers.
// Each step reserves exactly what it grows to, so a whole read leaves the vector
// holding count elements and no more: a loaded function holds what it stores,
// not the next power of two.
template <class T>
bool read_array(FILE *fd, size_t count, std::vector<T> &array)
{
    constexpr size_t first_elements = first_chunk / sizeof(T);
    const auto grow_to = [&](size_t size) {
        array.reserve(size);
        array.resize(size);
    };
    array = {};
    grow_to(std::min(count, first_elements));
    size_t done = 0;
    while (done < count) {
        if (done == array.size()) grow_to(std::min(count, array.size() * 2));
        const size_t got = std::fread(array.data() + done, sizeof(T), array.size() - done, fd);
        if (got == 0) {
            array = {};
            return false;
        }
        done += got;
    }
    return true;
}

} // namespace

bool read_bytes(FILE *fd, size_t length, std::vector<uint8_t> &bytes) { return read_array(fd, length, bytes); }

bool read_words(FILE *fd, size_t count, std::vector<uint32_t> &words) { return read_array(fd, count, words); }

} // namespace vorn
