// Sharded functions: evaluation, stored and packed forms, shard parts and their
// assembly. The layouts are described in sharded.h.
#include "vorn.h"

#include "records/entry_points.h"
#include "front_door/sharded.h"
#include "storage/stored_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <stdio.h>

namespace vorn {

namespace {

inline uint64_t load_u64(const void *p)
{
    // memcpy allows unaligned reads inside packed blocks; the value is in native byte order.
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_u64(void *p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
// The write result is ignored here; vorn_sharded_dump and vorn_sharded_part_dump catch any failure
// afterwards through ferror.
inline void write_u64(FILE *fd, uint64_t value) { std::fwrite(&value, sizeof value, 1, fd); }
bool read_u64(FILE *fd, uint64_t *value) { return std::fread(value, sizeof *value, 1, fd) == 1; }

bool read_u64s(FILE *fd, size_t count, std::vector<uint64_t> &values)
{
    // All the bytes are read before values is resized, so a short stream leaves values unchanged.
    std::vector<uint8_t> bytes;
    if (!read_bytes(fd, count * sizeof(uint64_t), bytes)) return false;
    values.resize(count);
    if (count) std::memcpy(values.data(), bytes.data(), bytes.size());
    return true;
}

// Reads the NUL-ended name `name` from the stream: false on anything else.
bool read_name(FILE *fd, const char *name)
{
    // The length includes the NUL, so a stored name that merely starts with `name` fails. A name
    // of 16 bytes or more can never match the 16-byte buffer.
    const size_t length = std::strlen(name) + 1;
    char got[16];
    return length <= sizeof got && std::fread(got, 1, length, fd) == length && std::memcmp(got, name, length) == 0;
}

// Algorithms whose functions may have a range beyond their key count.
bool is_minimal(VORN_ALGO algo) { return algo != VORN_BDZ_PH && algo != VORN_CHD_PH; }

// The bytes vorn_dump writes for a function, counted without being kept.
uint64_t stored_length(const vorn_mphf *mphf)
{
    // Counts the bytes through a write-only cookie stream that adds up each write's size. The
    // result is 0 when the stream cannot be made or the dump fails, and vorn_sharded_dump treats
    // that 0 as a failure.
    uint64_t length = 0;
    cookie_io_functions_t counter{};
    counter.write = [](void *cookie, const char *, size_t size) -> ssize_t {
        *static_cast<uint64_t *>(cookie) += size;
        return static_cast<ssize_t>(size);
    };
    FILE *fd = fopencookie(&length, "wb", counter);
    if (!fd) return 0;
    const int dumped = vorn_dump(const_cast<vorn_mphf *>(mphf), fd);
    std::fclose(fd);
    return dumped ? length : 0;
}

// Rounds up to a multiple of the alignment, which the mask requires to be a power of two. For
// example, with an alignment of 8, 13 becomes 16 and 0 stays 0.
uint64_t round_up(uint64_t n) { return (n + sharded_packed_alignment - 1) & ~uint64_t{sharded_packed_alignment - 1}; }

// A packed sharded function, read in place.
struct packed_view {
    const char *block;
    // Header layout: the tag at 0, the shard count at 4, the seed at 8, the algorithm at 12, and
    // the total index count at 16. Each shard's record then holds its first index, its block's
    // position and its block's length, 8 bytes each.
    uint32_t shards() const { return load_u32(block + 4); }
    uint32_t seed() const { return load_u32(block + 8); }
    uint32_t algo() const { return load_u32(block + 12); }
    uint64_t total() const { return load_u64(block + 16); }
    const char *record(uint32_t i) const
    {
        return block + sharded_packed_header_bytes + size_t{i} * sharded_packed_record_bytes;
    }
    uint64_t offset(uint32_t i) const { return load_u64(record(i)); }
    uint64_t position(uint32_t i) const { return load_u64(record(i) + 8); }
    uint64_t length(uint32_t i) const { return load_u64(record(i) + 16); }
};

// Batched evaluation of a packed sharded function: every key is evaluated by
// its own shard, and the shards' evaluators keep the reads of many keys in flight
// at once, as one function's batch does. locate(key, keylen, &block, &offset)
// finds a key's shard (the block after its packed tag); false for an empty
// shard, whose keys get `none`.
template <class Locate>
void packed_batch_each(VORN_ALGO algo, uint64_t none, const char *const *keys, const uint32_t *lengths,
                       uint32_t count, uint64_t *out, Locate locate)
{
    const algorithm_entry_points &row = entry_points_of(algo);
    // Keys go in chunks of 256, so every per-key array stays on the stack.
    constexpr uint32_t chunk = 256;
    constexpr uint32_t key_lookahead = 16;
    const char *shards[chunk];
    const char *chunk_keys[chunk];
    uint32_t chunk_lengths[chunk], where[chunk], indexes[chunk];
    uint64_t offsets[chunk];
    for (uint32_t start = 0; start < count; start += chunk) {
        const uint32_t n = std::min(chunk, count - start);
        uint32_t m = 0;
        for (uint32_t j = start; j < start + n; ++j) {
            // The partition hash reads every key first: its bytes are fetched
            // ahead, as a batch of one function fetches them ahead of its hash.
            if (j + key_lookahead < count) __builtin_prefetch(keys[j + key_lookahead], 0, 3);
            // A key of an empty shard is answered at once and left out of the chunk. m counts the
            // kept keys, and where[] maps each one back to its place in out.
            if (!locate(keys[j], lengths[j], &shards[m], &offsets[m])) {
                out[j] = none;
                continue;
            }
            chunk_keys[m] = keys[j];
            chunk_lengths[m] = lengths[j];
            where[m++] = j;
        }
        // One call evaluates every kept key against its own shard's block. The shard's first index
        // is then added to the index found within the shard.
        row.search_block_batch_each(shards, chunk_keys, chunk_lengths, m, indexes);
        for (uint32_t r = 0; r < m; ++r) out[where[r]] = offsets[r] + indexes[r];
    }
}

__attribute__((format(printf, 3, 4))) void say(char *why, size_t why_size, const char *format, ...)
{
    // A null or zero-size buffer means the caller wants no message; vsnprintf truncates a message
    // longer than the buffer.
    if (!why || !why_size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, why_size, format, args);
    va_end(args);
}

// One shard part, read whole.
struct part {
    // index is the shard this part holds; keys is the number of keys it was built from, and zero
    // means no function follows.
    uint32_t shards = 0, seed = 0, index = 0, keys = 0;
    shard_ptr function;
};

// Reads a part; false, with why said, when the stream holds none.
bool read_part(FILE *fd, uint32_t number, part *p, char *why, size_t why_size)
{
    // Fields are read in the order vorn_sharded_part_dump writes them: the name, the shard count,
    // the seed, the index, then the key count.
    if (!fd || !read_name(fd, shard_part_name) || !read_u32(fd, &p->shards) || !read_u32(fd, &p->seed) ||
        !read_u32(fd, &p->index) || !read_u32(fd, &p->keys)) {
        say(why, why_size, "Part %u is no shard part\n", number);
        return false;
    }
    // A part with no keys carries no function, matching vorn_sharded_part_dump, which writes one
    // only for a non-null shard.
    if (p->keys == 0) return true;
    p->function = shard_ptr(vorn_load(fd), mphf_deleter{});
    if (!p->function) {
        say(why, why_size, "Part %u (shard %u) holds no whole function\n", number, p->index);
        return false;
    }
    return true;
}

} // namespace

bool sharded_packed_check(const void *block, size_t length)
{
    if (length < sharded_packed_header_bytes) return false;
    const packed_view v{static_cast<const char *>(block)};
    const uint32_t shards = v.shards();
    // The shard count and algorithm are validated before either sizes anything further down.
    if (shards == 0 || shards > sharded_max_shards || v.algo() >= VORN_COUNT) return false;
    // Computed in 64 bits, so a large shard count cannot wrap the header size.
    const uint64_t header = sharded_packed_header_bytes + uint64_t{shards} * sharded_packed_record_bytes;
    if (header > length) return false;
    uint64_t at = header;
    for (uint32_t i = 0; i < shards; ++i) {
        const uint64_t offset = v.offset(i), next = i + 1 < shards ? v.offset(i + 1) : v.total();
        const uint64_t block_length = v.length(i);
        // Shard offsets must start at 0 and never decrease, ending at or below the total, and each
        // block must sit exactly where the previous padded block ended. The length test is written
        // as a subtraction because at never exceeds length here, so at plus the length cannot
        // overflow.
        if ((i == 0 && offset != 0) || next < offset || v.position(i) != at || block_length > length - at)
            return false;
        const char *shard = v.block + at;
        if (block_length == 0) {
            // Otherwise the block must hold at least a tag, its first word must equal the sharded
            // algorithm, and it must pass the single-function check.
            if (next != offset) return false; // an empty shard has no indexes
        } else if (block_length < sizeof(uint32_t) || load_u32(shard) != v.algo() ||
                   !vorn_packed_check(shard, block_length)) {
            return false;
        }
        at += round_up(block_length);
        // Padding can carry at beyond the block even when the shard's bytes fit.
        if (at > length) return false;
    }
    // No bytes may follow the last padded shard.
    return at == length;
}

} // namespace vorn

using vorn::packed_view;

extern "C" {

uint64_t vorn_sharded_search(const vorn_sharded *sharded, const char *key, uint32_t keylen)
{
    // An empty shard (null part) gives offsets.back(), the total number of indexes, which no
    // shard's own indexes reach.
    const uint32_t s = vorn::shard_of(sharded->partition_seed, sharded->shards, key, keylen);
    const vorn_mphf *part = sharded->parts[s].get();
    return part ? sharded->offsets[s] + vorn_search(part, key, keylen) : sharded->offsets.back();
}

void vorn_sharded_search_batch(const vorn_sharded *sharded, const char *const *keys, const uint32_t *lengths,
                               uint32_t count, uint64_t *out)
{
    const uint64_t none = sharded->offsets.back();
    if (sharded->evaluators.empty() || !sharded->evaluators[0]) { // no shard has keys
        std::fill(out, out + count, none);
        return;
    }
    const vorn::algorithm_entry_points &row = vorn::entry_points_of(sharded->algo);
    const vorn::shard_table table{sharded->partition_seed, sharded->shards, sharded->evaluators.data()};
    constexpr uint32_t chunk = 256;
    uint32_t shard[chunk], indexes[chunk];
    for (uint32_t start = 0; start < count; start += chunk) {
        const uint32_t n = std::min(chunk, count - start);
        // Fills, for each of the n keys, its shard and its index within that shard.
        row.search_shard_batch(table, keys + start, lengths + start, n, shard, indexes);
        for (uint32_t r = 0; r < n; ++r) {
            const uint64_t first = sharded->offsets[shard[r]];
            // Here an empty shard is recognised by two equal consecutive offsets rather than by a
            // null part.
            out[start + r] = first == sharded->offsets[shard[r] + 1] ? none : first + indexes[r];
        }
    }
}

// Each getter accepts null and then returns 0, or VORN_COUNT for the algorithm.
uint64_t vorn_sharded_size(const vorn_sharded *sharded) { return sharded ? sharded->offsets.back() : 0; }
uint32_t vorn_sharded_shard_count(const vorn_sharded *sharded) { return sharded ? sharded->shards : 0; }
uint32_t vorn_sharded_partition_seed(const vorn_sharded *sharded) { return sharded ? sharded->partition_seed : 0; }
VORN_ALGO vorn_sharded_algo(const vorn_sharded *sharded) { return sharded ? sharded->algo : VORN_COUNT; }

void vorn_sharded_destroy(vorn_sharded *sharded) { delete sharded; }

int vorn_sharded_dump(const vorn_sharded *sharded, FILE *out)
{
    if (!sharded || !out) return 0;
    try {
        // Every stored length is found before anything is written, because the header lists them
        // ahead of the parts. A part whose length counts as 0 fails the dump with nothing written.
        std::vector<uint64_t> lengths(sharded->shards, 0);
        for (uint32_t i = 0; i < sharded->shards; ++i) {
            if (!sharded->parts[i]) continue;
            lengths[i] = vorn::stored_length(sharded->parts[i].get());
            if (lengths[i] == 0) return 0;
        }
        // Layout: the name with its NUL, the total, then the shard count, seed and algorithm.
        // These are followed by one offset per shard (the total is not repeated), one stored
        // length per shard, and finally the non-empty parts in shard order.
        std::fwrite(vorn::sharded_name, 1, sizeof vorn::sharded_name, out);
        vorn::write_u64(out, sharded->offsets.back());
        vorn::write_u32(out, sharded->shards);
        vorn::write_u32(out, sharded->partition_seed);
        vorn::write_u32(out, sharded->algo);
        vorn::write_bytes(out, sharded->offsets.data(), sharded->shards * sizeof(uint64_t));
        vorn::write_bytes(out, lengths.data(), lengths.size() * sizeof(uint64_t));
        for (const vorn::shard_ptr &part : sharded->parts)
            if (part && !vorn_dump(part.get(), out)) return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Catches any failure of the unchecked writes above.
    return std::ferror(out) ? 0 : 1;
}

vorn_sharded *vorn_sharded_load(FILE *in)
{
    if (!in) return nullptr;
    try {
        uint64_t total = 0;
        uint32_t shards = 0, seed = 0, algo = 0;
        if (!vorn::read_name(in, vorn::sharded_name) || !vorn::read_u64(in, &total) || !vorn::read_u32(in, &shards) ||
            !vorn::read_u32(in, &seed) || !vorn::read_u32(in, &algo))
            return nullptr;
        if (shards == 0 || shards > vorn::sharded_max_shards || algo >= VORN_COUNT) return nullptr;
        std::vector<uint64_t> offsets, lengths;
        if (!vorn::read_u64s(in, shards, offsets) || !vorn::read_u64s(in, shards, lengths)) return nullptr;
        // The appended total becomes offsets[shards], so every shard's range is offsets[i + 1] -
        // offsets[i], the last one included.
        offsets.push_back(total);
        if (offsets[0] != 0) return nullptr;
        for (uint32_t i = 0; i < shards; ++i)
            if (offsets[i + 1] < offsets[i]) return nullptr;

        std::vector<vorn::shard_ptr> parts(shards);
        for (uint32_t i = 0; i < shards; ++i) {
            const uint64_t range = offsets[i + 1] - offsets[i];
            // An empty shard must have an empty range.
            if (lengths[i] == 0) {
                if (range != 0) return nullptr;
                continue;
            }
            // The shard's bytes are read first, so that its function must end
            // exactly where its length says.
            vorn::block_ptr bytes(vorn::read_block(in, lengths[i]));
            if (!bytes) return nullptr;
            // Loading from a memory stream over just these bytes keeps vorn_load from reading into
            // the next shard; the fgetc then confirms that the function used them all.
            FILE *shard = fmemopen(bytes.get(), lengths[i], "rb");
            if (!shard) return nullptr;
            parts[i] = vorn::shard_ptr(vorn_load(shard), vorn::mphf_deleter{});
            const bool whole = std::fgetc(shard) == EOF;
            std::fclose(shard);
            // Each part must be of the header's algorithm, and its size must equal the range its
            // offsets give it.
            if (!parts[i] || !whole || parts[i]->algo != static_cast<VORN_ALGO>(algo) || vorn_size(parts[i].get()) != range)
                return nullptr;
        }
        return vorn::sharded_of_parts(seed, static_cast<VORN_ALGO>(algo), std::move(parts));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int vorn_sharded_is_stored(FILE *in)
{
    if (!in) return 0;
    // Peeks and seeks back. A stream whose position cannot be told, such as a pipe, gives 0, and
    // so does a failed seek back even after a matching name.
    const long at = std::ftell(in);
    if (at < 0) return 0;
    const bool is = vorn::read_name(in, vorn::sharded_name);
    return std::fseek(in, at, SEEK_SET) == 0 && is ? 1 : 0;
}

uint64_t vorn_sharded_packed_size(const vorn_sharded *sharded)
{
    if (!sharded) return 0;
    // Header plus records plus each non-empty shard's block padded to the alignment; this is
    // exactly the length that sharded_packed_check demands.
    uint64_t size = vorn::sharded_packed_header_bytes + uint64_t{sharded->shards} * vorn::sharded_packed_record_bytes;
    for (const vorn::shard_ptr &part : sharded->parts)
        if (part) size += vorn::round_up(vorn_packed_size(part.get()));
    return size;
}

void vorn_sharded_pack(const vorn_sharded *sharded, void *packed)
{
    // The caller provides vorn_sharded_packed_size bytes; fields are written at the offsets
    // packed_view reads.
    char *block = static_cast<char *>(packed);
    vorn::store_u32(block, vorn::sharded_packed_tag);
    vorn::store_u32(block + 4, sharded->shards);
    vorn::store_u32(block + 8, sharded->partition_seed);
    vorn::store_u32(block + 12, sharded->algo);
    vorn::store_u64(block + 16, sharded->offsets.back());
    uint64_t at = vorn::sharded_packed_header_bytes + uint64_t{sharded->shards} * vorn::sharded_packed_record_bytes;
    for (uint32_t i = 0; i < sharded->shards; ++i) {
        const vorn_mphf *part = sharded->parts[i].get();
        const uint64_t length = part ? vorn_packed_size(part) : 0;
        char *record = const_cast<char *>(packed_view{block}.record(i));
        vorn::store_u64(record, sharded->offsets[i]);
        vorn::store_u64(record + 8, at);
        vorn::store_u64(record + 16, length);
        // Padding is zero-filled so the next block starts aligned. An empty shard adds nothing, so
        // its position equals the next shard's.
        if (part) vorn_pack(part, block + at);
        std::memset(block + at + length, 0, vorn::round_up(length) - length);
        at += vorn::round_up(length);
    }
}

uint64_t vorn_sharded_search_packed(const void *packed, const char *key, uint32_t keylen)
{
    // There are no bounds checks of its own; every field is read as stored.
    const packed_view v{static_cast<const char *>(packed)};
    const uint32_t s = vorn::shard_of(v.seed(), v.shards(), key, keylen);
    if (v.length(s) == 0) return v.total();
    // The whole shard block, tag included, is passed here, whereas the batch path passes the block
    // after the tag.
    return v.offset(s) + vorn_search_packed(v.block + v.position(s), key, keylen);
}

void vorn_sharded_search_packed_batch(const void *packed, const char *const *keys, const uint32_t *lengths,
                                      uint32_t count, uint64_t *out)
{
    const packed_view v{static_cast<const char *>(packed)};
    const uint32_t seed = v.seed(), shards = v.shards();
    vorn::packed_batch_each(
        static_cast<VORN_ALGO>(v.algo()), v.total(), keys, lengths, count, out,
        [&](const char *key, uint32_t keylen, const char **shard, uint64_t *offset) {
            const uint32_t s = vorn::shard_of(seed, shards, key, keylen);
            if (v.length(s) == 0) return false;
            *shard = v.block + v.position(s) + sizeof(uint32_t); // the shard's block after its tag
            *offset = v.offset(s);
            return true;
        });
}

uint64_t vorn_sharded_packed_range(const void *packed) { return packed_view{static_cast<const char *>(packed)}.total(); }

// A non-null block is sharded when its first word is the sharded tag.
int vorn_packed_is_sharded(const void *block) { return block && vorn::load_u32(block) == vorn::sharded_packed_tag; }

int vorn_sharded_part_dump(const vorn_mphf *shard, uint32_t partition_seed, uint32_t shards, uint32_t index,
                           uint32_t keys, FILE *out)
{
    // A key count of zero must come with no shard, and a non-zero count with one; any other
    // pairing writes nothing and returns 0.
    if (!out || (keys != 0) != (shard != nullptr)) return 0;
    std::fwrite(vorn::shard_part_name, 1, sizeof vorn::shard_part_name, out);
    vorn::write_u32(out, shards);
    vorn::write_u32(out, partition_seed);
    vorn::write_u32(out, index);
    vorn::write_u32(out, keys);
    if (shard && !vorn_dump(const_cast<vorn_mphf *>(shard), out)) return 0;
    return std::ferror(out) ? 0 : 1;
}

// Part 0 fixes the shard count and seed, and the count of parts must equal that shard count. Since
// every index is below count and none repeats, reading all parts fills every shard exactly once. A
// non-empty message on failure goes into why, which is cleared on success.
vorn_sharded *vorn_sharded_assemble(FILE *const *parts, uint32_t count, const uint32_t *expected_keys, char *why,
                                    size_t why_size)
{
    using vorn::say;
    if (!parts || count == 0) {
        say(why, why_size, "No parts to assemble\n");
        return nullptr;
    }
    try {
        std::vector<vorn::shard_ptr> functions;
        std::vector<uint8_t> seen;
        vorn::part first;
        VORN_ALGO algo = VORN_COUNT;
        for (uint32_t n = 0; n < count; ++n) {
            vorn::part p;
            if (!vorn::read_part(parts[n], n, &p, why, why_size)) return nullptr;
            if (n == 0) {
                first = p;
                if (p.shards != count) {
                    say(why, why_size, "Part 0 is one of %u shards, but %u parts were given\n", p.shards, count);
                    return nullptr;
                }
                functions.resize(count);
                seen.assign(count, 0);
            } else if (p.shards != first.shards || p.seed != first.seed) {
                say(why, why_size, "Part %u is one of %u shards with partition seed %u, not of %u with seed %u\n", n,
                    p.shards, p.seed, first.shards, first.seed);
                return nullptr;
            }
            // Checking against count avoids indexing `seen` out of range; a second part for the
            // same index is refused.
            if (p.index >= count || seen[p.index]) {
                say(why, why_size, p.index >= count ? "Part %u holds shard %u, beyond the shard count\n"
                                                    : "Part %u holds shard %u a second time\n",
                    n, p.index);
                return nullptr;
            }
            seen[p.index] = 1;
            // expected_keys is optional; when given, it is indexed by shard, not by part order.
            if (expected_keys && expected_keys[p.index] != p.keys) {
                say(why, why_size, "Shard %u holds %u keys where the partition gave it %u\n", p.index, p.keys,
                    expected_keys[p.index]);
                return nullptr;
            }
            if (!p.function) continue;
            const vorn_mphf *f = p.function.get();
            // The first non-empty shard fixes the algorithm for the rest.
            if (algo == VORN_COUNT) algo = f->algo;
            if (f->algo != algo) {
                say(why, why_size, "Shard %u is built with %s, the others with %s\n", p.index, vorn_names[f->algo],
                    vorn_names[algo]);
                return nullptr;
            }
            const uint32_t size = vorn_size(f);
            // For example, with 100 keys a minimal algorithm needs a size of exactly 100, while
            // BDZ_PH or CHD_PH accepts 123.
            if (vorn::is_minimal(algo) ? size != p.keys : size < p.keys) {
                say(why, why_size, "Shard %u has %u indexes for %u keys\n", p.index, size, p.keys);
                return nullptr;
            }
            functions[p.index] = std::move(p.function);
        }
        // At least one shard must hold keys.
        if (algo == VORN_COUNT) {
            say(why, why_size, "Every shard is empty\n");
            return nullptr;
        }
        vorn_sharded *sharded = vorn::sharded_of_parts(first.seed, algo, std::move(functions));
        if (!sharded) say(why, why_size, "Memory allocation failed\n");
        else say(why, why_size, "%s", "");
        return sharded;
    } catch (const std::bad_alloc &) {
        say(why, why_size, "Memory allocation failed\n");
        return nullptr;
    }
}

} // extern "C"
