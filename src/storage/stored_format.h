// Stored and packed bytes: every field of a stored function or a packed block is
// read and written through here. Fields are host-order integers and byte arrays
// copied as they lie in memory, with no padding.
//
// Reading a stream is bounded: a short or hostile stream is reported instead of
// read past, and no allocation is sized by a stored length beyond what the
// stream actually supplies.
#ifndef VORN_STORED_FORMAT_H
#define VORN_STORED_FORMAT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn {

// A u32 at any alignment (packed blocks are evaluated wherever the caller put them).
inline uint32_t load_u32(const void *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_u32(void *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

inline uint64_t load_u64(const void *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_u64(void *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using block_ptr = std::unique_ptr<char, free_deleter>;

// Reads one host-order u32 or u8; false at end of stream.
bool read_u32(FILE *fd, uint32_t *value);
bool read_u8(FILE *fd, uint8_t *value);
// Reads exactly length bytes into a new malloc'd block (at least 1 byte long, so
// that a length of 0 still gives a block to free). The block grows while the
// stream delivers, so a huge stored length on a short stream costs little memory.
// Null on a short read or when memory cannot be obtained.
char *read_block(FILE *fd, size_t length);
// The same into a vector, which holds exactly length bytes on success.
bool read_bytes(FILE *fd, size_t length, std::vector<uint8_t> &bytes);
// count host-order u32 words into a vector, as read_bytes.
bool read_words(FILE *fd, size_t count, std::vector<uint32_t> &words);

// Writes a host-order u32, u8 or byte array; writes are checked once, on the
// stream's error flag, by the caller that owns the stream.
inline void write_u32(FILE *fd, uint32_t value) { std::fwrite(&value, sizeof value, 1, fd); }
inline void write_u8(FILE *fd, uint8_t value) { std::fwrite(&value, 1, 1, fd); }
inline void write_bytes(FILE *fd, const void *bytes, size_t length)
{
    if (length) std::fwrite(bytes, 1, length, fd);
}

// The stored form of a structure that stores exactly its packed image: a new
// buffer (freed with free()) of packed_size bytes, or a null buffer and length
// 0xFFFFFFFF when memory cannot be obtained.
template <class T, class PackedSize, class Pack>
void dump_packed_image(const T *object, char **buf, uint32_t *buflen, PackedSize packed_size, Pack pack)
{
    const uint32_t size = packed_size(object);
    *buf = static_cast<char *>(std::calloc(size, 1));
    if (!*buf) {
        *buflen = 0xFFFFFFFF;
        return;
    }
    pack(object, *buf);
    *buflen = size;
}

// The functions of a structure whose stored form is its packed image (the succinct
// structures): a stored body keeps it as a u32 length and the image, a packed
// block as the image alone.
template <class S>
struct image_functions {
    void (*dump)(const S *, char **, uint32_t *);
    bool (*load)(S *, const char *, uint32_t);
    void (*pack)(const S *, void *);
    uint32_t (*packed_size)(const S *);
    void (*destroy)(S *);
};

} // namespace vorn

#endif
