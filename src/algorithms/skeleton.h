// What every algorithm shares: the fields of stored bodies and packed blocks,
// the pass over the keys, and the making of the front door's row of entry points
// from an algorithm unit.
//
// An algorithm unit is a struct of static members that holds only what is its own:
//
//   settings        its settings record (vorn_config::algo_data): default member
//                   initialisers, and `hashfuncs`, an array of hash kinds
//   function        its function data (vorn_mphf::algo_data), owning its parts
//   build(context, settings, c)   -> std::unique_ptr<function>, null on failure
//   size(function)                -> the function's range
//   stored_body(body, function)   its stored body, one chain of field calls that
//                                 both writes (body_writer) and reads
//                                 (body_reader) it
//   packed_block(block, function) its packed block, likewise (block_writer,
//                                 block_sizer)
//   derive(function)              values computed from the stored ones, never stored
//   view, view_of(function), view_of_block(cursor)
//                                 what evaluation reads, from a function or in
//                                 place from a packed block; the one reading of
//                                 a block serves evaluation (block_cursor) and
//                                 the check of a block (checked_cursor)
//   evaluate(view, key, keylen)   the one evaluator, for both
//   optional: hash_views(view) -> std::tie of the view's hash_views, so that
//                                 queries run an evaluator compiled for the
//                                 function's hash kind (with_hash_kind)
//   optional, for batched queries: place, locate(view, key, keylen) -> place
//                                 (the hash and the addresses it leads to),
//                                 prefetch(view, place), finish(view, place);
//                                 evaluate is then finish(view, locate(...))
//   optional: config_new() when a unit's settings need more than their
//   initialisers; config_set_b, config_set_keys_per_bin, config_set_tmp_dir,
//   config_set_mphf_fd, config_set_memory_availability, config_set_threads (the
//   front door's setters); written_by_build(function, stream) for a unit whose
//   build writes the function to a stream; range_of(view) -> the range, for a
//   unit whose packed block determines it
//
// entry_points<Unit>() turns it into the row the front door dispatches through.
#ifndef VORN_ALGORITHM_SKELETON_H
#define VORN_ALGORITHM_SKELETON_H

#include "algorithms/repeated_keys.h"
#include "records/entry_points.h"
#include "records/setting_ranges.h"
#include "records/vorn_structs.h"
#include "hashing/hash.h"
#include "common/fastmod.h"
#include "storage/stored_format.h"
#include "vorn.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn {

// ---- Stored bodies ----
//
// A unit's stored_body chains field calls with &&; `check` states what must hold
// of the fields read so far before anything larger is read. The writer writes and
// checks nothing; the reader stops at the first short read or failed check.

class body_writer {
public:
    body_writer(FILE *out, uint32_t size) : out_(out), size_(size) {}
    uint32_t size() const { return size_; } // the common header's size
    bool check(bool) const { return true; }
    bool u8(uint8_t value)
    {
        write_u8(out_, value);
        return true;
    }
    bool u32(uint32_t value)
    {
        write_u32(out_, value);
        return true;
    }
    bool bytes(const std::vector<uint8_t> &bytes, size_t length)
    {
        write_bytes(out_, bytes.data(), length);
        return true;
    }
    bool words(const std::vector<uint32_t> &words, size_t count)
    {
        write_bytes(out_, words.data(), count * sizeof(uint32_t));
        return true;
    }
    // A hash state: u32 length, then its stored bytes.
    bool hash(const hash_state_ptr &state)
    {
        return blob([&](char **buf, uint32_t *len) { hash_state_dump(state.get(), buf, len); });
    }
    // A succinct structure: u32 length, then its image.
    template <class S, class D>
    bool structure(const std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        return blob([&](char **buf, uint32_t *len) { f.dump(s.get(), buf, len); });
    }
    // The same for a structure a function may lack, stored as length 0.
    template <class S, class D>
    bool optional_structure(const std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        return s ? structure(s, f) : u32(0);
    }
    // A nested function's own common header: its algorithm's name, NUL, its size.
    bool common_header(VORN_ALGO algo, uint32_t size)
    {
        const vorn_mphf header{algo, size, nullptr, nullptr};
        __vorn_dump(&header, out_);
        return true;
    }
    // The same stream for a nested body whose header gave another size.
    body_writer sized(uint32_t size) const { return body_writer(out_, size); }
    // A part a function owns: written when there.
    template <class T>
    bool part(const std::unique_ptr<T> &p) const
    {
        return p != nullptr;
    }

private:
    template <class Dump>
    bool blob(Dump dump)
    {
        char *buf = nullptr;
        uint32_t length = 0;
        dump(&buf, &length);
        if (!buf) return false;
        write_u32(out_, length);
        write_bytes(out_, buf, length);
        std::free(buf);
        return true;
    }

    FILE *out_;
    uint32_t size_;
};

class body_reader {
public:
    body_reader(FILE *in, uint32_t size) : in_(in), size_(size) {}
    uint32_t size() const { return size_; }
    bool check(bool holds) const { return holds; }
    bool u8(uint8_t &value) { return read_u8(in_, &value); }
    bool u32(uint32_t &value) { return read_u32(in_, &value); }
    // The stream must supply every byte; memory grows only as it does.
    bool bytes(std::vector<uint8_t> &bytes, size_t length) { return read_bytes(in_, length, bytes); }
    bool words(std::vector<uint32_t> &words, size_t count) { return read_words(in_, count, words); }
    bool hash(hash_state_ptr &state)
    {
        state = read_hash_state(in_);
        return state != nullptr;
    }
    template <class S, class D>
    bool structure(std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        uint32_t length = 0;
        if (!read_u32(in_, &length)) return false;
        return load_structure(s, f, length);
    }
    template <class S, class D>
    bool optional_structure(std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        uint32_t length = 0;
        if (!read_u32(in_, &length)) return false;
        s.reset();
        return length == 0 || load_structure(s, f, length);
    }

    bool common_header(VORN_ALGO algo, uint32_t &size)
    {
        std::unique_ptr<vorn_mphf, free_deleter> header(__vorn_load(in_));
        if (!header || header->algo != algo) return false;
        size = header->size;
        return true;
    }
    body_reader sized(uint32_t size) const { return body_reader(in_, size); }
    template <class T>
    bool part(std::unique_ptr<T> &p)
    {
        p = std::make_unique<T>();
        return true;
    }

private:
    template <class S, class D>
    bool load_structure(std::unique_ptr<S, D> &s, const image_functions<S> &f, uint32_t length)
    {
        block_ptr image(read_block(in_, length));
        if (!image) return false;
        std::unique_ptr<S, D> loaded(new S{});
        if (!f.load(loaded.get(), image.get(), length)) return false;
        s = std::move(loaded);
        return true;
    }

    FILE *in_;
    uint32_t size_;
};

// ---- Packed blocks ----
//
// A unit's packed_block chains the same field calls over a writer, which copies
// the fields to memory, and a sizer, which counts their bytes. A hash state packs
// as its u32 kind and its packed bytes; a structure as its image.

class block_writer {
public:
    explicit block_writer(void *block) : at_(static_cast<char *>(block)) {}
    bool u8(uint8_t value)
    {
        *at_++ = static_cast<char>(value);
        return true;
    }
    bool u32(uint32_t value)
    {
        store_u32(at_, value);
        at_ += 4;
        return true;
    }
    bool bytes(const std::vector<uint8_t> &bytes, size_t length)
    {
        if (length) std::memcpy(at_, bytes.data(), length);
        at_ += length;
        return true;
    }
    bool words(const std::vector<uint32_t> &words, size_t count)
    {
        if (count) std::memcpy(at_, words.data(), count * sizeof(uint32_t));
        at_ += count * sizeof(uint32_t);
        return true;
    }
    bool hash(const hash_state_ptr &state)
    {
        const VORN_HASH kind = hash_get_type(state.get());
        u32(kind);
        hash_state_pack(state.get(), at_);
        at_ += hash_state_packed_size(kind);
        return true;
    }
    template <class S, class D>
    bool structure(const std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        f.pack(s.get(), at_);
        at_ += f.packed_size(s.get());
        return true;
    }
    template <class S, class D>
    bool optional_structure(const std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        return !s || structure(s, f);
    }

private:
    char *at_;
};

class block_sizer {
public:
    uint64_t total() const { return total_; }
    bool u8(uint8_t) { return add(1); }
    bool u32(uint32_t) { return add(4); }
    bool bytes(const std::vector<uint8_t> &, size_t length) { return add(length); }
    bool words(const std::vector<uint32_t> &, size_t count) { return add(uint64_t{count} * sizeof(uint32_t)); }
    bool hash(const hash_state_ptr &state) { return add(4 + hash_state_packed_size(hash_get_type(state.get()))); }
    template <class S, class D>
    bool structure(const std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        return add(f.packed_size(s.get()));
    }
    template <class S, class D>
    bool optional_structure(const std::unique_ptr<S, D> &s, const image_functions<S> &f)
    {
        return !s || structure(s, f);
    }

private:
    bool add(uint64_t n)
    {
        total_ += n;
        return true;
    }
    uint64_t total_ = 0;
};

// Reads a packed block in place, field after field, at any alignment. A unit's
// view_of_block(cursor) reads its block through one of two cursors: this one,
// for evaluation, trusts the block and checks nothing, for speed; checked_cursor
// reads the same fields of a block of known length and finds out whether the
// block is whole and consistent. check, magic and the images cost nothing here.
struct block_cursor {
    const char *at;

    uint32_t u32()
    {
        const uint32_t value = load_u32(at);
        at += 4;
        return value;
    }
    uint8_t u8() { return static_cast<uint8_t>(*at++); }
    hash_view hash()
    {
        const auto kind = static_cast<VORN_HASH>(u32());
        const hash_view view = packed_hash_view(at, kind);
        at += hash_state_packed_size(kind);
        return view;
    }
    const uint8_t *bytes(size_t length)
    {
        const auto *start = reinterpret_cast<const uint8_t *>(at);
        at += length;
        return start;
    }
    // What must hold of the fields read so far, as a callable: evaluation never calls it.
    template <class Holds>
    static constexpr bool check(const Holds &) { return true; }
    // The multiplier for remainders by d: that of the divisor the memo met last
    // serves again instead of a 64-bit division per query.
    static uint64_t magic(uint32_t d, fastmod_memo &memo) { return memo(d); }
    // A structure's packed image of length bytes; the last one, which runs to the
    // block's end.
    template <class S>
    const char *image(size_t length, const image_functions<S> &) { return reinterpret_cast<const char *>(bytes(length)); }
    template <class S>
    const char *last_image(const image_functions<S> &) const { return at; }
};

// The bounded reader of a packed block: every read stays inside the block's
// length, every hash kind is known, each structure's image passes its loader's
// checks, and the fields pass what the unit checks. Once anything fails, reads
// give zeros, so that the rest of view_of_block runs harmlessly to its end.
class checked_cursor {
public:
    checked_cursor(const char *block, size_t length) : at_(block), end_(block + length) {}

    uint32_t u32() { return take(4) ? load_u32(at_ - 4) : 0; }
    uint8_t u8() { return take(1) ? static_cast<uint8_t>(at_[-1]) : 0; }
    hash_view hash()
    {
        const uint32_t kind = u32();
        ok_ = ok_ && hash_kind_known(kind);
        const auto size = hash_state_packed_size(ok_ ? static_cast<VORN_HASH>(kind) : VORN_HASH_JENKINS);
        return take(size) ? packed_hash_view(at_ - size, static_cast<VORN_HASH>(kind)) : hash_view{};
    }
    const uint8_t *bytes(size_t length) { return reinterpret_cast<const uint8_t *>(take(length) ? at_ - length : zeros); }
    template <class Holds>
    bool check(const Holds &holds)
    {
        ok_ = ok_ && holds();
        return ok_;
    }
    // Worked out afresh: a check runs once per block, and a divisor of 0 fails it.
    uint64_t magic(uint32_t d, fastmod_memo &)
    {
        ok_ = ok_ && d != 0;
        return ok_ ? fastmod_magic(d) : 0;
    }
    template <class S>
    const char *image(size_t length, const image_functions<S> &f)
    {
        const char *start = reinterpret_cast<const char *>(bytes(length));
        ok_ = ok_ && length <= UINT32_MAX && image_loads(f, start, static_cast<uint32_t>(length));
        return ok_ ? start : zeros;
    }
    template <class S>
    const char *last_image(const image_functions<S> &f)
    {
        return image(ok_ ? static_cast<size_t>(end_ - at_) : 0, f);
    }
    // The block held the fields, consistent, and nothing after them.
    bool whole() const { return ok_ && at_ == end_; }

private:
    bool take(size_t n)
    {
        if (!ok_ || n > static_cast<size_t>(end_ - at_)) return ok_ = false;
        at_ += n;
        return true;
    }
    // The loader's checks are what an image must pass; the copy it makes is let go.
    template <class S>
    static bool image_loads(const image_functions<S> &f, const char *image, uint32_t length)
    {
        S loaded{};
        const bool loads = f.load(&loaded, image, length);
        f.destroy(&loaded);
        return loads;
    }

    // What a failed read gives: enough zero bytes for any header a unit reads.
    alignas(8) static constexpr char zeros[64]{};
    const char *at_;
    const char *end_;
    bool ok_ = true;
};

// ---- Builds ----

// What a build works with besides its settings.
struct build_context {
    vorn_io_adapter &keys;
    uint32_t verbosity;
    seed_source &seeds;
    // Where the latest line said is kept, printed or not, so that a failed build
    // can tell its caller why; null keeps nothing.
    char *last_line = nullptr;
    size_t last_line_size = 0;
    // Set once a pass over the keys begins; null keeps nothing.
    bool *keys_read = nullptr;
    // Another thread's request to give up (vorn_config_set_stop); null never stops.
    const int *stop = nullptr;
    mutable bool repeat_checked = false;
    mutable bool repeats = false;
    mutable bool wide_seeds = false;
    mutable repeated_key repeat{};

    // A progress or failure line: kept, and on standard error when verbosity is on.
    void say(const char *format, ...) const __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        if (last_line) {
            va_start(args, format);
            std::vsnprintf(last_line, last_line_size, format, args);
            va_end(args);
        }
        if (!verbosity) return;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
    }

    // Whether the build should give up: checked before each attempt and along the
    // searches. A pass over the keys runs to its end unless its visitor can take
    // an early end (BRZ's partition).
    bool stopped() const { return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0; }

    // A minimal function over no keys has an empty range: refused, saying so
    // with the algorithm's name. True when there are keys.
    bool has_keys(const char *algorithm) const
    {
        if (keys.key_count != 0) return true;
        say("The number of keys in %s must be at least 1.\n", algorithm);
        return false;
    }

    // Called after a failed attempt. Keys that repeat make every further attempt
    // fail too, so the build stops at once instead of spending its whole budget;
    // the check runs once per build and costs one pass and 8 bytes per key.
    bool keys_repeat() const
    {
        if (!repeat_checked) {
            repeat_checked = true;
            repeats = find_repeated_key(keys, &repeat) == repeat_search::found;
            if (repeats) say(repeated_key_line, repeat.second, repeat.first);
        }
        return repeats;
    }

    // Several algorithms draw seeds modulo a small number (15, or the graph size),
    // so a tiny key set sees only a handful of distinct hash functions, and some
    // sets fail under every one of them. Once such a build has spent its budget,
    // it gets a second budget with seeds from the whole 32-bit range; builds that
    // succeed within the first budget are untouched. True when the caller should
    // start its budget again.
    static constexpr uint32_t small_set_keys = 4096;
    bool retry_with_wide_seeds() const
    {
        if (wide_seeds || keys.key_count > small_set_keys || keys_repeat()) return false;
        wide_seeds = true;
        say("Retrying with seeds from the whole 32-bit range\n");
        return true;
    }
    uint32_t seed_range(uint32_t range) const { return wide_seeds ? UINT32_MAX : range; }

    // One pass over the first count keys: visit(key, keylen) for each, the key
    // released after it. Stops early, returning false, when visit returns false.
    template <class Visit>
    bool for_each_key(uint32_t count, Visit visit) const
    {
        if (keys_read) *keys_read = true;
        keys.restart(keys.user_data);
        for (uint32_t i = 0; i < count; ++i) {
            char *key = nullptr;
            uint32_t keylen = 0;
            keys.read_key(keys.user_data, &key, &keylen);
            const bool go_on = visit(static_cast<const char *>(key), keylen);
            keys.release_key(keys.user_data, key, keylen);
            if (!go_on) return false;
        }
        return true;
    }
};

// Copies a caller's list of hash kinds, ended by VORN_HASH_COUNT, into the first
// entries of a settings record's list.
template <class Kinds>
void set_hashfuncs(Kinds &kinds, const VORN_HASH *list)
{
    for (size_t i = 0; i < kinds.size() && list[i] != VORN_HASH_COUNT; ++i) kinds[i] = list[i];
}

// ---- Batched evaluation ----

inline void prefetch_read(const void *address) { __builtin_prefetch(address, 0, 3); }

// Keys located this far ahead of their finish keep that many keys' reads in
// flight; their bytes are fetched as far again ahead of their hashing.
inline constexpr uint32_t batch_window = 16;

// out[i] = evaluate(view_at(i), keys[i], lengths[i]) for i below count, each key
// with a view of its own (the shards of a sharded function differ from key to
// key). A unit that splits its evaluator has every key hashed and its reads
// prefetched a window before they are finished; any other unit evaluates one key
// after another. view_at(i) is asked once per key; a view it returns by reference
// is kept by its address, one it makes is kept whole until its key is finished.
template <class Unit, class ViewAt>
VORN_ALWAYS_INLINE void evaluate_batch_each(ViewAt &&view_at, const char *const *keys, const uint32_t *lengths, uint32_t count,
                         uint32_t *out)
{
    using view = typename Unit::view;
    if constexpr (requires { typename Unit::place; }) {
        constexpr bool by_reference = std::is_lvalue_reference_v<decltype(view_at(0u))>;
        std::conditional_t<by_reference, const view *, view> views[batch_window];
        const auto view_in = [&](uint32_t slot) -> const view & {
            if constexpr (by_reference) return *views[slot];
            else return views[slot];
        };
        typename Unit::place ahead[batch_window];
        const auto locate = [&](uint32_t i) VORN_LAMBDA_INLINE {
            if (i + batch_window < count) prefetch_read(keys[i + batch_window]);
            const uint32_t slot = i % batch_window;
            if constexpr (by_reference) views[slot] = &view_at(i);
            else views[slot] = view_at(i);
            ahead[slot] = Unit::locate(view_in(slot), keys[i], lengths[i]);
            Unit::prefetch(view_in(slot), ahead[slot]);
        };
        for (uint32_t i = 0; i < count && i < 2 * batch_window; ++i) prefetch_read(keys[i]);
        for (uint32_t i = 0; i < count && i < batch_window; ++i) locate(i);
        for (uint32_t i = 0; i < count; ++i) {
            out[i] = Unit::finish(view_in(i % batch_window), ahead[i % batch_window]);
            if (i + batch_window < count) locate(i + batch_window);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) out[i] = Unit::evaluate(view_at(i), keys[i], lengths[i]);
    }
}

// The same with one view for every key.
template <class Unit>
VORN_ALWAYS_INLINE void evaluate_batch(const typename Unit::view &v, const char *const *keys,
                                       const uint32_t *lengths, uint32_t count, uint32_t *out)
{
    evaluate_batch_each<Unit>([&](uint32_t) VORN_LAMBDA_INLINE -> const typename Unit::view & { return v; }, keys,
                              lengths, count, out);
}

// ---- Evaluators per hash kind ----
//
// evaluate(view) with the view's hash kinds fixed at compile time: the kind is
// read once per query (or batch) here, and each evaluator below is compiled once
// per kind, so the hash inlines without a branch on the kind. A view whose hashes
// mix kinds, or a unit that names no hash_views, gets the evaluator that asks
// each hash view its kind.
template <class Unit, class View>
concept names_hash_views = requires(View &v) { Unit::hash_views(v); };

template <class Unit, class Evaluate>
VORN_ALWAYS_INLINE auto with_hash_kind(const typename Unit::view &v, Evaluate evaluate) -> decltype(evaluate(v))
{
    using view = typename Unit::view;
    if constexpr (names_hash_views<Unit, view>) {
        const auto all_of_kind = [&](VORN_HASH kind) VORN_LAMBDA_INLINE {
            return std::apply([&](const auto &...h) VORN_LAMBDA_INLINE { return ((h.kind == kind) && ...); },
                              Unit::hash_views(v));
        };
        // The kinds are promised to the compiler rather than written into a copy
        // of the view: a copy of a large view costs more than the branch it saves.
        const auto fixed = [&](auto kind) VORN_LAMBDA_INLINE {
            std::apply([&](const auto &...h) VORN_LAMBDA_INLINE { ((h.kind == kind ? void() : __builtin_unreachable()), ...); },
                       Unit::hash_views(v));
            return evaluate(v);
        };
        if (all_of_kind(VORN_HASH_JENKINS)) return fixed(std::integral_constant<VORN_HASH, VORN_HASH_JENKINS>{});
        if (all_of_kind(VORN_HASH_XXH3)) return fixed(std::integral_constant<VORN_HASH, VORN_HASH_XXH3>{});
    }
    return evaluate(v);
}

// ---- The row of entry points ----

template <class Unit>
struct skeleton {
    using settings = typename Unit::settings;
    using function = typename Unit::function;

    static settings &settings_of(vorn_config *config) { return *static_cast<settings *>(config->algo_data); }
    static const function &function_of(const vorn_mphf *mphf) { return *static_cast<const function *>(mphf->algo_data); }

    static void *config_new()
    {
        if constexpr (requires { Unit::config_new(); })
            return Unit::config_new();
        else
            return new (std::nothrow) settings{};
    }
    static void *config_copy(const void *algo_data)
    {
        return new (std::nothrow) settings(*static_cast<const settings *>(algo_data));
    }
    static void config_destroy(vorn_config *config)
    {
        delete static_cast<settings *>(config->algo_data);
        config->algo_data = nullptr;
    }
    static void config_set_hashfuncs(vorn_config *config, const VORN_HASH *list)
    {
        set_hashfuncs(settings_of(config).hashfuncs, list);
    }

    // An exhausted allocator anywhere inside a build is a failed build (null),
    // said with verbosity; the workspace frees itself on the way out.
    static vorn_mphf *build(vorn_config *config, double c)
    {
        config_private &own = private_of(config);
        std::optional<seeded_draws> seeded;
        if (own.seeded) seeded.emplace(own.seed);
        const build_context context{*config->key_source, config->verbosity,
                                    seeded ? static_cast<seed_source &>(*seeded) : process_seeds(), own.failure,
                                    sizeof own.failure, &own.keys_read, own.stop};
        // A C caller may pass any integer as a kind: one outside the list is
        // refused before anything is drawn or read.
        for (const VORN_HASH kind : settings_of(config).hashfuncs) {
            if (!hash_kind_known(static_cast<uint32_t>(kind))) {
                context.say("Unknown hash function %u\n", static_cast<uint32_t>(kind));
                return nullptr;
            }
        }
        try {
            std::unique_ptr<function> f = Unit::build(context, settings_of(config), c);
            if (context.stopped()) {
                // Stopped on request, even if the last steps finished: not a
                // failure to explain by repeated keys.
                own.keys_read = false;
                context.say("The build was stopped\n");
                return nullptr;
            }
            if (!f) {
                // The build looked for repeated keys already, and its last line
                // says what it found: the front door need not look again.
                if (context.repeat_checked) own.keys_read = false;
                // The repeat is the reason, whatever the algorithm said after it.
                if (context.repeats && context.last_line)
                    std::snprintf(context.last_line, context.last_line_size, repeated_key_line, context.repeat.second,
                                  context.repeat.first);
                return nullptr;
            }
            Unit::derive(*f);
            vorn_mphf *mphf = vorn_mphf_new(config->algo, Unit::size(*f), f.get());
            if (!mphf) throw std::bad_alloc();
            f.release();
            return mphf;
        } catch (const std::bad_alloc &) {
            context.say("Memory allocation failed\n");
            return nullptr;
        }
    }

    // The query paths call evaluators that are always inlined, so that the kind
    // fixed by with_hash_kind reaches the hash.
    static uint32_t search(const vorn_mphf *mphf, const char *key, uint32_t keylen)
    {
        return with_hash_kind<Unit>(Unit::view_of(function_of(mphf)),
                                    [&](const auto &v) VORN_LAMBDA_INLINE { return Unit::evaluate(v, key, keylen); });
    }

    static bool write_body(const vorn_mphf *mphf, FILE *out)
    {
        body_writer body(out, mphf->size);
        return Unit::stored_body(body, function_of(mphf));
    }

    static bool read_body(FILE *in, vorn_mphf *mphf)
    {
        auto f = std::make_unique<function>();
        body_reader body(in, mphf->size);
        if (!Unit::stored_body(body, *f)) return false;
        Unit::derive(*f);
        mphf->algo_data = f.release();
        return true;
    }

    static void destroy_data(void *algo_data) { delete static_cast<function *>(algo_data); }

    static bool written_by_build(vorn_mphf *mphf, FILE *out)
    {
        return Unit::written_by_build(*static_cast<function *>(mphf->algo_data), out);
    }

    static uint32_t block_size(const vorn_mphf *mphf)
    {
        block_sizer sizer;
        Unit::packed_block(sizer, function_of(mphf));
        return static_cast<uint32_t>(sizer.total());
    }

    static void pack_block(const vorn_mphf *mphf, void *block)
    {
        block_writer writer(block);
        Unit::packed_block(writer, function_of(mphf));
    }

    // Evaluation reads the block through the trusting cursor, the check through
    // the bounded one: the same reading of the fields serves both.
    static uint32_t search_block(const void *block, const char *key, uint32_t keylen)
    {
        block_cursor at{static_cast<const char *>(block)};
        return with_hash_kind<Unit>(Unit::view_of_block(at),
                                    [&](const auto &v) VORN_LAMBDA_INLINE { return Unit::evaluate(v, key, keylen); });
    }

    static uint32_t block_range(const void *block)
    {
        block_cursor at{static_cast<const char *>(block)};
        return Unit::range_of(Unit::view_of_block(at));
    }

    static bool check_block(const void *block, size_t length)
    {
        checked_cursor at(static_cast<const char *>(block), length);
        Unit::view_of_block(at);
        return at.whole();
    }

    // The view is taken once for the whole batch.
    static void search_batch(const vorn_mphf *mphf, const char *const *keys, const uint32_t *lengths,
                             uint32_t count, uint32_t *out)
    {
        with_hash_kind<Unit>(Unit::view_of(function_of(mphf)), [&](const auto &v) VORN_LAMBDA_INLINE {
            evaluate_batch<Unit>(v, keys, lengths, count, out);
        });
    }

    static void search_block_batch(const void *block, const char *const *keys, const uint32_t *lengths,
                                   uint32_t count, uint32_t *out)
    {
        block_cursor at{static_cast<const char *>(block)};
        with_hash_kind<Unit>(Unit::view_of_block(at), [&](const auto &v) VORN_LAMBDA_INLINE {
            evaluate_batch<Unit>(v, keys, lengths, count, out);
        });
    }

    static void search_batch_each(const vorn_mphf *const *functions, const char *const *keys,
                                  const uint32_t *lengths, uint32_t count, uint32_t *out)
    {
        evaluate_batch_each<Unit>(
            [&](uint32_t i) -> const typename Unit::view & { return Unit::view_of(function_of(functions[i])); },
            keys, lengths, count, out);
    }

    static void search_block_batch_each(const char *const *blocks, const char *const *keys, const uint32_t *lengths,
                                        uint32_t count, uint32_t *out)
    {
        // Reading a view from its block costs more than a key's hash: the views
        // of the latest blocks are kept, one slot per block address.
        constexpr unsigned slot_bits = 7;
        const char *viewed[1u << slot_bits] = {};
        typename Unit::view views[1u << slot_bits];
        evaluate_batch_each<Unit>(
            [&](uint32_t i) {
                const auto slot = static_cast<uint32_t>(
                    (uint64_t{reinterpret_cast<uintptr_t>(blocks[i])} * 0x9E3779B97F4A7C15u) >> (64 - slot_bits));
                if (viewed[slot] != blocks[i]) {
                    block_cursor at{blocks[i]};
                    views[slot] = Unit::view_of_block(at);
                    viewed[slot] = blocks[i];
                }
                return views[slot]; // a copy: the slot may take another block before this key is finished
            },
            keys, lengths, count, out);
    }
};

template <class Unit>
constexpr algorithm_entry_points entry_points()
{
    using s = skeleton<Unit>;
    algorithm_entry_points row{
        .config_new = s::config_new,
        .config_destroy = s::config_destroy,
        .config_copy = s::config_copy,
        .config_set_hashfuncs = s::config_set_hashfuncs,
        .new_ = s::build,
        .search = s::search,
        .write_body = s::write_body,
        .read_body = s::read_body,
        .destroy_data = s::destroy_data,
        .block_size = s::block_size,
        .pack_block = s::pack_block,
        .search_block = s::search_block,
        .search_batch = s::search_batch,
        .search_block_batch = s::search_block_batch,
        .search_batch_each = s::search_batch_each,
        .search_block_batch_each = s::search_block_batch_each,
        .check_block = s::check_block,
    };
    if constexpr (requires { Unit::config_set_b; }) row.config_set_b = Unit::config_set_b;
    if constexpr (requires { Unit::config_set_keys_per_bin; }) row.config_set_keys_per_bin = Unit::config_set_keys_per_bin;
    if constexpr (requires { Unit::config_set_tmp_dir; }) row.config_set_tmp_dir = Unit::config_set_tmp_dir;
    if constexpr (requires { Unit::config_set_mphf_fd; }) row.config_set_mphf_fd = Unit::config_set_mphf_fd;
    if constexpr (requires { Unit::config_set_memory_availability; })
        row.config_set_memory_availability = Unit::config_set_memory_availability;
    if constexpr (requires { Unit::config_set_threads; }) row.config_set_threads = Unit::config_set_threads;
    if constexpr (requires { Unit::written_by_build; }) row.written_by_build = s::written_by_build;
    if constexpr (requires { Unit::range_of; }) row.block_range = s::block_range;
    return row;
}

} // namespace vorn

#endif
