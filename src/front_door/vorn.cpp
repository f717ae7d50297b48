// The front door: settings, builds, storage and packed evaluation, dispatched to
// the algorithm units through one table. The front door owns the common file
// header and the packed tag; the units deal in bodies and blocks.
#include "vorn.h"

#include "algorithms/registry.h"
#include "algorithms/repeated_keys.h"
#include "front_door/sharded.h"
#include "records/entry_points.h"
#include "records/vorn_structs.h"
#include "storage/stored_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

const char *const vorn_hash_names[VORN_HASH_KINDS] = {"jenkins", nullptr, "xxh3"};

namespace vorn {

namespace {

const algorithm_entry_points no_algorithm{};

// The entry points of algo; for a value that is no algorithm, a row of nulls.
const algorithm_entry_points &algorithm_of(uint32_t algo)
{
    const algorithm_row *row = algorithm_row_of(algo);
    return row ? *row->entry_points : no_algorithm;
}

// The packed form begins with the algorithm as a u32, so that a block can be
// evaluated alone; the algorithm's block follows.
constexpr uint32_t packed_tag_bytes = sizeof(uint32_t);

} // namespace

const algorithm_entry_points &entry_points_of(uint32_t algo) { return algorithm_of(algo); }

namespace {

// Whether a build on config can begin; if not, the reason is the record's
// failure line.
bool build_can_start(vorn_config *config)
{
    char *failure = private_of(config).failure;
    const size_t size = sizeof config_private::failure;
    const auto algo = static_cast<uint32_t>(config->algo);
    if (algo >= VORN_COUNT) {
        std::snprintf(failure, size, "Unknown algorithm %u\n", algo);
    } else if (!algorithm_of(algo).new_) {
        std::snprintf(failure, size, "The algorithm %s is not available in this build\n", vorn_names[algo]);
    } else if (!config->key_source) {
        std::snprintf(failure, size, "No key source\n");
    } else if (!config->algo_data) {
        std::snprintf(failure, size, "Memory allocation failed\n");
    } else {
        return true;
    }
    return false;
}

// After a build: success leaves no failure line; a failure the algorithm did not
// explain, or one caused by a repeated key, gets a line that says so. A build
// refused before it read a key (parameters out of range) keeps its own line, and
// one out of memory is not asked for more.
void explain_failure(vorn_config *config, const vorn_mphf *built)
{
    config_private &own = private_of(config);
    char *failure = own.failure;
    const size_t size = sizeof config_private::failure;
    if (built) {
        failure[0] = '\0';
        return;
    }
    // A build that did not look for repeated keys itself (it failed on other
    // grounds, or it does not look) gets them looked for here.
    // BRZ's key sets may not fit in memory: 8 bytes a key for the search is more
    // than a failed build should cost beyond a few tens of millions of keys.
    const bool affordable = config->algo != VORN_BRZ || config->key_source->key_count <= (1u << 26);
    repeated_key repeat;
    if (own.keys_read && affordable && std::strcmp(failure, "Memory allocation failed\n") != 0 &&
        find_repeated_key(*config->key_source, &repeat) == repeat_search::found)
        std::snprintf(failure, size, repeated_key_line, repeat.second, repeat.first);
    else if (failure[0] == '\0') std::snprintf(failure, size, "The build of %s failed\n", vorn_names[config->algo]);
}

// What config gives for a setting and what its algorithm builds with; -1 when
// the algorithm does not read it or has no range for it.
int setting_of(const vorn_config *config, int param, double *given, double *used)
{
    const algorithm_row *row = algorithm_row_of(config->algo);
    if (!row || param < 0 || param >= VORN_PARAM_COUNT) return -1;
    const setting_range &range = row->settings[param];
    if (!range.used || param == VORN_PARAM_TMP_DIR) return -1;
    const double value =
        param == VORN_PARAM_C ? config->c : private_of(const_cast<vorn_config *>(config)).given[param];
    *given = value;
    *used = setting_value(range, value);
    // A value tried as given is no replacement, not-a-number included.
    const bool as_given = *used == value || (std::isnan(*used) && std::isnan(value));
    return value != 0.0 && !as_given ? 1 : 0;
}

// With verbosity, every setting the build replaces, as it begins.
void say_replaced_settings(const vorn_config *config)
{
    static const char *const setting_names[VORN_PARAM_COUNT] = {"c", "b", "t", "memory", "threads", "tmp_dir"};
    for (int param = 0; param < VORN_PARAM_COUNT; ++param) {
        double given = 0.0, used = 0.0;
        if (setting_of(config, param, &given, &used) != 1) continue;
        const setting_range &range = algorithm_row_of(config->algo)->settings[param];
        std::fprintf(stderr, "%s builds with %s = %g instead of %g (accepted: %g..%g)\n", vorn_names[config->algo],
                     setting_names[param], used, given, range.lower, range.upper);
    }
}

} // namespace

vorn_config *__config_copy(const vorn_config *config, vorn_io_adapter *key_source)
{
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (!a.config_copy || !config->algo_data) return nullptr;
    vorn_config *copy = __config_new(key_source);
    if (!copy) return nullptr;
    copy->algo = config->algo;
    copy->c = config->c;
    copy->verbosity = config->verbosity;
    copy->algo_data = a.config_copy(config->algo_data);
    if (!copy->algo_data) {
        __config_destroy(copy);
        return nullptr;
    }
    return copy;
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
    // The new choice's settings start from its defaults; c stays the record's own.
    std::fill(std::begin(vorn::private_of(config).given), std::end(vorn::private_of(config).given), 0.0);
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
    vorn::private_of(config).given[VORN_PARAM_B] = b;
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_b) a.config_set_b(config, b);
}

void vorn_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin)
{
    vorn::private_of(config).given[VORN_PARAM_KEYS_PER_BIN] = keys_per_bin;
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
    vorn::private_of(config).given[VORN_PARAM_MEMORY] = memory_availability;
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_memory_availability)
        a.config_set_memory_availability(config, memory_availability);
}

void vorn_config_set_threads(vorn_config *config, uint32_t threads)
{
    vorn::private_of(config).given[VORN_PARAM_THREADS] = threads;
    const algorithm_entry_points &a = algorithm_of(config->algo);
    if (config->algo_data && a.config_set_threads) a.config_set_threads(config, threads);
}

vorn_mphf *vorn_new(vorn_config *config)
{
    if (!config) return nullptr;
    char *failure = vorn::private_of(config).failure;
    failure[0] = '\0';
    vorn::private_of(config).keys_read = false;
    if (!vorn::build_can_start(config)) return nullptr;
    if (config->verbosity) vorn::say_replaced_settings(config);
    vorn_mphf *built = nullptr;
    try {
        built = algorithm_of(config->algo).new_(config, config->c);
    } catch (const std::bad_alloc &) {
        // Nothing may escape through the C boundary; a build out of memory is a failed build.
        std::snprintf(failure, sizeof vorn::config_private::failure, "Memory allocation failed\n");
        return nullptr;
    }
    vorn::explain_failure(config, built);
    return built;
}

void vorn_config_set_seed(vorn_config *config, uint32_t seed)
{
    vorn::private_of(config).seeded = true;
    vorn::private_of(config).seed = seed;
}

int vorn_config_setting(const vorn_config *config, int param, double *given, double *used)
{
    double given_value = 0.0, used_value = 0.0;
    const int replaced = config ? vorn::setting_of(config, param, &given_value, &used_value) : -1;
    if (replaced < 0) return -1;
    if (given) *given = given_value;
    if (used) *used = used_value;
    return replaced;
}

void vorn_config_set_stop(vorn_config *config, const int *stop) { vorn::private_of(config).stop = stop; }

const char *vorn_config_last_failure(const vorn_config *config)
{
    return config ? vorn::private_of(const_cast<vorn_config *>(config)).failure : "";
}

uint32_t vorn_search(const vorn_mphf *mphf, const char *key, uint32_t keylen)
{
    return algorithm_of(mphf->algo).search(mphf, key, keylen);
}

void vorn_search_batch(const vorn_mphf *mphf, const char *const *keys, const uint32_t *lengths, uint32_t count,
                       uint32_t *out)
{
    algorithm_of(mphf->algo).search_batch(mphf, keys, lengths, count, out);
}

uint32_t vorn_size(const vorn_mphf *mphf) { return mphf ? mphf->size : 0; }

VORN_ALGO vorn_algorithm(const vorn_mphf *mphf) { return mphf ? mphf->algo : VORN_COUNT; }

int vorn_dump(vorn_mphf *mphf, FILE *out)
{
    if (!mphf || !out) return 0;
    const algorithm_entry_points &a = algorithm_of(mphf->algo);
    if (!a.write_body) return 0;
    if (a.written_by_build && a.written_by_build(mphf, out)) return 1;
    vorn::__vorn_dump(mphf, out);
    const bool written = a.write_body(mphf, out);
    // Bytes still in the stream's buffer have not been written: a full disk or
    // /dev/full only shows when they are flushed.
    return written && std::fflush(out) == 0 && !std::ferror(out) ? 1 : 0;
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

uint32_t vorn_packed_range(const void *block)
{
    if (!block) return 0;
    const algorithm_entry_points &a = algorithm_of(vorn::load_u32(block));
    return a.block_range ? a.block_range(static_cast<const char *>(block) + vorn::packed_tag_bytes) : 0;
}

int vorn_find_repeated_key(vorn_io_adapter *key_source, uint32_t *first, uint32_t *second)
{
    if (!key_source) return -1;
    vorn::repeated_key found;
    switch (vorn::find_repeated_key(*key_source, &found)) {
    case vorn::repeat_search::none: return 0;
    case vorn::repeat_search::no_memory: return -1;
    case vorn::repeat_search::found: break;
    }
    if (first) *first = found.first;
    if (second) *second = found.second;
    return 1;
}

void vorn_search_packed_batch(const void *packed_mphf, const char *const *keys, const uint32_t *lengths,
                              uint32_t count, uint32_t *out)
{
    const algorithm_entry_points &a = algorithm_of(vorn::load_u32(packed_mphf));
    const char *block = static_cast<const char *>(packed_mphf) + vorn::packed_tag_bytes;
    if (a.search_block_batch) {
        a.search_block_batch(block, keys, lengths, count, out);
        return;
    }
    // A block that is no packed function of ours has no valid index to give.
    std::fill(out, out + count, UINT32_MAX);
}

int vorn_packed_check(const void *block, size_t length)
{
    if (!block || length < vorn::packed_tag_bytes) return 0;
    if (vorn::load_u32(block) == vorn::sharded_packed_tag) return vorn::sharded_packed_check(block, length);
    const algorithm_entry_points &a = algorithm_of(vorn::load_u32(block));
    return a.check_block &&
           a.check_block(static_cast<const char *>(block) + vorn::packed_tag_bytes, length - vorn::packed_tag_bytes);
}

} // extern "C"
