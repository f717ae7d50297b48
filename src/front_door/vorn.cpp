// The front door: settings, builds, storage and packed evaluation, dispatched to
// the algorithm units through one table.
#include "vorn.h"

#include "front_door/algorithm.h"
#include "algorithms/bdz_ph.h"
#include "algorithms/bmz8.h"
#include "algorithms/chd_ph.h"
#include "front_door/vorn_structs.h"

#include <cstdlib>
#include <cstring>
#include <new>

const char *const vorn_names[VORN_COUNT] = {"bmz", "bmz8", "chm", "brz", "fch", "bdz", "bdz_ph", "chd_ph", "chd"};
const char *const vorn_hash_names[VORN_HASH_COUNT] = {"jenkins"};

namespace {

// One row per VORN_ALGO; an empty row is an algorithm this build does not offer.
constexpr vorn_algorithm no_algorithm{};

constexpr vorn_algorithm bdz_ph_algorithm{
    .config_new = bdz_ph_config_new,
    .config_destroy = bdz_ph_config_destroy,
    .config_set_hashfuncs = bdz_ph_config_set_hashfuncs,
    .new_ = bdz_ph_new,
    .search = bdz_ph_search,
    .dump = bdz_ph_dump,
    .load = bdz_ph_load,
    .destroy = bdz_ph_destroy,
    .pack = bdz_ph_pack,
    .packed_size = bdz_ph_packed_size,
    .search_packed = bdz_ph_search_packed,
};

constexpr vorn_algorithm chd_ph_algorithm{
    .config_new = chd_ph_config_new,
    .config_destroy = chd_ph_config_destroy,
    .config_set_hashfuncs = chd_ph_config_set_hashfuncs,
    .config_set_b = chd_ph_config_set_b,
    .config_set_keys_per_bin = chd_ph_config_set_keys_per_bin,
    .new_ = chd_ph_new,
    .search = chd_ph_search,
    .dump = chd_ph_dump,
    .load = chd_ph_load,
    .destroy = chd_ph_destroy,
    .pack = chd_ph_pack,
    .packed_size = chd_ph_packed_size,
    .search_packed = chd_ph_search_packed,
};

constexpr vorn_algorithm bmz8_algorithm{
    .config_new = bmz8_config_new,
    .config_destroy = bmz8_config_destroy,
    .config_set_hashfuncs = bmz8_config_set_hashfuncs,
    .new_ = bmz8_new,
    .search = bmz8_search,
    .dump = bmz8_dump,
    .load = bmz8_load,
    .destroy = bmz8_destroy,
    .pack = bmz8_pack,
    .packed_size = bmz8_packed_size,
    .search_packed = bmz8_search_packed,
};

constexpr vorn_algorithm algorithms[VORN_COUNT] = {
    /* VORN_BMZ */ no_algorithm,
    /* VORN_BMZ8 */ bmz8_algorithm,
    /* VORN_CHM */ no_algorithm,
    /* VORN_BRZ */ no_algorithm,
    /* VORN_FCH */ no_algorithm,
    /* VORN_BDZ */ no_algorithm,
    /* VORN_BDZ_PH */ bdz_ph_algorithm,
    /* VORN_CHD_PH */ chd_ph_algorithm,
    /* VORN_CHD */ no_algorithm,
};

const vorn_algorithm &algorithm_of(uint32_t algo) { return algo < VORN_COUNT ? algorithms[algo] : no_algorithm; }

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

extern "C" {

vorn_config *vorn_config_new(vorn_io_adapter *key_source) { return __config_new(key_source); }

void vorn_config_destroy(vorn_config *config)
{
    if (!config) return;
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_destroy) a.config_destroy(config);
    __config_destroy(config);
}

void vorn_config_set_algo(vorn_config *config, VORN_ALGO algo)
{
    // Choosing again replaces the settings of the earlier choice instead of leaking them.
    if (config->algo_data) {
        const vorn_algorithm &old = algorithm_of(config->algo);
        if (old.config_destroy) old.config_destroy(config);
        config->algo_data = nullptr;
    }
    config->algo = algo;
    const vorn_algorithm &a = algorithm_of(algo);
    config->algo_data = a.config_new ? a.config_new() : nullptr;
}

void vorn_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs)
{
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_hashfuncs) a.config_set_hashfuncs(config, hashfuncs);
}

void vorn_config_set_verbosity(vorn_config *config, uint32_t verbosity) { config->verbosity = verbosity; }

void vorn_config_set_graphsize(vorn_config *config, double c) { config->c = c; }

void vorn_config_set_b(vorn_config *config, uint32_t b)
{
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_b) a.config_set_b(config, b);
}

void vorn_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin)
{
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_keys_per_bin) a.config_set_keys_per_bin(config, keys_per_bin);
}

void vorn_config_set_tmp_dir(vorn_config *config, const char *tmp_dir)
{
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_tmp_dir) a.config_set_tmp_dir(config, tmp_dir);
}

void vorn_config_set_mphf_fd(vorn_config *config, FILE *mphf_fd)
{
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_mphf_fd) a.config_set_mphf_fd(config, mphf_fd);
}

void vorn_config_set_memory_availability(vorn_config *config, uint32_t memory_availability)
{
    const vorn_algorithm &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_memory_availability)
        a.config_set_memory_availability(config, memory_availability);
}

vorn_mphf *vorn_new(vorn_config *config)
{
    if (!config || !config->key_source || !config->algo_data) return nullptr;
    const vorn_algorithm &a = algorithm_of(config->algo);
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
    const vorn_algorithm &a = algorithm_of(mphf->algo);
    if (!a.dump) return 0;
    int ok = a.dump(mphf, out);
    return ok && !std::ferror(out) ? 1 : 0;
}

vorn_mphf *vorn_load(FILE *in)
{
    if (!in) return nullptr;
    vorn_mphf *mphf = __vorn_load(in);
    if (!mphf) return nullptr;
    const vorn_algorithm &a = algorithm_of(mphf->algo);
    bool loaded = false;
    if (a.load) {
        try {
            loaded = a.load(in, mphf) != 0;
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
    const vorn_algorithm &a = algorithm_of(mphf->algo);
    if (a.destroy)
        a.destroy(mphf);
    else
        std::free(mphf);
}

uint32_t vorn_packed_size(const vorn_mphf *mphf)
{
    if (!mphf) return 0;
    const vorn_algorithm &a = algorithm_of(mphf->algo);
    return a.packed_size ? a.packed_size(mphf) : 0;
}

void vorn_pack(const vorn_mphf *mphf, void *packed_mphf)
{
    // The block starts with the algorithm as a u32 so that it can be evaluated alone.
    uint32_t algo = mphf->algo;
    std::memcpy(packed_mphf, &algo, sizeof algo);
    algorithm_of(algo).pack(mphf, static_cast<char *>(packed_mphf) + sizeof algo);
}

uint32_t vorn_search_packed(const void *packed_mphf, const char *key, uint32_t keylen)
{
    uint32_t algo;
    std::memcpy(&algo, packed_mphf, sizeof algo);
    const vorn_algorithm &a = algorithm_of(algo);
    // A block that is no packed function of ours has no valid index to give.
    if (!a.search_packed) return UINT32_MAX;
    return a.search_packed(static_cast<const char *>(packed_mphf) + sizeof algo, key, keylen);
}

} // extern "C"
