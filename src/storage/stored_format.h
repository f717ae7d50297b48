// Reading stored functions safely: every loader reads through these, so a short
// or hostile stream is reported instead of being read past, and no allocation is
// sized by a stored length beyond what the stream actually supplies. Also the
// stored form of the structures whose dump is their packed image.
#ifndef VORN_STREAM_IO_H
#define VORN_STREAM_IO_H

#include "hashing/hash.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Reads one host-order u32; false at end of stream.
bool read_u32(FILE *fd, uint32_t *value);
// Reads exactly length bytes into a new malloc'd block (at least 1 byte long, so
// that a length of 0 still gives a block to free). The block grows while the
// stream delivers, so a huge stored length on a short stream costs little memory.
// Null on a short read or when memory cannot be obtained.
char *read_block(FILE *fd, size_t length);

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using block_ptr = std::unique_ptr<char, free_deleter>;

struct hash_state_deleter {
    void operator()(hash_state *state) const { hash_state_destroy(state); }
};
using hash_state_ptr = std::unique_ptr<hash_state, hash_state_deleter>;

// Reads a stored hash state: its u32 length, then that many bytes. Null on a short
// stream or bytes that are no valid state; a stored state is a few bytes, so a
// length beyond a small bound is refused before anything is allocated.
hash_state_ptr read_hash_state(FILE *fd);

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

#endif
