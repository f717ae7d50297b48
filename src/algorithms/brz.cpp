#include "algorithms/brz.h"

#include "algorithms/bdz_core.h"
#include "common/fastmod.h"
#include "common/printable_key.h"
#include "common/private_file.h"
#include "containers/buffer_manager.h"
#include "records/vorn_structs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>

namespace vorn {

namespace {

constexpr uint32_t partition_attempts = 10;
constexpr uint32_t bucket_attempts = 100;
// A bucket's key count and r each fit a byte.
constexpr uint32_t max_bucket_keys = 255;
constexpr uint32_t max_bucket_r = 255;
constexpr uint32_t seed_range = 0xFFFFFFFF;
constexpr const char *default_tmp_dir = "/var/tmp";
// Open files the build leaves to the rest of the process.
constexpr uint64_t spare_files = 16;
// With several threads, the buckets handed out at once: their keys are held
// besides the budget, so the batch stays small.
constexpr uint32_t buckets_per_thread = 64;

brz_config_data &settings_of(vorn_config *config) { return *static_cast<brz_config_data *>(config->algo_data); }

uint64_t splitmix64(uint64_t z)
{
    z += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Vertices per third for a bucket of s keys: BDZ's sizing, r = 0 for no keys.
uint32_t bucket_r(uint32_t s, double c)
{
    if (s == 0) return 0;
    auto r = static_cast<uint32_t>(std::ceil(s * c / 3.0));
    if (r % 2 == 0) ++r;
    // With r = 1 two keys are both the edge (0, 1, 2), which never peels.
    if (s >= 2 && r < 3) r = 3;
    return r;
}

uint32_t value_bytes(uint32_t r) { return (3 * r + 3) / 4; }

// Remainders by every r a bucket can have, for evaluation.
constexpr std::array<uint64_t, max_bucket_r + 1> r_magic = [] {
    std::array<uint64_t, max_bucket_r + 1> magic{};
    for (uint32_t d = 1; d <= max_bucket_r; ++d) magic[d] = fastmod_magic(d);
    return magic;
}();

// The temporary files of one build: private, and unlinked as soon as they are
// created, so that no other user can read or replace them and nothing of them
// outlives the build, however it ends (a signal, SIGKILL included). Each stays
// open until the merge has read it.
class temp_files {
public:
    explicit temp_files(std::string dir) : dir_(std::move(dir)) {}
    ~temp_files() { remove_all(); }
    temp_files(const temp_files &) = delete;
    temp_files &operator=(const temp_files &) = delete;

    const std::string &dir() const { return dir_; }
    uint32_t count() const { return static_cast<uint32_t>(files_.size()); }

    // The next file, open for writing; null, with errno set, when it cannot be created.
    FILE *create()
    {
        FILE *file = private_temp_file(dir_, "vorn_brz_");
        if (file) files_.push_back(file);
        return file;
    }
    // File j, handed over to a reader that closes it.
    FILE *take(uint32_t j) { return std::exchange(files_[j], nullptr); }
    void remove_all()
    {
        for (FILE *file : files_)
            if (file) std::fclose(file);
        files_.clear();
    }

private:
    std::string dir_;
    std::vector<FILE *> files_;
};

// The block buffer of the partitioning step: key records (u32 length, the key
// bytes) from its front, index entries (bucket << 32 | record offset) from its
// back, in one allocation of the budget.
class key_block {
public:
    explicit key_block(uint32_t budget) : words_(new uint64_t[budget / 8]), capacity_(budget / 8 * 8) {}

    bool empty() const { return entries_ == 0; }
    bool fits(uint32_t keylen) const
    {
        return used_ + 4 + keylen + 8 * (uint64_t{entries_} + 1) <= capacity_;
    }
    void add(uint32_t bucket, const char *key, uint32_t keylen)
    {
        char *at = bytes() + used_;
        store_u32(at, keylen);
        if (keylen) std::memcpy(at + 4, key, keylen);
        words_[capacity_ / 8 - 1 - entries_] = uint64_t{bucket} << 32 | used_;
        used_ += 4 + uint64_t{keylen};
        ++entries_;
    }
    // The records in order of bucket, then of arrival (their offset), to out.
    void write_sorted(FILE *out)
    {
        uint64_t *first = words_.get() + capacity_ / 8 - entries_;
        std::sort(first, first + entries_);
        for (const uint64_t *e = first; e != first + entries_; ++e) {
            const char *record = bytes() + static_cast<uint32_t>(*e);
            write_bytes(out, record, 4 + size_t{load_u32(record)});
        }
        clear();
    }
    void clear()
    {
        used_ = 0;
        entries_ = 0;
    }

private:
    char *bytes() { return reinterpret_cast<char *>(words_.get()); }

    std::unique_ptr<uint64_t[]> words_;
    uint64_t capacity_;
    uint64_t used_ = 0;
    uint32_t entries_ = 0;
};

// A key block handed out by the buffer manager: u32 length, then the key bytes.
const char *key_of(const block_ptr &block) { return block.get() + 4; }
uint32_t length_of(const block_ptr &block) { return load_u32(block.get()); }

// One bucket's keys, waiting to be built.
struct pending_bucket {
    uint32_t index = 0;
    std::vector<block_ptr> keys;
};

// A bucket that never peels almost surely holds one key twice (both copies
// always land in one bucket); its keys are at hand, so finding it is cheap.
void say_repeated_key(const build_context &context, const pending_bucket &bucket)
{
    std::vector<std::string_view> keys;
    for (const block_ptr &key : bucket.keys) keys.emplace_back(key_of(key), length_of(key));
    std::sort(keys.begin(), keys.end());
    const auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice != keys.end()) {
        const std::string key = printable_key(twice->data(), static_cast<uint32_t>(twice->size()));
        context.say("The key %.*s appears twice: no perfect hash function exists for these keys\n",
                    static_cast<int>(key.size()), key.data());
    }
}

// What building the buckets needs besides their keys; shared read-only by the
// threads, each of which writes only its own buckets' bytes of the function.
struct bucket_plan {
    uint64_t base;       // seeds of bucket i derive from base, i and the attempt
    VORN_HASH bkind;
    const std::array<uint32_t, max_bucket_keys + 1> &r_of_size;
    brz_data &f;
};

// One 3-graph and queue for the largest bucket, reused for every bucket.
class bucket_builder {
public:
    bucket_builder() : graph_(max_bucket_keys, 3 * max_bucket_r), queue_(max_bucket_keys) {}

    // False when every attempt left a 2-core.
    bool build(const bucket_plan &plan, const pending_bucket &bucket)
    {
        const auto s = static_cast<uint32_t>(bucket.keys.size());
        if (s == 0) return true;
        const uint32_t r = plan.r_of_size[s];
        brz_data &f = plan.f;
        for (uint32_t a = 0; a < bucket_attempts; ++a) {
            // Seeds depend on the bucket and the attempt only, never on which
            // thread builds the bucket or when.
            const auto seed = static_cast<uint32_t>(splitmix64(plan.base + ((uint64_t{bucket.index} << 8) | a)));
            hash_state_ptr state(hash_state_with_seed(plan.bkind, seed));
            if (!state) throw std::bad_alloc();
            const bool peeled = bdz_map_and_peel(hash_view_of(state.get()), s, r, graph_, queue_.data(), [&](auto visit) {
                for (const block_ptr &key : bucket.keys) visit(key_of(key), length_of(key));
            });
            if (!peeled) continue;
            bdz_assign_values(graph_, queue_.data(), f.g.data() + f.gstart[bucket.index]);
            hash_state_pack(state.get(), f.states.data() + size_t{bucket.index} * f.H);
            f.r[bucket.index] = static_cast<uint8_t>(r);
            return true;
        }
        return false;
    }

private:
    hypergraph3 graph_;
    std::vector<uint32_t> queue_;
};

// Builds a batch of buckets on one thread per builder, the caller's among them.
// Returns the lowest bucket that could not be built, or UINT32_MAX.
uint32_t build_buckets(const bucket_plan &plan, const std::vector<pending_bucket> &batch,
                       std::vector<bucket_builder> &builders)
{
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> lowest_failed{UINT32_MAX};
    std::atomic<bool> out_of_memory{false};
    const auto work = [&](bucket_builder &builder) {
        try {
            for (uint32_t b = next++; b < batch.size(); b = next++) {
                if (builder.build(plan, batch[b])) continue;
                uint32_t seen = lowest_failed.load();
                while (batch[b].index < seen && !lowest_failed.compare_exchange_weak(seen, batch[b].index)) {
                }
            }
        } catch (const std::bad_alloc &) {
            out_of_memory = true;
        }
    };
    const size_t helpers = std::min(builders.size(), batch.size()) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (size_t t = 1; t <= helpers; ++t) threads.emplace_back(work, std::ref(builders[t]));
    } catch (const std::system_error &) {
        // Fewer threads only make the batch slower, never different.
    }
    work(builders[0]);
    for (std::thread &t : threads) t.join();
    if (out_of_memory) throw std::bad_alloc();
    return lowest_failed;
}

struct buffer_manager_deleter {
    void operator()(buffer_manager *bm) const { buffer_manager_destroy(bm); }
};

// One key waiting in the merge: its block, its bucket, its file.
struct merge_item {
    block_ptr key;
    uint32_t bucket;
    uint32_t file;
};

// Orders a max-heap so that its top is the smallest (bucket, file).
bool merge_after(const merge_item &x, const merge_item &y)
{
    return x.bucket != y.bucket ? x.bucket > y.bucket : x.file > y.file;
}


// What partitioning leaves to the rest of the build.
struct partition {
    hash_state_ptr h0;
    std::vector<uint8_t> sizes; // keys of each bucket
    uint32_t longest = 0;       // the longest key
    uint64_t written = 0;       // bytes of records in the files
};

// Partitioning: h0 sends every key to a bucket; the keys go to the files in
// blocks of the budget, each sorted by bucket. A bucket that reaches 256 keys
// starts everything over with a new h0, at most 10 times. False on failure,
// said, with no file left.
bool partition_keys(const build_context &context, VORN_HASH kind, uint32_t m, uint32_t k, uint32_t mb,
                    temp_files &files, partition &p)
{
    key_block block(mb << 20);
    const auto flush = [&] {
        FILE *out = files.create();
        if (!out) {
            context.say("Unable to create a temporary file in %s: %s\n", files.dir().c_str(), std::strerror(errno));
            return false;
        }
        block.write_sorted(out);
        // A record lost on a full disk would be a key missing from its bucket.
        if (std::fflush(out) != 0 || std::ferror(out)) {
            context.say("Unable to write a temporary file in %s: %s\n", files.dir().c_str(), std::strerror(errno));
            return false;
        }
        return true;
    };
    for (uint32_t attempt = 1;; ++attempt) {
        p.h0.reset(hash_state_new(kind, seed_range, context.seeds));
        if (!p.h0) throw std::bad_alloc();
        const hash_view hash0 = hash_view_of(p.h0.get());
        p.sizes.assign(k, 0);
        p.longest = 0;
        p.written = 0;
        bool overfull = false, failed = false;
        context.for_each_key(m, [&](const char *key, uint32_t keylen) {
            // The pass may end early here: what it wrote is thrown away.
            if (context.stopped()) {
                failed = true;
                return false;
            }
            const uint32_t bucket = hash(hash0, key, keylen) % k;
            if (p.sizes[bucket] == max_bucket_keys) {
                context.say("Partitioning failure: bucket %u reached 256 keys - %u iterations remaining\n", bucket,
                            partition_attempts - attempt);
                overfull = true;
                return false;
            }
            ++p.sizes[bucket];
            if (!block.fits(keylen)) {
                if (!block.empty() && !flush()) {
                    failed = true;
                    return false;
                }
                if (!block.fits(keylen)) {
                    context.say("Key of %u bytes does not fit in the memory budget of %u MB\n", keylen, mb);
                    failed = true;
                    return false;
                }
            }
            block.add(bucket, key, keylen);
            p.longest = std::max(p.longest, keylen);
            p.written += 4 + uint64_t{keylen};
            return true;
        });
        if (failed) return false;
        if (!overfull) break;
        // The next attempt starts over with no files and an empty block.
        files.remove_all();
        block.clear();
        if (attempt == partition_attempts) return false;
    }
    return block.empty() || flush();
}

// Sizing: every bucket's place in the function follows from the bucket sizes
// alone, before any bucket is built.
std::unique_ptr<brz_data> lay_out(const std::vector<uint8_t> &sizes, uint32_t m, VORN_HASH bkind,
                                  const std::array<uint32_t, max_bucket_keys + 1> &r_of_size)
{
    auto f = std::make_unique<brz_data>();
    const auto k = static_cast<uint32_t>(sizes.size());
    f->m = m;
    f->k = k;
    f->bkind = bkind;
    f->H = hash_state_packed_size(bkind);
    f->offset.resize(k);
    f->gstart.resize(k);
    uint64_t keys_before = 0, bytes_before = 0;
    for (uint32_t i = 0; i < k; ++i) {
        f->offset[i] = static_cast<uint32_t>(keys_before);
        f->gstart[i] = static_cast<uint32_t>(bytes_before);
        keys_before += sizes[i];
        bytes_before += value_bytes(r_of_size[sizes[i]]);
        if (bytes_before > UINT32_MAX) throw std::bad_alloc();
    }
    f->gsize = static_cast<uint32_t>(bytes_before);
    f->r.assign(k, 0);
    f->states.assign(size_t{f->H} * k, 0);
    f->g.assign(f->gsize, 0xFF);
    return f;
}

// Reading back needs every file's share of the budget to hold the longest
// record, and every file open at once beside the process's other files.
bool files_can_be_merged(const build_context &context, uint32_t mb, uint32_t nfiles, uint32_t longest)
{
    const uint64_t entry_capacity = (mb << 20) / nfiles + 1;
    if (4 + uint64_t{longest} > entry_capacity) {
        context.say("Memory budget of %u MB is too small for %u temporary files\n", mb, nfiles);
        return false;
    }
    rlimit files_limit{};
    if (getrlimit(RLIMIT_NOFILE, &files_limit) == 0 && files_limit.rlim_cur != RLIM_INFINITY &&
        nfiles + spare_files > files_limit.rlim_cur) {
        context.say("Too many temporary files (%u) for the open-file limit\n", nfiles);
        return false;
    }
    return true;
}

// Searching: the files merged in bucket order through the buffer manager, each
// bucket's keys gathered and built (with several threads, a batch of buckets at
// a time). False on failure, said.
bool merge_and_build(const build_context &context, const bucket_plan &plan, temp_files &files,
                     const partition &p, uint32_t threads, uint32_t mb)
{
    const uint32_t nfiles = files.count(), k = plan.f.k;
    // Entries load zero-filled buffers of their whole share: files smaller than
    // the budget get buffers of their size, which reads them just as well.
    const auto merge_budget = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mb} << 20, p.written + nfiles));
    std::unique_ptr<buffer_manager, buffer_manager_deleter> bm(buffer_manager_new(merge_budget, nfiles));
    if (!bm) throw std::bad_alloc();
    for (uint32_t j = 0; j < nfiles; ++j) buffer_manager_open(bm.get(), j, files.take(j));
    const hash_view hash0 = hash_view_of(p.h0.get());
    std::vector<merge_item> heap;
    heap.reserve(nfiles);
    const auto refill = [&](uint32_t j) {
        uint32_t keylen = 0;
        block_ptr key(buffer_manager_read_key(bm.get(), j, &keylen));
        if (!key) return;
        const uint32_t bucket = hash(hash0, key.get() + 4, keylen) % k;
        heap.push_back({std::move(key), bucket, j});
        std::push_heap(heap.begin(), heap.end(), merge_after);
    };
    for (uint32_t j = 0; j < nfiles; ++j) refill(j);

    std::vector<bucket_builder> builders(threads);
    const size_t batch_size = threads == 1 ? 1 : size_t{threads} * buckets_per_thread;
    std::vector<pending_bucket> batch;
    for (uint32_t i = 0; i < k;) {
        batch.clear();
        for (; i < k && batch.size() < batch_size; ++i) {
            pending_bucket &bucket = batch.emplace_back();
            bucket.index = i;
            bucket.keys.reserve(p.sizes[i]);
            while (!heap.empty() && heap.front().bucket == i) {
                std::pop_heap(heap.begin(), heap.end(), merge_after);
                merge_item item = std::move(heap.back());
                heap.pop_back();
                bucket.keys.push_back(std::move(item.key));
                refill(item.file);
            }
            // The files hold exactly the keys written to them, unless something
            // outside the build changed them: then the function would be wrong.
            if (bucket.keys.size() != p.sizes[i]) {
                context.say("Temporary files changed during the build\n");
                return false;
            }
        }
        if (context.stopped()) return false;
        const uint32_t failed = build_buckets(plan, batch, builders);
        if (failed != UINT32_MAX) {
            context.say("Failure in searching step: bucket %u could not be built\n", failed);
            for (const pending_bucket &bucket : batch)
                if (bucket.index == failed) say_repeated_key(context, bucket);
            return false;
        }
    }
    return true;
}

// The whole stored function, header and body, on the build's output stream.
// Only a copy that reached the stream whole lets the next dump there skip.
void write_to_stream(const build_context &context, brz_data &f, FILE *stream)
{
    context.say("Writing the function to the output stream\n");
    const vorn_mphf header{VORN_BRZ, f.m, nullptr, nullptr};
    __vorn_dump(&header, stream);
    body_writer body(stream, f.m);
    brz::stored_body(body, f);
    if (std::fflush(stream) == 0 && !std::ferror(stream)) {
        f.written_to = stream;
        f.written_end = std::ftell(stream);
    }
}

} // namespace

void brz_config_set_b(vorn_config *config, uint32_t b)
{
    settings_of(config).b = whole_value(brz_ranges[VORN_PARAM_B], b);
}

void brz_config_set_tmp_dir(vorn_config *config, const char *tmp_dir)
{
    auto &s = settings_of(config);
    if (tmp_dir)
        s.tmp_dir = tmp_dir;
    else
        s.tmp_dir.reset();
}

void brz_config_set_mphf_fd(vorn_config *config, FILE *mphf_fd) { settings_of(config).mphf_fd = mphf_fd; }

void brz_config_set_memory_availability(vorn_config *config, uint32_t megabytes)
{
    settings_of(config).memory_mb = megabytes;
}

void brz_config_set_threads(vorn_config *config, uint32_t threads)
{
    settings_of(config).threads = whole_value(brz_ranges[VORN_PARAM_THREADS], threads);
}

uint32_t brz_budget_mb(const brz_config_data &s)
{
    return whole_value(brz_ranges[VORN_PARAM_MEMORY], s.memory_mb);
}

std::unique_ptr<brz_data> brz::build(const build_context &context, const settings &s, double c)
{
    if (!context.has_keys("BRZ")) return nullptr;
    const uint32_t m = context.keys.key_count;
    c = setting_value(brz_ranges[VORN_PARAM_C], c);
    const auto k = static_cast<uint32_t>((uint64_t{m} + s.b - 1) / s.b);
    const uint32_t mb = brz_budget_mb(s);
    context.say("Entering partitioning step for mph creation of %u keys in %u buckets\n", m, k);

    temp_files files(s.tmp_dir.value_or(default_tmp_dir));
    if (directory_open_to_all(files.dir()))
        context.say("Warning: every user may replace files in the temporary directory %s (no sticky bit)\n",
                    files.dir().c_str());
    partition p;
    if (!partition_keys(context, s.hashfuncs[0], m, k, mb, files, p)) return nullptr;
    context.say("Partitioning step wrote %u temporary files\n", files.count());

    std::array<uint32_t, max_bucket_keys + 1> r_of_size{};
    for (uint32_t size = 0; size <= max_bucket_keys; ++size) r_of_size[size] = bucket_r(size, c);
    std::unique_ptr<brz_data> f = lay_out(p.sizes, m, s.hashfuncs[1], r_of_size);
    // Bucket seeds derive from one base, drawn once, so that no bucket's seeds
    // depend on when or where it is built.
    const uint64_t high = context.seeds.draw();
    const uint64_t base = high << 32 | context.seeds.draw();

    if (!files_can_be_merged(context, mb, files.count(), p.longest)) return nullptr;
    context.say("Entering searching step for mph creation of %u keys in %u buckets\n", m, k);
    const bucket_plan plan{base, static_cast<VORN_HASH>(f->bkind), r_of_size, *f};
    if (!merge_and_build(context, plan, files, p, std::min(s.threads, k), mb)) return nullptr;
    files.remove_all();
    f->h0 = std::move(p.h0);

    if (s.mphf_fd) write_to_stream(context, *f, s.mphf_fd);
    context.say("Successfully generated minimal perfect hash function\n");
    return f;
}

bool brz::written_by_build(function &f, FILE *out)
{
    const bool written = f.written_to != nullptr && f.written_to == out && std::ftell(out) == f.written_end;
    f.written_to = nullptr;
    return written;
}

bool brz::fields_fit(const function &f, uint32_t size)
{
    return f.m == size && f.m != 0 && f.k != 0 && f.k <= f.m && hash_kind_known(f.bkind) && f.H != 0 &&
           f.H == hash_state_packed_size(static_cast<VORN_HASH>(f.bkind)) &&
           uint64_t{f.gsize} <= uint64_t{f.k} * value_bytes(max_bucket_r);
}

namespace {

// Bucket i's values lie right after bucket i - 1's, and offset[i] counts the keys
// before it: the vertices the values before it choose, m in all. Then every
// evaluation reads inside g and answers at most m. The arrays at any alignment.
bool buckets_in_order(const unsigned char *offset, const unsigned char *gstart, const uint8_t *r, const uint8_t *g,
                      uint32_t k, uint32_t gsize, uint32_t m)
{
    uint64_t keys_before = 0, bytes_before = 0;
    for (uint32_t i = 0; i < k; ++i) {
        if (load_u32(offset + 4 * size_t{i}) != keys_before || load_u32(gstart + 4 * size_t{i}) != bytes_before)
            return false;
        const uint8_t *values = g + bytes_before;
        bytes_before += value_bytes(r[i]);
        if (bytes_before > gsize) return false;
        const uint32_t chosen = r[i] ? bdz_chosen_between(values, 0, 3 * r[i]) : 0;
        if ((r[i] == 0) != (chosen == 0) || chosen > max_bucket_keys) return false;
        keys_before += chosen;
    }
    return keys_before == m && bytes_before == gsize;
}

} // namespace

bool brz::buckets_hold(const function &f)
{
    return buckets_in_order(reinterpret_cast<const unsigned char *>(f.offset.data()),
                            reinterpret_cast<const unsigned char *>(f.gstart.data()), f.r.data(), f.g.data(), f.k,
                            f.gsize, f.m);
}

void brz::derive(function &f)
{
    f.view = {hash_view_of(f.h0.get()),
              f.k,
              fastmod_magic(f.k),
              static_cast<VORN_HASH>(f.bkind),
              f.H,
              reinterpret_cast<const unsigned char *>(f.offset.data()),
              reinterpret_cast<const unsigned char *>(f.gstart.data()),
              f.states.data(),
              f.r.data(),
              f.g.data(),
              f.m};
}

template <class Cursor>
brz_view brz::view_of_block(Cursor &at)
{
    brz_view v{};
    v.h0 = at.hash();
    const uint32_t m = at.u32();
    v.m = m;
    v.k = at.u32();
    const uint32_t bkind = at.u32();
    v.H = at.u32();
    const uint32_t gsize = at.u32();
    // The fixed fields as a build makes them (the block has no size of its own:
    // m is it); the arrays' lengths follow from them.
    at.check([&] {
        return m != 0 && v.k != 0 && v.k <= m && hash_kind_known(bkind) && v.H != 0 &&
               v.H == hash_state_packed_size(static_cast<VORN_HASH>(bkind)) &&
               uint64_t{gsize} <= uint64_t{v.k} * value_bytes(max_bucket_r);
    });
    v.bkind = static_cast<VORN_HASH>(bkind);
    static fastmod_memo k_magic;
    v.k_magic = at.magic(v.k, k_magic);
    v.offset = at.bytes(4 * size_t{v.k});
    v.gstart = at.bytes(4 * size_t{v.k});
    v.states = at.bytes(size_t{v.H} * v.k);
    v.r = at.bytes(v.k);
    v.g = at.bytes(gsize);
    // As the loader requires of a stored body: no key reads beyond g, and none
    // gets an index above m.
    at.check([&] { return buckets_in_order(v.offset, v.gstart, v.r, v.g, v.k, gsize, m); });
    return v;
}

VORN_ALWAYS_INLINE brz::place brz::locate(const view &v, const char *key, uint32_t keylen)
{
    return {key, keylen, fastmod(hash(v.h0, key, keylen), v.k_magic, v.k)};
}

VORN_ALWAYS_INLINE void brz::prefetch(const view &v, const place &p)
{
    const size_t i = p.bucket;
    prefetch_read(v.offset + 4 * i);
    prefetch_read(v.gstart + 4 * i);
    prefetch_read(v.states + i * v.H);
    prefetch_read(v.r + i);
}

VORN_ALWAYS_INLINE uint32_t brz::evaluate(const view &v, const char *key, uint32_t keylen)
{
    return finish(v, locate(v, key, keylen));
}

VORN_ALWAYS_INLINE uint32_t brz::finish(const view &v, const place &p)
{
    const char *key = p.key;
    const uint32_t keylen = p.keylen, i = p.bucket;
    const uint32_t offset = load_u32(v.offset + 4 * size_t{i});
    const uint32_t r = v.r[i];
    // Only keys outside the set reach an empty bucket.
    if (r == 0) return offset;
    uint32_t w[3], u[3];
    // The bucket's state is evaluated where it lies, packed.
    hash_vector_packed(v.states + size_t{i} * v.H, v.bkind, key, keylen, w);
    bdz_vertices(w, r, r_magic[r], u);
    const uint8_t *g = v.g + load_u32(v.gstart + 4 * size_t{i});
    const unsigned j = (get_2bit(g, u[0]) + get_2bit(g, u[1]) + get_2bit(g, u[2])) % 3;
    return offset + bdz_chosen_between(g, 0, u[j]);
}

const algorithm_entry_points brz_entry_points = entry_points<brz>();

} // namespace vorn
