// Reading stored functions safely: every loader reads through these, so a short
// or hostile stream is reported instead of being read past, and no allocation is
// sized by a stored length beyond what the stream actually supplies.
#ifndef VORN_STREAM_IO_H
#define VORN_STREAM_IO_H

#include <cstdint>
#include <cstdio>

// Reads one host-order u32; false at end of stream.
bool read_u32(FILE *fd, uint32_t *value);
// Reads exactly length bytes into a new malloc'd block (at least 1 byte long, so
// that a length of 0 still gives a block to free). The block grows while the
// stream delivers, so a huge stored length on a short stream costs little memory.
// Null on a short read or when memory cannot be obtained.
char *read_block(FILE *fd, size_t length);

#endif
