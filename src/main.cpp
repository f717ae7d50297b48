// hashgen: builds a perfect hash function from a file of keys, one per line, and
// writes it to a file (-g); or loads such a file and checks every key against it.
#include "vorn.h"

#include "common/private_file.h"
#include "hashgen_sharded.h"
#include "program_support.h"
#include "key_check.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <getopt.h>
#include <string>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *version = VORN_VERSION_STRING;
using vorn_tools::all_keys;
constexpr uint32_t time_seed = UINT32_MAX;

void usage(const char *prg)
{
    std::fprintf(stderr,
                 "usage: %s [-v] [-h] [-V] [-k nkeys] [-f hash_function] [-g [-c algorithm_dependent_value][-s seed] ] "
                 "[-a algorithm] [-M memory_in_MB] [-b algorithm_dependent_value] [-t keys_per_bin] [-d tmp_dir] "
                 "[-m file.mph]  keysfile\n",
                 prg);
}

void usage_long(const char *prg)
{
    std::fprintf(stderr,
                 "usage: %s [-v] [-h] [-V] [-k nkeys] [-f hash_function] [-g [-c algorithm_dependent_value][-s seed] ] "
                 "[-a algorithm] [-M memory_in_MB] [-b algorithm_dependent_value] [-t keys_per_bin] [-d tmp_dir] "
                 "[-m file.mph] keysfile\n",
                 prg);
    std::fprintf(stderr, "Minimum perfect hashing tool\n\n");
    std::fprintf(stderr, "  -h\t print this help message\n");
    std::fprintf(stderr, "  -c\t c value determines:\n");
    std::fprintf(stderr, "    \t  * the number of vertices in the graph for the algorithms BMZ and CHM\n");
    std::fprintf(stderr, "    \t  * the number of bits per key required in the FCH algorithm\n");
    std::fprintf(stderr, "    \t  * the load factor in the CHD_PH algorithm\n");
    std::fprintf(stderr, "  -a\t algorithm - valid values are\n");
    for (const char *name : vorn_names) std::fprintf(stderr, "    \t  * %s\n", name);
    std::fprintf(stderr, "  -f\t hash function (may be used multiple times) - valid values are\n");
    for (const char *name : vorn_hash_names) std::fprintf(stderr, "    \t  * %s\n", name);
    std::fprintf(stderr, "  -V\t print version number and exit\n");
    std::fprintf(stderr, "  -v\t increase verbosity (may be used multiple times)\n");
    std::fprintf(stderr, "  -k\t number of keys\n");
    std::fprintf(stderr, "  -g\t generation mode\n");
    std::fprintf(stderr, "  -s\t random seed\n");
    std::fprintf(stderr, "  -m\t minimum perfect hash function file \n");
    std::fprintf(stderr, "  -M\t main memory availability (in MB) used in BRZ algorithm \n");
    std::fprintf(stderr, "  -d\t temporary directory used in BRZ algorithm \n");
    std::fprintf(stderr, "  -b\t the meaning of this parameter depends on the algorithm selected in the -a option:\n");
    std::fprintf(stderr, "    \t  * For BRZ it is used to make the maximal number of keys in a bucket lower than 256.\n");
    std::fprintf(stderr, "    \t    In this case its value should be an integer in the range [64,175]. Default is 128.\n\n");
    std::fprintf(stderr, "    \t  * For BDZ it is used to determine the size of some precomputed rank\n");
    std::fprintf(stderr, "    \t    information and its value should be an integer in the range [3,10]. Default\n");
    std::fprintf(stderr, "    \t    is 7. The larger is this value, the more compact are the resulting functions\n");
    std::fprintf(stderr, "    \t    and the slower are them at evaluation time.\n\n");
    std::fprintf(stderr, "    \t  * For CHD and CHD_PH it is used to set the average number of keys per bucket\n");
    std::fprintf(stderr, "    \t    and its value should be an integer in the range [1,14]. Default is 4. The\n");
    std::fprintf(stderr, "    \t    larger is this value, the slower is the construction of the functions.\n");
    std::fprintf(stderr, "    \t    This parameter has no effect for other algorithms.\n\n");
    std::fprintf(stderr, "  -t\t set the number of keys per bin for a t-perfect hashing function. A t-perfect\n");
    std::fprintf(stderr, "    \t hash function allows at most t collisions in a given bin. This parameter applies\n");
    std::fprintf(stderr, "    \t only to the CHD and CHD_PH algorithms. Its value should be an integer in the\n");
    std::fprintf(stderr, "    \t range [1,127]. Defaul is 1\n");
    std::fprintf(stderr, "  keysfile\t line separated file with keys\n");
}

// An unsigned decimal kept in 32 bits; false when characters follow the number.
bool parse_u32(const char *text, uint32_t *value)
{
    char *end = nullptr;
    *value = static_cast<uint32_t>(std::strtoul(text, &end, 10));
    return *end == '\0';
}

struct settings {
    uint32_t verbosity = 0;
    bool generate = false;
    bool packed = false; // --packed: generation writes the packed block
    std::string mphf_file;
    bool mphf_file_given = false;
    uint32_t nkeys = all_keys;
    uint32_t seed = time_seed;
    VORN_ALGO algo = VORN_CHM;
    std::vector<VORN_HASH> hashes; // ended by VORN_HASH_COUNT when handed over
    double c = 0.0;
    bool c_given = false;
    const char *tmp_dir = nullptr;
    uint32_t memory_availability = 0;
    uint32_t b = 0;
    uint32_t keys_per_bin = 1;
    bool keys_per_bin_given = false;
    uint32_t threads = 1;
    std::string keys_file;
    hashgen::shard_settings sharding;
};

// The packed block alone, as vorn_packed_map and vorn::mapped_function open it.
bool write_packed(const vorn_mphf *mphf, FILE *out)
{
    std::vector<char> block(vorn_packed_size(mphf));
    vorn_pack(mphf, block.data());
    return std::fwrite(block.data(), 1, block.size(), out) == block.size();
}

// ---- What the algorithms make of the options ----
//
// The library replaces values outside an algorithm's range by a default without
// a word; these rules say what it uses, so that hashgen can tell the user.

bool is_chd(VORN_ALGO algo) { return algo == VORN_CHD || algo == VORN_CHD_PH; }

struct integer_range {
    VORN_ALGO algo;
    char option;
    uint32_t low, high, fallback;
};

constexpr integer_range integer_ranges[] = {
    {VORN_BDZ, 'b', 3, 10, 7},      {VORN_CHD, 'b', 1, 14, 4}, {VORN_CHD_PH, 'b', 1, 14, 4},
    {VORN_BRZ, 'b', 64, 175, 128},  {VORN_CHD, 't', 1, 127, 1}, {VORN_CHD_PH, 't', 1, 127, 1},
};

const integer_range *range_of(VORN_ALGO algo, char option)
{
    for (const integer_range &r : integer_ranges)
        if (r.algo == algo && r.option == option) return &r;
    return nullptr;
}

uint32_t used_integer(VORN_ALGO algo, char option, uint32_t value)
{
    const integer_range *r = range_of(algo, option);
    if (!r || (value >= r->low && value <= r->high)) return value;
    return r->fallback;
}

// The c an algorithm builds with for a given c; hashgen's own rule for BMZ first.
double used_c(VORN_ALGO algo, double c)
{
    const bool unset = !(c > 0.0); // 0, negative or not a number
    switch (algo) {
    case VORN_CHM: return unset ? 2.09 : c;
    case VORN_BMZ: return unset || c >= 2.0 ? 1.15 : c;
    case VORN_BMZ8: return c == 0.0 ? 1.15 : c;
    case VORN_BDZ:
    case VORN_BDZ_PH: return unset ? 1.23 : c;
    case VORN_BRZ: return unset ? 1.23 : c > 3.0 ? 3.0 : c;
    case VORN_FCH: return unset ? 4.0 : c;
    case VORN_CHD:
    case VORN_CHD_PH: {
        double load = algo == VORN_CHD && unset ? 0.99 : c;
        if (!(load >= 0.5)) load = 0.5;
        return load > 0.99 ? 0.99 : load;
    }
    default: return c;
    }
}

// Says once, on standard error, every option value that the build will not use
// as given, and warns of settings that search for a very long time.
void report_options(const settings &s)
{
    const char *name = vorn_names[s.algo];
    if (s.c_given) {
        const double used = used_c(s.algo, s.c);
        if (!(used == s.c))
            std::fprintf(stderr, "hashgen: %s builds with c = %g instead of %g\n", name, used, s.c);
    }
    if (s.b != 0) {
        const integer_range *r = range_of(s.algo, 'b');
        if (r && used_integer(s.algo, 'b', s.b) != s.b)
            std::fprintf(stderr, "hashgen: %s builds with b = %u instead of %u (accepted: %u..%u)\n", name, r->fallback,
                         s.b, r->low, r->high);
    }
    if (s.keys_per_bin_given) {
        const integer_range *r = range_of(s.algo, 't');
        if (r && used_integer(s.algo, 't', s.keys_per_bin) != s.keys_per_bin)
            std::fprintf(stderr, "hashgen: %s builds with t = %u instead of %u (accepted: %u..%u)\n", name,
                         r->fallback, s.keys_per_bin, r->low, r->high);
    }
    if (s.algo == VORN_BRZ && s.memory_availability > 4095)
        std::fprintf(stderr, "hashgen: BRZ builds with -M 4095 instead of %u (accepted: 1..4095)\n",
                     s.memory_availability);
    // With nearly every bin taken, buckets of more than 5 keys rarely find free
    // bins for all their keys: the search runs for many minutes on large sets and
    // then fails, where b = 5 builds in about a second.
    if (is_chd(s.algo) && used_c(s.algo, s.c) >= 0.95 && used_integer(s.algo, 'b', s.b ? s.b : 4) > 5 &&
        used_integer(s.algo, 't', s.keys_per_bin) == 1)
        std::fprintf(stderr,
                     "hashgen: warning: %s with load factor %g and b = %u may search for a very long time and fail "
                     "on large key sets; b = 5 or less, or a lower -c, builds quickly\n",
                     name, used_c(s.algo, s.c), used_integer(s.algo, 'b', s.b));
}

// ---- Progress ----

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A key source that passes every call on and, once a build has run for a
// second, reports on standard error a few times a second how far it got.
class progress_source {
public:
    explicit progress_source(vorn_io_adapter *inner) : inner_(inner)
    {
        adapter_ = {this, inner->key_count, read, release, restart};
    }
    vorn_io_adapter *adapter() { return &adapter_; }

private:
    static int read(void *data, char **key, uint32_t *keylen)
    {
        auto *self = static_cast<progress_source *>(data);
        const int got = self->inner_->read_key(self->inner_->user_data, key, keylen);
        if ((++self->read_ & 0xFFFF) == 0) self->report();
        return got;
    }
    static void release(void *data, char *key, uint32_t keylen)
    {
        auto *self = static_cast<progress_source *>(data);
        self->inner_->release_key(self->inner_->user_data, key, keylen);
    }
    static void restart(void *data)
    {
        auto *self = static_cast<progress_source *>(data);
        ++self->pass_;
        self->read_ = 0;
        self->inner_->restart(self->inner_->user_data);
        self->report();
    }
    void report()
    {
        const double elapsed = seconds_since(start_);
        if (elapsed < 1.0 || elapsed - last_ < 0.25) return;
        last_ = elapsed;
        std::fprintf(stderr, "Progress: pass %u over the keys, %u of %u keys read, %.1f s\n", pass_, read_,
                     adapter_.key_count, elapsed);
    }

    vorn_io_adapter *inner_;
    vorn_io_adapter adapter_{};
    clock_type::time_point start_ = clock_type::now();
    double last_ = 0.0;
    uint32_t pass_ = 0;
    uint32_t read_ = 0;
};

// ---- Output ----

// The file being written: a temporary file beside the target, renamed over it
// only once the function is complete on disk. A failed or interrupted build
// leaves the old file as it was and no temporary file behind.
char interrupted_temporary[4096]; // for the signal handler, which may not allocate

extern "C" void remove_temporary_and_die(int signal_number)
{
    if (interrupted_temporary[0]) unlink(interrupted_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

class output_file {
public:
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    explicit output_file(std::string target) : target_(std::move(target)) {}
    ~output_file() { discard(); }

    // Creates the temporary file; false, with errno set, when the target's
    // directory does not take it or the target could not be replaced. Called
    // before the build, so that a long build never ends in an unwritable place.
    bool open()
    {
        // A symlink stays: the file it points to gets the function, and the
        // temporary file goes beside that file, so that renaming stays in one
        // directory.
        final_ = link_target(target_);
        struct stat st;
        const bool exists = stat(final_.c_str(), &st) == 0;
        if (exists) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            if (access(final_.c_str(), W_OK) != 0) return false;
            if (!S_ISREG(st.st_mode)) {
                // A device or a pipe (/dev/null, a fifo) is written to as it is:
                // renaming a file over it would replace the device itself.
                stream_ = std::fopen(final_.c_str(), "wb");
                return stream_ != nullptr;
            }
        }
        const size_t slash = final_.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
        const std::string name = (slash == std::string::npos ? final_ : final_.substr(slash + 1)) + ".tmp.";
        if (vorn::directory_open_to_all(dir))
            std::fprintf(stderr, "hashgen: warning: every user may replace files in %s (no sticky bit)\n",
                         dir.c_str());
        // Private until it is complete; then it takes the mode the old file had
        // (a function kept to its owner stays so), or a new file's.
        const int fd = vorn::create_private_file(dir, name.c_str(), &temporary_);
        if (fd < 0) {
            temporary_.clear();
            return false;
        }
        const mode_t mask = umask(0);
        umask(mask);
        final_mode_ = exists ? st.st_mode & 0777 : 0666 & ~mask; // never set-id bits of another owner's file
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            const int saved = errno;
            close(fd);
            discard();
            errno = saved;
            return false;
        }
        if (temporary_.size() < sizeof interrupted_temporary) {
            std::memcpy(interrupted_temporary, temporary_.c_str(), temporary_.size() + 1);
            for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, remove_temporary_and_die);
        }
        return true;
    }

    FILE *stream() const { return stream_; }

    // Closes the temporary file and moves it over the target; false, with errno
    // set, if either fails (the target then stays as it was).
    bool commit()
    {
        const bool moded = temporary_.empty() || fchmod(fileno(stream_), final_mode_) == 0;
        const bool closed = std::fclose(stream_) == 0 && moded;
        stream_ = nullptr;
        if (closed && temporary_.empty()) return true; // written in place
        if (!closed || std::rename(temporary_.c_str(), final_.c_str()) != 0) {
            const int saved = errno;
            discard();
            errno = saved;
            return false;
        }
        temporary_.clear();
        interrupted_temporary[0] = '\0';
        return true;
    }

private:
    void discard()
    {
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
        if (!temporary_.empty()) unlink(temporary_.c_str());
        temporary_.clear();
        interrupted_temporary[0] = '\0';
    }

    // The file a name stands for: links followed to where they point, even
    // where nothing is yet (a dangling link gets its file).
    static std::string link_target(std::string path)
    {
        for (int hops = 0; hops < 40; ++hops) {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
            std::vector<char> to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
            const ssize_t got = readlink(path.c_str(), to.data(), to.size());
            if (got <= 0 || static_cast<size_t>(got) >= to.size()) break;
            std::string next(to.data(), static_cast<size_t>(got));
            const size_t slash = path.rfind('/');
            if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
            path = next;
        }
        return path;
    }

    std::string target_;
    std::string final_; // target_ with its links followed: what the function replaces
    std::string temporary_;
    mode_t final_mode_ = 0600;
    FILE *stream_ = nullptr;
};

int generate(const settings &s, const vorn_tools::key_file &keys)
{
    output_file output(s.mphf_file);
    if (!output.open()) {
        std::fprintf(stderr, "Unable to open output file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
        return 255;
    }
    report_options(s);
    if (keys.has_crlf_line_ends())
        std::fprintf(stderr, "hashgen: warning: %s has CRLF line ends; the carriage return is part of every key\n",
                     s.keys_file.c_str());

    const clock_type::time_point start = clock_type::now();
    progress_source progress(keys.source());
    vorn_config *config = vorn_config_new(s.verbosity ? progress.adapter() : keys.source());
    vorn_config_set_algo(config, s.algo);
    std::vector<VORN_HASH> hashes = s.hashes;
    hashes.push_back(VORN_HASH_COUNT);
    if (s.hashes.size() > 0) vorn_config_set_hashfuncs(config, hashes.data());
    vorn_config_set_verbosity(config, s.verbosity);
    vorn_config_set_tmp_dir(config, s.tmp_dir);
    // A packed file holds the block alone: no stored function goes to it while building.
    vorn_config_set_mphf_fd(config, s.packed ? nullptr : output.stream());
    vorn_config_set_memory_availability(config, s.memory_availability);
    vorn_config_set_b(config, s.b);
    vorn_config_set_keys_per_bin(config, s.keys_per_bin);
    vorn_config_set_threads(config, s.threads);
    double c = s.c;
    if (s.algo == VORN_BMZ && c >= 2.0) c = 1.15;
    if (c != 0.0) vorn_config_set_graphsize(config, c);
    if (s.sharding.shards) {
        hashgen::shard_settings sharding = s.sharding;
        sharding.memory_mb = s.memory_availability;
        sharding.tmp_dir = s.tmp_dir;
        const int status =
            hashgen::generate_sharded(config, sharding, s.threads, s.packed, s.verbosity, output.stream(), keys);
        vorn_config_destroy(config);
        if (status > 0) return status;
        if (status < 0 || !output.commit()) {
            std::fprintf(stderr, "Unable to write output file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
            return 255;
        }
        return 0;
    }
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);

    if (!mphf) {
        std::fprintf(stderr, "Unable to create minimum perfect hashing function\n");
        // BRZ's keys may not fit in memory: the search for a repeat (8 bytes a
        // key) is left out beyond a few tens of millions of them.
        if (s.algo != VORN_BRZ || keys.source()->key_count <= (1u << 26)) keys.report_repeated_key();
        return 255;
    }
    // A function that did not reach the disk whole must not look like success.
    const bool written = (s.packed ? write_packed(mphf, output.stream()) : vorn_dump(mphf, output.stream()) == 1) &&
                         std::fflush(output.stream()) == 0;
    const long bytes = written ? std::ftell(output.stream()) : 0;
    const uint32_t size = vorn_size(mphf);
    vorn_destroy(mphf);
    if (!written || !output.commit()) {
        std::fprintf(stderr, "Unable to write output file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
        return 255;
    }
    if (s.verbosity) {
        const uint32_t m = keys.source()->key_count;
        std::fprintf(stderr, "Generated %s hash function with %s: %u keys, range %u, %.3f bits per key, %.2f s\n",
                     size == m ? "minimal perfect" : "perfect", vorn_names[s.algo], m, size,
                     m ? 8.0 * static_cast<double>(bytes) / m : 0.0, seconds_since(start));
    }
    return 0;
}

int query(const settings &s, const vorn_tools::key_file &keys)
{
    const vorn_tools::function_kind kind = vorn_tools::kind_of_function_file(s.mphf_file);
    if (kind != vorn_tools::function_kind::single)
        return vorn_tools::check_sharded_file(s.mphf_file, kind, keys.source(), {s.keys_per_bin, s.verbosity, true});
    FILE *mphf_fd = std::fopen(s.mphf_file.c_str(), "rb");
    if (!mphf_fd) {
        std::fprintf(stderr, "Unable to open input file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
        return 255;
    }
    vorn_mphf *mphf = vorn_load(mphf_fd);
    std::fclose(mphf_fd);
    if (!mphf) {
        std::fprintf(stderr, "Unable to parser input file %s\n", s.mphf_file.c_str());
        return 255;
    }
    const int status = vorn_tools::check_every_key(
        keys.source(), vorn_size(mphf), s.mphf_file, {s.keys_per_bin, s.verbosity, true},
        [&](const char *key, uint32_t keylen) { return vorn_search(mphf, key, keylen); });
    vorn_destroy(mphf);
    return status;
}

// Joins shard parts into the function file given with -m.
int assemble(const settings &s, char *const *parts, int count)
{
    if (!s.mphf_file_given || count < 1) {
        std::fprintf(stderr, "--assemble joins part files into the function file given with -m\n");
        return 1;
    }
    output_file output(s.mphf_file);
    if (!output.open()) {
        std::fprintf(stderr, "Unable to open output file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
        return 255;
    }
    const int status = hashgen::assemble_parts(parts, count, s.packed, s.verbosity, output.stream());
    if (status > 0) return status;
    if (status < 0 || !output.commit()) {
        std::fprintf(stderr, "Unable to write output file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
        return 255;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    settings s;
    // Long options beside the short ones: --packed writes the packed block,
    // --threads sets the threads that build BRZ's buckets.
    enum { packed_option = 256, threads_option };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"packed", no_argument, nullptr, packed_option},
        {"threads", required_argument, nullptr, threads_option},
        HASHGEN_SHARDING_LONG_OPTIONS,
        {nullptr, 0, nullptr, 0},
    };
    int ch;
    while ((ch = getopt_long(argc, argv, "hVvgc:k:a:M:b:t:f:m:d:s:", long_options, nullptr)) != -1) {
        if (hashgen::is_sharding_option(ch)) {
            if (!hashgen::parse_sharding_option(ch, optarg, &s.sharding)) return 1;
            continue;
        }
        switch (ch) {
        case packed_option: s.packed = true; break;
        case threads_option:
            if (!parse_u32(optarg, &s.threads)) {
                std::fprintf(stderr, "Invalid number of threads %s\n", optarg);
                return 1;
            }
            break;
        case 'h': usage_long(argv[0]); return 0;
        case 'V': std::printf("%s\n", version); return 0;
        case 'v': ++s.verbosity; break;
        case 'g': s.generate = true; break;
        case 'c': {
            char *end = nullptr;
            s.c = std::strtod(optarg, &end);
            if (*end != '\0') {
                std::fprintf(stderr, "Invalid c value %s\n", optarg);
                return 1;
            }
            s.c_given = true;
            break;
        }
        case 'k':
            if (!parse_u32(optarg, &s.nkeys)) {
                std::fprintf(stderr, "Invalid number of keys %s\n", optarg);
                return 1;
            }
            break;
        case 'a': {
            bool found = false;
            for (uint32_t i = 0; i < VORN_COUNT && !found; ++i) {
                if (std::strcmp(optarg, vorn_names[i]) == 0) {
                    s.algo = static_cast<VORN_ALGO>(i);
                    found = true;
                }
            }
            if (!found) {
                std::fprintf(stderr, "Invalid mph algorithm: %s. It is not available in version %s\n", optarg, version);
                return 255;
            }
            break;
        }
        case 'M':
            if (!parse_u32(optarg, &s.memory_availability)) {
                std::fprintf(stderr, "Invalid memory availability %s\n", optarg);
                return 1;
            }
            break;
        case 'b':
            if (!parse_u32(optarg, &s.b)) {
                std::fprintf(stderr, "Parameter b was not found: %s\n", optarg);
                return 1;
            }
            break;
        case 't':
            if (!parse_u32(optarg, &s.keys_per_bin)) {
                std::fprintf(stderr, "Parameter t was not found: %s\n", optarg);
                return 1;
            }
            s.keys_per_bin_given = true;
            break;
        case 'f': {
            bool found = false;
            for (uint32_t i = 0; i < VORN_HASH_COUNT && !found; ++i) {
                if (std::strcmp(optarg, vorn_hash_names[i]) == 0) {
                    s.hashes.push_back(static_cast<VORN_HASH>(i));
                    found = true;
                }
            }
            if (!found) {
                std::fprintf(stderr, "Invalid hash function: %s\n", optarg);
                return 255;
            }
            break;
        }
        case 'm':
            s.mphf_file = optarg;
            s.mphf_file_given = true;
            break;
        case 'd': s.tmp_dir = optarg; break;
        case 's':
            if (!parse_u32(optarg, &s.seed)) {
                std::fprintf(stderr, "Invalid seed %s\n", optarg);
                return 1;
            }
            break;
        default: usage(argv[0]); return 1;
        }
    }
    if (!hashgen::sharding_options_agree(s.sharding, s.generate, s.packed)) return 1;
    if (s.sharding.assemble) return assemble(s, argv + optind, argc - optind);
    if (argc - optind != 1) {
        usage(argv[0]);
        return 1;
    }
    s.keys_file = argv[optind];

    if (s.seed == time_seed) s.seed = static_cast<uint32_t>(std::time(nullptr));
    std::srand(s.seed);
    if (!s.mphf_file_given) {
        if (vorn_tools::has_no_file_name(s.keys_file)) {
            std::fputs(vorn_tools::name_the_function_file, stderr);
            return 1;
        }
        s.mphf_file = s.keys_file + ".mph";
    }
    if (s.generate && vorn_tools::same_file(s.mphf_file, s.keys_file)) {
        std::fprintf(stderr, "The function file %s is the key file; give another name with -m\n", s.mphf_file.c_str());
        return 1;
    }

    vorn_tools::key_file keys;
    if (!keys.open(s.keys_file, s.nkeys)) return 255;
    return s.generate ? generate(s, keys) : query(s, keys);
}
