/*
 * Allocates settings and function records, and writes and reads the common header that begins
 * every stored function. A settings record shares one calloc'd block with its private part, and
 * private_of reaches that part by casting the public pointer back to the whole allocation.
 * __vorn_dump writes the algorithm's name with its NUL, then the size; __vorn_load reads both back
 * into a new record with algo_data null.
 */
#include "records/vorn_structs.h"

#include "records/entry_points.h"

#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vorn {

namespace {

// The public record first, so that a vorn_config pointer is the allocation's.
struct config_allocation {
    vorn_config config;
    config_private extra;
};
static_assert(std::is_standard_layout_v<config_allocation> && offsetof(config_allocation, config) == 0);

} // namespace

// Holds only for records made by __config_new, where the private part follows the public one in
// the same allocation.
config_private &private_of(vorn_config *config) { return reinterpret_cast<config_allocation *>(config)->extra; }

vorn_config *__config_new(vorn_io_adapter *key_source)
{
    auto *allocation = static_cast<config_allocation *>(std::calloc(1, sizeof(config_allocation)));
    if (!allocation) return nullptr;
    vorn_config *config = &allocation->config;
    config->algo = VORN_BMZ;
    config->key_source = key_source;
    config->verbosity = 0;
    config->c = 0.0;
    config->algo_data = nullptr;
    return config;
}

// The public record begins the allocation, so this one free releases the private part too.
void __config_destroy(vorn_config *config) { std::free(config); }

vorn_mphf *vorn_mphf_new(VORN_ALGO algo, uint32_t size, void *algo_data)
{
    auto *mphf = static_cast<vorn_mphf *>(std::calloc(1, sizeof(vorn_mphf)));
    if (!mphf) return nullptr;
    mphf->algo = algo;
    mphf->size = size;
    mphf->algo_data = algo_data;
    return mphf;
}

void __vorn_dump(const vorn_mphf *mphf, FILE *fd)
{
    const char *name = vorn_names[mphf->algo];
    std::fwrite(name, 1, std::strlen(name) + 1, fd);
    // The size is raw host-order bytes, read back by the fread in __vorn_load.
    std::fwrite(&mphf->size, sizeof(mphf->size), 1, fd);
}

vorn_mphf *__vorn_load(FILE *fd)
{
    char name[vorn_name_buffer_size];
    size_t length = 0;
    for (;;) {
        // A name that does not end within the buffer is no name we know.
        if (length == sizeof name) return nullptr;
        int ch = std::fgetc(fd);
        if (ch == EOF) return nullptr;
        name[length++] = static_cast<char>(ch);
        if (ch == '\0') break;
    }
    // VORN_COUNT stands for no match; strcmp needs the whole name to equal a registered one.
    uint32_t algo = VORN_COUNT;
    for (uint32_t i = 0; i < VORN_COUNT; ++i) {
        if (std::strcmp(name, vorn_names[i]) == 0) {
            algo = i;
            break;
        }
    }
    if (algo == VORN_COUNT) return nullptr;

    uint32_t size;
    if (std::fread(&size, sizeof size, 1, fd) != 1) return nullptr;

    auto *mphf = static_cast<vorn_mphf *>(std::calloc(1, sizeof(vorn_mphf)));
    if (!mphf) return nullptr;
    mphf->algo = static_cast<VORN_ALGO>(algo);
    mphf->size = size;
    mphf->algo_data = nullptr;
    return mphf;
}

} // namespace vorn
