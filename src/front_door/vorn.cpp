// The front door: settings, builds, storage and packed evaluation, dispatched to
// the algorithm units through one table. The front door owns the common file
// header and the packed tag; the units deal in bodies and blocks.
#include "vorn.h"

#include "algorithms/bdz.h"
#include "algorithms/bdz_ph.h"
#include "algorithms/bmz.h"
#include "algorithms/bmz8.h"
#include "algorithms/brz.h"
#include "algorithms/chd.h"
#include "algorithms/chd_ph.h"
#include "algorithms/chm.h"
#include "front_door/algorithm.h"
#include "front_door/vorn_structs.h"

#include <cstdlib>
#include <cstring>
#include <new>

const char *const vorn_names[VORN_COUNT] = {"bmz", "bmz8", "chm", "brz", "fch", "bdz", "bdz_ph", "chd_ph", "chd"};
const char *const vorn_hash_names[VORN_HASH_COUNT] = {"jenkins"};

namespace vorn {

namespace {

// One row per VORN_ALGO; null is an algorithm this build does not offer.
const algorithm_entry_points *const algorithms[VORN_COUNT] = {
    /* VORN_BMZ */ &bmz_entry_points,
    /* VORN_BMZ8 */ &bmz8_entry_points,
    /* VORN_CHM */ &chm_entry_points,
    /* VORN_BRZ */ &brz_entry_points,
    /* VORN_FCH */ nullptr,
    /* VORN_BDZ */ &bdz_entry_points,
    /* VORN_BDZ_PH */ &bdz_ph_entry_points,
    /* VORN_CHD_PH */ &chd_ph_entry_points,
    /* VORN_CHD */ &chd_entry_points,
};

const algorithm_entry_points no_algorithm{};

const algorithm_entry_points &algorithm_of(uint32_t algo)
{
    return algo < VORN_COUNT && algorithms[algo] ? *algorithms[algo] : no_algorithm;
}

// The packed form begins with the algorithm as a u32, so that a block can be
// evaluated alone; the algorithm's block follows.
constexpr uint32_t packed_tag_bytes = sizeof(uint32_t);

} // namespace

vorn_mphf *vorn_mphf_new(VORN_ALGO algo, uint32_t size, void *algo_data)
{
    auto *mphf = static_cast<vorn_mphf *>(std::calloc(1, sizeof(vorn_mphf)));
    if (!mphf) return nullptr;
    mphf->algo = algo;
    mphf->size = size;
    mphf->algo_data = algo_data;
    return mphf;
}

} // namespace vorn

using vorn::algorithm_entry_points;
using vorn::algorithm_of;

extern "C" {

vorn_config *vorn_config_new(vorn_io_adapter *key_source) { return vorn::__config_new(key_source); }

void vorn_config_destroy(vorn_config *config)
{
    if (!config) return;
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_destroy) a.config_destroy(config);
    vorn::__config_destroy(config);
}

void vorn_config_set_algo(vorn_config *config, VORN_ALGO algo)
{
    // Choosing again replaces the settings of the earlier choice instead of leaking them.
    if (config->algo_data) {
        const algorithm_entry_points &old = algorithm_of(config->algo);
        if (old.config_destroy) old.config_destroy(config);
        config->algo_data = nullptr;
    }
    config->algo = algo;
    const algorithm_entry_points &a = algorithm_of(algo);
    config->algo_data = a.config_new ? a.config_new() : nullptr;
}

void vorn_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_hashfuncs) a.config_set_hashfuncs(config, hashfuncs);
}

void vorn_config_set_verbosity(vorn_config *config, uint32_t verbosity) { config->verbosity = verbosity; }

void vorn_config_set_graphsize(vorn_config *config, double c) { config->c = c; }

void vorn_config_set_b(vorn_config *config, uint32_t b)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_b) a.config_set_b(config, b);
}

void vorn_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_keys_per_bin) a.config_set_keys_per_bin(config, keys_per_bin);
}

void vorn_config_set_tmp_dir(vorn_config *config, const char *tmp_dir)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_tmp_dir) a.config_set_tmp_dir(config, tmp_dir);
}

void vorn_config_set_mphf_fd(vorn_config *config, FILE *mphf_fd)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_mphf_fd) a.config_set_mphf_fd(config, mphf_fd);
}

void vorn_config_set_memory_availability(vorn_config *config, uint32_t memory_availability)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_memory_availability)
        a.config_set_memory_availability(config, memory_availability);
}

void vorn_config_set_threads(vorn_config *config, uint32_t threads)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_threads) a.config_set_threads(config, threads);
}

vorn_mphf *vorn_new(vorn_config *config)
{
    if (!config || !config->key_source || !config->algo_data) return nullptr;
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (!a.new_) return nullptr;
    try {
        return a.new_(config, config->c);
    } catch (const std::bad_alloc &) {
        // Nothing may escape through the C boundary; a build out of memory is a failed build.
        return nullptr;
    }
}

uint32_t vorn_search(const vorn_mphf *mphf, const char *key, uint32_t keylen)
{
    return algorithm_of(mphf->algo).search(mphf, key, keylen);
}

uint32_t vorn_size(const vorn_mphf *mphf) { return mphf ? mphf->size : 0; }

int vorn_dump(vorn_mphf *mphf, FILE *out)
{
    if (!mphf || !out) return 0;
    const algorithm_entry_points &a = algorithm_of(mphf->algo);
    if (!a.write_body) return 0;
    if (a.written_by_build && a.written_by_build(mphf, out)) return 1;
    vorn::__vorn_dump(mphf, out);
    const bool written = a.write_body(mphf, out);
    return written && !std::ferror(out) ? 1 : 0;
}

vorn_mphf *vorn_load(FILE *in)
{
    if (!in) return nullptr;
    vorn_mphf *mphf = vorn::__vorn_load(in);
    if (!mphf) return nullptr;
    const algorithm_entry_points &a = algorithm_of(mphf->algo);
    bool loaded = false;
    if (a.read_body) {
        try {
            loaded = a.read_body(in, mphf);
        } catch (const std::bad_alloc &) {
            loaded = false;
        }
    }
    if (!loaded) {
        std::free(mphf);
        return nullptr;
    }
    return mphf;
}

void vorn_destroy(vorn_mphf *mphf)
{
    if (!mphf) return;
    const algorithm_entry_points &a = algorithm_of(mphf->algo);
    if (mphf->algo_data && a.destroy_data) a.destroy_data(mphf->algo_data);
    std::free(mphf);
}

uint32_t vorn_packed_size(const vorn_mphf *mphf)
{
    if (!mphf) return 0;
    const algorithm_entry_points &a = algorithm_of(mphf->algo);
    return a.block_size ? vorn::packed_tag_bytes + a.block_size(mphf) : 0;
}

void vorn_pack(const vorn_mphf *mphf, void *packed_mphf)
{
    vorn::store_u32(packed_mphf, mphf->algo);
    algorithm_of(mphf->algo).pack_block(mphf, static_cast<char *>(packed_mphf) + vorn::packed_tag_bytes);
}

uint32_t vorn_search_packed(const void *packed_mphf, const char *key, uint32_t keylen)
{
    const algorithm_entry_points &a = algorithm_of(vorn::load_u32(packed_mphf));
    // A block that is no packed function of ours has no valid index to give.
    if (!a.search_block) return UINT32_MAX;
    return a.search_block(static_cast<const char *>(packed_mphf) + vorn::packed_tag_bytes, key, keylen);
}

} // extern "C"
