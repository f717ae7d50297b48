// The settings record, the function record and the common file header that
// begins every stored function:
//
//   offset 0      name of the algorithm (vorn_names[algo]) and one NUL byte
//   offset L + 1  size, u32 in host byte order
//   offset L + 5  the algorithm's own body
//
// There is no magic number, version or checksum: the name is the identification.
#ifndef VORN_STRUCTS_H
#define VORN_STRUCTS_H

#include "vorn.h"

#include <cstdio>

namespace vorn {

// Longest header name a loader accepts, NUL included.
inline constexpr size_t vorn_name_buffer_size = 8192;

// What the front door keeps of a settings record beyond its public fields, in
// the same allocation: the reason the latest build on it failed, and a seed of
// the record's own. Nothing here is shared between records, so builds on
// separate records on separate threads leave each other's alone.
struct config_private {
    char failure[256];
    // Each setting as the caller gave it (0: not given), to tell the caller
    // which ones the algorithm replaces.
    double given[VORN_PARAM_COUNT];
    bool keys_read; // the latest build began a pass over the keys
    bool seeded;
    uint32_t seed;
    const int *stop; // builds give up once it points at a nonzero value
};
config_private &private_of(vorn_config *config);

// A zero-filled settings record holding key_source, its private part zero too; null if memory cannot be obtained.
vorn_config *__config_new(vorn_io_adapter *key_source);
// A new record over key_source with config's algorithm, c and a copy of its
// algorithm settings (neither its seed nor its failure line); null without memory
// or for an algorithm that cannot be copied.
vorn_config *__config_copy(const vorn_config *config, vorn_io_adapter *key_source);
// Frees the record itself, neither algo_data nor the key source.
void __config_destroy(vorn_config *config);
// Writes the common header of mphf.
void __vorn_dump(const vorn_mphf *mphf, FILE *fd);
// Reads a common header into a new record (algo_data null); null on an unknown or
// unterminated name or a stream that ends inside the size field.
vorn_mphf *__vorn_load(FILE *fd);

} // namespace vorn

#endif
