/*
 * Command-line side of sharded builds. Each sharding option goes through parse_sharding_option,
 * then sharding_options_agree checks the whole set. After that, one of three paths runs: build a
 * single shard part from only its shard's keys, build the whole sharded function, or join part
 * files with assemble_parts. The result is written either as a dump or as a raw packed block. Each
 * path returns 0 on success, 255 for a failed build or open, and -1 when the output could not be
 * written.
 */
#include "hashgen_sharded.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace hashgen {

namespace {

// A build that spills keeps a temporary file open per shard, and assembly a part
// file per shard: thousands of shards pass the usual soft limit of 1024 open
// files. The soft limit is raised toward the hard one, which a program may do by
// itself; beyond the hard limit the library says which file it could not open.
void allow_open_files(uint64_t needed)
{
    constexpr uint64_t spare = 64; // the program's own streams and the library's
    rlimit limit{};
    // Nothing changes when the limit cannot be read, is unlimited, or already covers needed +
    // spare; for example, 3000 shards need a soft limit of 3064.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed + spare)
        return;
    // An unlimited hard limit lets the soft limit be set to exactly needed + spare; otherwise the
    // hard limit caps it, so a hard limit of 2048 gives 2048 for 3000 shards.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed + spare : std::min<rlim_t>(limit.rlim_max, needed + spare);
    // The result is not checked: a limit that stays too low shows up later as a file that cannot
    // be opened.
    setrlimit(RLIMIT_NOFILE, &limit);
}

using vorn_tools::parse_u32;

// Uses the monotonic clock, so changes to the wall clock do not distort the reported time.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The keys of one shard out of a source of any keys: a part can be built from
// the whole key file, or from a file that holds its shard's keys alone.
class shard_filter {
public:
    // Reads the whole inner source once to count this shard's keys, since the adapter must state
    // its key count before any build reads it.
    shard_filter(vorn_io_adapter *inner, uint32_t seed, uint32_t shards, uint32_t index)
        : inner_(inner), seed_(seed), shards_(shards), index_(index)
    {
        uint32_t count = 0;
        vorn::walk_keys(*inner_, [&](uint32_t, const char *key, uint32_t keylen) { count += mine(key, keylen); });
        // The adapter's user data is this object, so the filter must stay at this address while
        // the adapter is in use; a copy would still point at the original.
        adapter_ = {this, count, read, release, restart};
    }
    vorn_io_adapter *adapter() { return &adapter_; }
    // The key count of the whole inner source, not of this shard; the verbose line prints it as
    // the total.
    uint32_t total() const { return inner_->key_count; }

private:
    // A key is this shard's when the partition seed and shard count place it at index.
    bool mine(const char *key, uint32_t keylen) const
    {
        return vorn_sharded_shard_of(seed_, shards_, key, keylen) == index_;
    }
    // Reads from the inner source and releases every key of another shard, until it reaches a key
    // of this shard or the inner read returns a negative value.
    static int read(void *data, char **key, uint32_t *keylen)
    {
        auto *self = static_cast<shard_filter *>(data);
        for (;;) {
            const int got = self->inner_->read_key(self->inner_->user_data, key, keylen);
            // The negative result is tested first, so a failed read's key is never hashed, and it
            // is passed through unchanged.
            if (got < 0 || self->mine(*key, *keylen)) return got;
            self->inner_->release_key(self->inner_->user_data, *key, *keylen);
        }
    }
    static void release(void *data, char *key, uint32_t keylen)
    {
        auto *self = static_cast<shard_filter *>(data);
        self->inner_->release_key(self->inner_->user_data, key, keylen);
    }
    // Rewinds the inner source, so the next pass filters again from the first key.
    static void restart(void *data)
    {
        auto *self = static_cast<shard_filter *>(data);
        self->inner_->restart(self->inner_->user_data);
    }

    // Not owned; reading goes through its own callbacks and user data.
    vorn_io_adapter *inner_;
    uint32_t seed_, shards_, index_;
    vorn_io_adapter adapter_{};
};

// Says why a build failed: a repeated key by its line numbers, as unsharded
// builds do, anything else by the library's line.
void report_failure(const vorn_config *config, const vorn_tools::key_file &keys)
{
    std::fprintf(stderr, "Unable to create minimum perfect hashing function\n");
    const char *reason = vorn_config_last_failure(config);
    // A "no perfect hash function exists" failure may come from a repeated key; when the key file
    // reports one, that line replaces the library's reason.
    if (std::strstr(reason, "no perfect hash function exists") && keys.report_repeated_key()) return;
    if (*reason) std::fputs(reason, stderr);
}

// True only when every byte was handed to the stream; the packed form is one block of
// vorn_sharded_packed_size bytes.
bool write_function(const vorn_sharded *sharded, bool packed, FILE *out)
{
    if (!packed) return vorn_sharded_dump(sharded, out) == 1;
    std::vector<char> block(vorn_sharded_packed_size(sharded));
    vorn_sharded_pack(sharded, block.data());
    return std::fwrite(block.data(), 1, block.size(), out) == block.size();
}

void report_function(const vorn_sharded *sharded, uint64_t keys, FILE *out, double seconds)
{
    // The stream position is used as the byte count, so 1250 bytes for 10000 keys give 8 * 1250 /
    // 10000 = 1.000 bits per key.
    const long bytes = std::ftell(out);
    const uint64_t size = vorn_sharded_size(sharded);
    std::fprintf(stderr,
                 "Generated %s sharded hash function with %s: %llu keys, %u shards, partition seed %u, range %llu, "
                 "%.3f bits per key, %.2f s\n",
                 size == keys ? "minimal perfect" : "perfect", vorn_names[vorn_sharded_algo(sharded)],
                 static_cast<unsigned long long>(keys), vorn_sharded_shard_count(sharded),
                 vorn_sharded_partition_seed(sharded), static_cast<unsigned long long>(size),
                 keys ? 8.0 * static_cast<double>(bytes) / static_cast<double>(keys) : 0.0, seconds);
}

int generate_part(vorn_config *config, const shard_settings &s, uint32_t verbosity, FILE *out,
                  const vorn_tools::key_file &keys)
{
    // From here config reads through the filter, which lives only until this function returns.
    shard_filter filter(config->key_source, s.partition_seed, s.shards, s.index);
    config->key_source = filter.adapter();
    uint32_t count = 0;
    vorn_mphf *shard = vorn_sharded_build_shard(config, s.partition_seed, s.shards, s.index, &count);
    // Only a null shard that carries a failure line counts as a failed build.
    if (!shard && *vorn_config_last_failure(config)) {
        report_failure(config, keys);
        return 255;
    }
    const bool written = vorn_sharded_part_dump(shard, s.partition_seed, s.shards, s.index, count, out) == 1;
    vorn_destroy(shard);
    // Kept apart from a failed build's 255 so the caller can tell a write error from a build
    // error.
    if (!written) return -1;
    if (verbosity)
        std::fprintf(stderr, "Built shard %u of %u with %s: %u of %u keys\n", s.index, s.shards,
                     vorn_names[config->algo], count, filter.total());
    return 0;
}

} // namespace

// Handles one option; returns false both for a bad value and for an option that is not about
// sharding. The part and seed flags are set even when their value does not parse.
bool parse_sharding_option(int option, const char *value, shard_settings *s)
{
    switch (option) {
    case shards_option:
        // Zero is rejected because the other checks read shards == 0 as no sharding.
        if (!parse_u32(value, &s->shards) || s->shards == 0 || s->shards > VORN_SHARDED_MAX_SHARDS) {
            std::fprintf(stderr, "Invalid number of shards %s (accepted: 1..%u)\n", value, VORN_SHARDED_MAX_SHARDS);
            return false;
        }
        return true;
    case part_option:
        s->part = true;
        if (!parse_u32(value, &s->index)) {
            std::fprintf(stderr, "Invalid shard index %s\n", value);
            return false;
        }
        return true;
    case partition_seed_option:
        s->seed_given = true;
        if (!parse_u32(value, &s->partition_seed)) {
            std::fprintf(stderr, "Invalid partition seed %s\n", value);
            return false;
        }
        return true;
    case assemble_option: s->assemble = true; return true;
    default: return false;
    }
}

bool sharding_options_agree(const shard_settings &s, bool generate, bool packed)
{
    const char *problem = nullptr;
    // The order of the checks decides which message is shown: with --part 2 and no --shards, the
    // index is also at or above shards (0), but the missing --shards is reported first.
    if ((s.part || s.seed_given) && !s.shards) problem = "--part and --partition-seed need --shards";
    else if (s.part && !s.seed_given) problem = "A shard part needs the partition seed of its siblings: give --partition-seed";
    else if (s.part && s.index >= s.shards) problem = "The shard index of --part must be below --shards";
    else if (s.part && packed) problem = "A shard part is assembled before it is packed: leave out --packed";
    else if (s.shards && !generate) problem = "--shards builds a function: give -g too";
    else if (s.assemble && (generate || s.shards)) problem = "--assemble takes part files, without -g or --shards";
    if (!problem) return true;
    std::fprintf(stderr, "%s\n", problem);
    return false;
}

int generate_sharded(vorn_config *config, const shard_settings &s, uint32_t threads, bool packed, uint32_t verbosity,
                     FILE *out, const vorn_tools::key_file &keys)
{
    if (s.part) return generate_part(config, s, verbosity, out, keys);
    const auto start = std::chrono::steady_clock::now();
    // The verbose report prints the seed in use, whether drawn or given.
    const uint32_t seed = s.seed_given ? s.partition_seed : vorn_sharded_draw_seed(config);
    // Only a build with a memory budget spills, keeping one temporary file open per shard.
    if (s.memory_mb) allow_open_files(s.shards);
    vorn_sharded *sharded = vorn_sharded_new_within(config, seed, s.shards, threads, s.memory_mb, s.tmp_dir);
    if (!sharded) {
        report_failure(config, keys);
        return 255;
    }
    // Flushing before reporting success makes bytes that cannot leave the buffer count as a failed
    // write.
    const bool written = write_function(sharded, packed, out) && std::fflush(out) == 0;
    if (written && verbosity) report_function(sharded, keys.source()->key_count, out, seconds_since(start));
    vorn_sharded_destroy(sharded);
    return written ? 0 : -1;
}

int assemble_parts(char *const *paths, int count, bool packed, uint32_t verbosity, FILE *out)
{
    std::vector<FILE *> parts;
    int status = 0;
    // Every part stays open at the same time, one descriptor each.
    allow_open_files(static_cast<uint64_t>(count));
    // Stops at the first file that cannot be opened; parts already opened are still closed below.
    for (int i = 0; i < count && status == 0; ++i) {
        FILE *fd = std::fopen(paths[i], "rb");
        if (!fd) {
            std::fprintf(stderr, "Unable to open input file %s: %s\n", paths[i], std::strerror(errno));
            status = 255;
        } else {
            parts.push_back(fd);
        }
    }
    vorn_sharded *sharded = nullptr;
    if (status == 0) {
        char why[256] = "";
        sharded = vorn_sharded_assemble(parts.data(), static_cast<uint32_t>(parts.size()), nullptr, why, sizeof why);
        if (!sharded) {
            std::fprintf(stderr, "Unable to assemble the parts: %s", why);
            status = 255;
        }
    }
    // Runs on every path, after a failed open, a failed assembly or a successful one, before the
    // function is written.
    for (FILE *fd : parts) std::fclose(fd);
    // Here status is 255, from either a failed open or a failed assembly.
    if (!sharded) return status;
    const bool written = write_function(sharded, packed, out) && std::fflush(out) == 0;
    if (written && verbosity)
        std::fprintf(stderr, "Assembled %u shards of %s: range %llu\n", vorn_sharded_shard_count(sharded),
                     vorn_names[vorn_sharded_algo(sharded)],
                     static_cast<unsigned long long>(vorn_sharded_size(sharded)));
    vorn_sharded_destroy(sharded);
    return written ? 0 : -1;
}

} // namespace hashgen
