// The entry points every algorithm unit offers. The front door keeps one row of
// them per VORN_ALGO; an algorithm plugs in by filling its row.
#ifndef VORN_ALGORITHM_H
#define VORN_ALGORITHM_H

#include "vorn.h"

#include <cstdio>
#include <new>

struct vorn_algorithm {
    // Settings: the algorithm's own record lives in vorn_config::algo_data.
    void *(*config_new)() = nullptr;
    void (*config_destroy)(vorn_config *config) = nullptr;
    void (*config_set_hashfuncs)(vorn_config *config, VORN_HASH *hashfuncs) = nullptr;
    // Setters that only some algorithms have; a null entry means "no effect".
    void (*config_set_b)(vorn_config *config, uint32_t b) = nullptr;
    void (*config_set_keys_per_bin)(vorn_config *config, uint32_t keys_per_bin) = nullptr;
    void (*config_set_tmp_dir)(vorn_config *config, const char *tmp_dir) = nullptr;
    void (*config_set_mphf_fd)(vorn_config *config, FILE *mphf_fd) = nullptr;
    void (*config_set_memory_availability)(vorn_config *config, uint32_t megabytes) = nullptr;

    // Build; null on failure.
    vorn_mphf *(*new_)(vorn_config *config, double c) = nullptr;
    uint32_t (*search)(const vorn_mphf *mphf, const char *key, uint32_t keylen) = nullptr;
    // Writes the common header and the body; returns 1.
    int (*dump)(const vorn_mphf *mphf, FILE *fd) = nullptr;
    // Reads the body after the common header into mphf->algo_data. Returns 1 on
    // success; 0 for a short or inconsistent body, with nothing left allocated.
    int (*load)(FILE *fd, vorn_mphf *mphf) = nullptr;
    // Frees the function data and the vorn_mphf itself.
    void (*destroy)(vorn_mphf *mphf) = nullptr;
    // The packed block after the front door's 4-byte tag; packed_size counts the tag too.
    void (*pack)(const vorn_mphf *mphf, void *packed) = nullptr;
    uint32_t (*packed_size)(const vorn_mphf *mphf) = nullptr;
    uint32_t (*search_packed)(const void *packed, const char *key, uint32_t keylen) = nullptr;
};

// Allocates a function record as the algorithm destructors expect to free it (free()).
vorn_mphf *vorn_mphf_new(VORN_ALGO algo, uint32_t size, void *algo_data);

// Runs an algorithm's build; an exhausted allocator anywhere inside it is a
// failed build (null), said with verbosity, never an exception out of the front door.
template <class Build>
vorn_mphf *build_or_null(const vorn_config *config, Build &&build)
{
    try {
        return build();
    } catch (const std::bad_alloc &) {
        if (config->verbosity) std::fprintf(stderr, "Memory allocation failed\n");
        return nullptr;
    }
}

#endif
