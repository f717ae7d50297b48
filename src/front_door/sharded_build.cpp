// Building sharded functions: the keys partitioned once, each shard sorted and
// built as an ordinary function of the front door, on as many threads as given.
#include "vorn.h"

#include "common/key_walk.h"
#include "common/private_file.h"
#include "front_door/sharded.h"
#include "storage/stored_format.h"
#include "records/vorn_structs.h"

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <string_view>

namespace vorn {

namespace {

uint64_t splitmix64(uint64_t z)
{
    z += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// The record's own seed sequence when it has one, else the process-wide rand().
class build_seeds {
public:
    explicit build_seeds(vorn_config *config)
    {
        if (private_of(config).seeded) own_.emplace(private_of(config).seed);
    }
    seed_source &get() { return own_ ? static_cast<seed_source &>(*own_) : process_seeds(); }

private:
    std::optional<seeded_draws> own_;
};

__attribute__((format(printf, 2, 3))) void set_failure(vorn_config *config, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(private_of(config).failure, sizeof config_private::failure, format, args);
    va_end(args);
}

void set_failure_line(vorn_config *config, const std::string &line)
{
    std::snprintf(private_of(config).failure, sizeof config_private::failure, "%s", line.c_str());
}

// Whether a build of config can begin: the same refusals as vorn_new's, said the same way.
bool can_build(vorn_config *config, uint32_t shards)
{
    if (shards == 0 || shards > sharded_max_shards) {
        set_failure(config, "The shard count %u is outside 1..%u\n", shards, sharded_max_shards);
        return false;
    }
    if (static_cast<uint32_t>(config->algo) >= VORN_COUNT) {
        set_failure(config, "Unknown algorithm %u\n", static_cast<uint32_t>(config->algo));
        return false;
    }
    if (!config->key_source) {
        set_failure(config, "No key source\n");
        return false;
    }
    if (!config->algo_data) {
        set_failure(config, "Memory allocation failed\n");
        return false;
    }
    return true;
}

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

} // namespace

uint32_t shard_seed(uint32_t partition_seed, uint32_t index)
{
    return static_cast<uint32_t>(splitmix64(uint64_t{partition_seed} << 32 | index));
}

bool sort_shard(shard_keys &keys, repeated_key *repeat)
{
    const uint32_t n = keys.count();
    const auto key = [&](uint32_t j) { return std::string_view(keys.key(j), keys.length(j)); };
    keys.order.resize(n);
    std::iota(keys.order.begin(), keys.order.end(), 0u);
    // Equal keys stay in source order, so that a repeat names its copies as the
    // source holds them.
    std::sort(keys.order.begin(), keys.order.end(), [&](uint32_t a, uint32_t b) {
        const int order = key(a).compare(key(b));
        return order != 0 ? order < 0 : keys.source_index[a] < keys.source_index[b];
    });
    bool found = false;
    for (uint32_t j = 1; j < n; ++j) {
        const uint32_t before = keys.order[j - 1], at = keys.order[j];
        if (key(before) != key(at)) continue;
        // A key thrice gives (first, second) and (second, third): the smallest
        // later copy is the second, paired with the first.
        const repeated_key here{keys.source_index[before], keys.source_index[at]};
        if (!found || here.second < repeat->second) *repeat = here;
        found = true;
    }
    return found;
}

shard_owner build_sorted_shard(const vorn_config &settings, const shard_keys &keys, uint32_t partition_seed,
                             uint32_t index, std::string *failure)
{
    failure->clear();
    const uint32_t n = keys.count();
    if (n == 0) return nullptr;
    std::vector<const char *> pointers(n);
    std::vector<uint32_t> lengths(n);
    for (uint32_t j = 0; j < n; ++j) {
        pointers[j] = keys.key(keys.order[j]);
        lengths[j] = keys.length(keys.order[j]);
    }
    vorn_io_adapter *source = vorn_io_byte_vector_adapter(pointers.data(), lengths.data(), n);
    vorn_config *config = source ? __config_copy(&settings, source) : nullptr;
    vorn_mphf *built = nullptr;
    if (config) {
        // Shards build side by side, each on one thread, silently: progress
        // lines of many shards at once would only interleave.
        config->verbosity = 0;
        vorn_config_set_mphf_fd(config, nullptr);
        vorn_config_set_threads(config, 1);
        vorn_config_set_seed(config, shard_seed(partition_seed, index));
        built = vorn_new(config);
        if (!built) *failure = "Shard " + std::to_string(index) + ": " + vorn_config_last_failure(config);
        vorn_config_destroy(config);
    } else {
        *failure = "Memory allocation failed\n";
    }
    if (source) vorn_io_byte_vector_adapter_destroy(source);
    return shard_owner(built);
}

vorn_sharded *sharded_of_parts(uint32_t partition_seed, VORN_ALGO algo, std::vector<shard_ptr> parts)
{
    auto *sharded = new (std::nothrow) vorn_sharded;
    if (!sharded) return nullptr;
    sharded->shards = static_cast<uint32_t>(parts.size());
    sharded->partition_seed = partition_seed;
    sharded->algo = algo;
    sharded->offsets.assign(parts.size() + 1, 0);
    for (size_t i = 0; i < parts.size(); ++i)
        sharded->offsets[i + 1] = sharded->offsets[i] + (parts[i] ? vorn_size(parts[i].get()) : 0);
    sharded->parts = std::move(parts);
    const vorn_mphf *stand_in = nullptr;
    for (const shard_ptr &part : sharded->parts)
        if (part) stand_in = part.get();
    sharded->evaluators.reserve(sharded->parts.size());
    for (const shard_ptr &part : sharded->parts) sharded->evaluators.push_back(part ? part.get() : stand_in);
    return sharded;
}

namespace {

// Where the partition puts each shard's keys until the shard is built: memory,
// or with a memory budget one private temporary file per shard, each key a record
// of its u32 length, its u32 position in the source and its bytes.
class shard_store {
public:
    shard_store(uint32_t shards, bool spill) : keys_(spill ? 0 : shards), files_(spill ? shards : 0), held_(shards, 0)
    {
    }
    shard_store(const shard_store &) = delete;
    shard_store &operator=(const shard_store &) = delete;
    ~shard_store()
    {
        for (FILE *f : files_)
            if (f) std::fclose(f);
    }

    // False, with *failure set, when a temporary file cannot be made.
    bool open_files(const std::string &dir, std::string *failure)
    {
        for (FILE *&f : files_) {
            f = private_temp_file(dir, "vorn_shard_");
            if (!f) {
                const int error = errno;
                *failure = "Cannot create a temporary file in " + (dir.empty() ? std::string(".") : dir) + ": " +
                           std::strerror(error) + "\n";
                if (error == EMFILE || error == ENFILE)
                    *failure += "A build within a memory budget keeps one temporary file open per shard: allow more "
                                "open files (ulimit -n) or build fewer shards.\n";
                return false;
            }
        }
        return true;
    }

    void add(uint32_t shard, const char *key, uint32_t keylen, uint32_t index)
    {
        held_[shard] += keylen + bytes_per_key;
        if (files_.empty()) {
            keys_[shard].add(key, keylen, index);
            return;
        }
        FILE *f = files_[shard];
        write_u32(f, keylen);
        write_u32(f, index);
        write_bytes(f, key, keylen);
    }

    // The keys of one shard, taken out of the store; false when a file could not
    // be written or read back whole.
    bool take(uint32_t shard, shard_keys *out)
    {
        if (files_.empty()) {
            *out = std::move(keys_[shard]);
            return true;
        }
        FILE *f = files_[shard];
        if (std::fflush(f) != 0 || std::ferror(f) || std::fseek(f, 0, SEEK_SET) != 0) return false;
        uint32_t keylen = 0, index = 0;
        std::vector<char> key;
        while (read_u32(f, &keylen)) {
            key.resize(keylen);
            if (!read_u32(f, &index) || (keylen && std::fread(key.data(), 1, keylen, f) != keylen)) return false;
            out->add(key.data(), keylen, index);
        }
        std::fclose(f);
        files_[shard] = nullptr; // its disk space comes back now
        return true;
    }

    // What building a shard holds at most, besides the function it makes: the
    // keys with their bookkeeping and the build's own arrays, about 48 bytes a key
    // for the graph algorithms.
    static constexpr uint64_t bytes_per_key = 48;
    uint64_t largest_shard_bytes() const { return held_.empty() ? 0 : *std::max_element(held_.begin(), held_.end()); }

private:
    std::vector<shard_keys> keys_;
    std::vector<FILE *> files_;
    std::vector<uint64_t> held_;
};

// Partitions config's keys once, then on `threads` threads takes each shard's
// keys, sorts them and builds the shard. A repeated key is named by its first
// repeat in the source, whichever shard holds it: every shard is sorted and
// looked at, even after a repeat stopped the builds.
vorn_sharded *build_sharded(vorn_config *config, uint32_t partition_seed, uint32_t shards, uint32_t threads,
                            uint32_t memory_mb, const char *tmp_dir)
{
    vorn_io_adapter &source = *config->key_source;
    const clock_type::time_point start = clock_type::now();
    shard_store store(shards, memory_mb != 0);
    if (memory_mb) {
        std::string failure;
        if (!store.open_files(tmp_dir ? tmp_dir : "/var/tmp", &failure)) {
            set_failure_line(config, failure);
            return nullptr;
        }
    }
    private_of(config).keys_read = true;
    // The partition runs on the caller's thread alone. Handing blocks of keys to
    // a second thread to hash while this one reads was tried: on two cores it
    // doubled the partition's time (0.72 s against 1.2 to 1.75 s for 10^7 keys
    // from a file), more than the two threads then saved on the shards.
    walk_keys(source, [&](uint32_t i, const char *key, uint32_t keylen) {
        store.add(shard_of(partition_seed, shards, key, keylen), key, keylen, i);
    });
    if (config->verbosity)
        std::fprintf(stderr, "Partitioned %u keys into %u shards with seed %u%s in %.2f s\n", source.key_count, shards,
                     partition_seed, memory_mb ? " through temporary files" : "", seconds_since(start));

    if (memory_mb) {
        // Within the budget, as many shards at once as it holds, at least one.
        const uint64_t fits = (uint64_t{memory_mb} << 20) / std::max<uint64_t>(store.largest_shard_bytes(), 1);
        const auto allowed = static_cast<uint32_t>(std::clamp<uint64_t>(fits, 1, threads));
        if (allowed < threads && config->verbosity)
            std::fprintf(stderr, "Building %u shards at once instead of %u: a shard takes up to %llu MB of %u MB\n",
                         allowed, threads, static_cast<unsigned long long>(store.largest_shard_bytes() >> 20),
                         memory_mb);
        threads = allowed;
    }
    std::vector<shard_ptr> parts(shards);
    std::vector<std::string> failures(shards);
    std::vector<repeated_key> repeats(shards);
    std::vector<uint8_t> repeated(shards, 0);
    std::atomic<bool> stop{false};
    on_threads(threads, shards, [&](uint32_t i) {
        try {
            shard_keys keys;
            if (!store.take(i, &keys)) {
                failures[i] = "Cannot read back the keys of shard " + std::to_string(i) + "\n";
            } else if (sort_shard(keys, &repeats[i])) {
                repeated[i] = 1;
            } else if (!stop.load(std::memory_order_relaxed)) {
                parts[i] = build_sorted_shard(*config, keys, partition_seed, i, &failures[i]);
            }
        } catch (const std::bad_alloc &) {
            failures[i] = "Memory allocation failed\n";
        }
        if (repeated[i] || !failures[i].empty()) stop = true; // no use building the rest
    });
    std::optional<repeated_key> first_repeat;
    for (uint32_t i = 0; i < shards; ++i)
        if (repeated[i] && (!first_repeat || repeats[i].second < first_repeat->second)) first_repeat = repeats[i];
    if (first_repeat) {
        set_failure(config, repeated_key_line, first_repeat->second, first_repeat->first);
        return nullptr;
    }
    for (const std::string &failure : failures) {
        if (failure.empty()) continue;
        set_failure_line(config, failure);
        return nullptr;
    }
    vorn_sharded *sharded = sharded_of_parts(partition_seed, config->algo, std::move(parts));
    if (!sharded) set_failure(config, "Memory allocation failed\n");
    else if (config->verbosity)
        std::fprintf(stderr, "Built %u shards of %s on %u threads: %llu indexes, %.2f s\n", shards,
                     vorn_names[config->algo], threads, static_cast<unsigned long long>(sharded->offsets.back()),
                     seconds_since(start));
    return sharded;
}

} // namespace

} // namespace vorn

extern "C" {

uint32_t vorn_sharded_shard_of(uint32_t partition_seed, uint32_t shards, const char *key, uint32_t keylen)
{
    return vorn::shard_of(partition_seed, shards, key, keylen);
}

vorn_sharded *vorn_sharded_new(vorn_config *config, uint32_t shards, uint32_t threads)
{
    if (!config) return nullptr;
    return vorn_sharded_new_with_seed(config, vorn_sharded_draw_seed(config), shards, threads);
}

vorn_sharded *vorn_sharded_new_with_seed(vorn_config *config, uint32_t partition_seed, uint32_t shards,
                                         uint32_t threads)
{
    return vorn_sharded_new_within(config, partition_seed, shards, threads, 0, nullptr);
}

vorn_sharded *vorn_sharded_new_within(vorn_config *config, uint32_t partition_seed, uint32_t shards,
                                      uint32_t threads, uint32_t memory_mb, const char *tmp_dir)
{
    if (!config) return nullptr;
    vorn::private_of(config).failure[0] = '\0';
    vorn::private_of(config).keys_read = false;
    if (!vorn::can_build(config, shards)) return nullptr;
    // A shard may have no keys, but a whole function of none is refused as
    // every algorithm refuses it.
    if (config->key_source->key_count == 0) {
        vorn::set_failure(config, "The number of keys in %s must be at least 1.\n", vorn_names[config->algo]);
        return nullptr;
    }
    try {
        return vorn::build_sharded(config, partition_seed, shards, std::max<uint32_t>(threads, 1), memory_mb, tmp_dir);
    } catch (const std::bad_alloc &) {
        vorn::set_failure(config, "Memory allocation failed\n");
        return nullptr;
    }
}

uint32_t vorn_sharded_draw_seed(vorn_config *config)
{
    return config ? vorn::build_seeds(config).get().draw() : vorn::process_seeds().draw();
}

vorn_mphf *vorn_sharded_build_shard(vorn_config *config, uint32_t partition_seed, uint32_t shards, uint32_t index,
                                    uint32_t *keys)
{
    if (keys) *keys = 0;
    if (!config) return nullptr;
    vorn::private_of(config).failure[0] = '\0';
    vorn::private_of(config).keys_read = false;
    if (!vorn::can_build(config, shards)) return nullptr;
    if (index >= shards) {
        vorn::set_failure(config, "The shard index %u is outside 0..%u\n", index, shards - 1);
        return nullptr;
    }
    try {
        vorn::shard_keys shard;
        vorn_io_adapter &source = *config->key_source;
        vorn::private_of(config).keys_read = true;
        const bool all_belong = vorn::walk_keys(source, [&](uint32_t i, const char *key, uint32_t keylen) {
            const uint32_t belongs = vorn::shard_of(partition_seed, shards, key, keylen);
            if (belongs != index) {
                vorn::set_failure(config, "Key %u belongs to shard %u, not to shard %u\n", i, belongs, index);
                return false;
            }
            shard.add(key, keylen, i);
            return true;
        });
        if (!all_belong) return nullptr;
        vorn::repeated_key repeat;
        if (vorn::sort_shard(shard, &repeat)) {
            vorn::set_failure(config, vorn::repeated_key_line, repeat.second, repeat.first);
            return nullptr;
        }
        std::string failure;
        vorn::shard_owner built = vorn::build_sorted_shard(*config, shard, partition_seed, index, &failure);
        if (!failure.empty()) {
            vorn::set_failure_line(config, failure);
            return nullptr;
        }
        if (keys) *keys = shard.count();
        return built.release();
    } catch (const std::bad_alloc &) {
        vorn::set_failure(config, "Memory allocation failed\n");
        return nullptr;
    }
}

} // extern "C"
