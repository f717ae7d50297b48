// hashgen: builds a perfect hash function from a file of keys, one per line, and
// writes it to a file (-g); or loads such a file and checks every key against it.
#include "vorn.h"

#include "common/private_file.h"
#include "hashgen_sharded.h"
#include "program_support.h"
#include "checked_function.h"
#include "key_check.h"

#include <cerrno>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <getopt.h>
#include <mutex>
#include <string>
#include <thread>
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

// Each setting an algorithm may read, with hashgen's option for it and what it means.
struct setting_option {
    VORN_PARAM param;
    const char *option;
    const char *meaning;
};
constexpr setting_option setting_options[] = {
    {VORN_PARAM_C, "-c", "vertices per key (bits per key for FCH, load factor of the bins for CHD and CHD_PH)"},
    {VORN_PARAM_B, "-b", "rank sampling exponent for BDZ (larger: smaller, slower), average keys per bucket for "
                         "BRZ, CHD and CHD_PH (larger: slower to build)"},
    {VORN_PARAM_KEYS_PER_BIN, "-t", "keys per bin: a t-perfect function lets at most t keys share an index"},
    {VORN_PARAM_MEMORY, "-M", "main memory for key buffers, in MB"},
    {VORN_PARAM_THREADS, "--threads", "threads that build buckets (the function is the same for any number)"},
    {VORN_PARAM_TMP_DIR, "-d", "directory for temporary files (default /var/tmp)"},
};

// A bound as the user types it: whole numbers without a fraction, reals short.
std::string bound_text(double value, bool integer)
{
    if (value == HUGE_VAL) return "any";
    char text[32];
    std::snprintf(text, sizeof text, integer ? "%.0f" : "%g", value);
    return text;
}

// What hashgen says of one algorithm in its help: what its functions are, and
// each setting it reads with its range and default, all from the library.
void describe_algorithm(int algo)
{
    vorn_algo_facts facts{};
    vorn_algo_facts_of(algo, &facts);
    std::string line = facts.minimal ? "minimal" : "not minimal";
    if (facts.order_preserving) line += ", keeps the key order";
    for (const setting_option &o : setting_options) {
        vorn_param_bounds b{};
        if (!vorn_algo_param_bounds(algo, o.param, &b) || !b.used) continue;
        line.append("; ").append(o.option);
        if (o.param == VORN_PARAM_TMP_DIR) continue;
        line.append(" ").append(bound_text(b.lower, b.integer)).append("..").append(bound_text(b.upper, b.integer));
        line.append(" (default ").append(bound_text(b.default_value, b.integer)).append(")");
    }
    std::printf("    \t  * %-7s %s\n", vorn_names[algo], line.c_str());
}

// The whole help, on standard output: it was asked for.
void usage_long(const char *prg)
{
    std::printf("usage: %s [-v] [-h] [-V] [-k nkeys] [-f hash_function] [-g [-c algorithm_dependent_value][-s seed] ] "
                "[-a algorithm] [-M memory_in_MB] [-b algorithm_dependent_value] [-t keys_per_bin] [-d tmp_dir] "
                "[--threads n] [--packed] [-m file.mph] keysfile\n",
                prg);
    std::printf("Minimum perfect hashing tool\n\n");
    std::printf("  -h, --help\t print this help message\n");
    std::printf("  -V, --version\t print version number and exit\n");
    std::printf("  -v\t increase verbosity (may be used multiple times)\n");
    std::printf("  -g\t generation mode\n");
    std::printf("  -a\t algorithm (default chm) - valid values, with the settings each reads:\n");
    for (int algo = 0; algo < VORN_COUNT; ++algo) describe_algorithm(algo);
    std::printf("    \t A value outside an algorithm's range is replaced (hashgen says so) or, where\n"
                "    \t the algorithm has no replacement, tried and refused with its reason.\n");
    for (const setting_option &o : setting_options) std::printf("  %s\t %s\n", o.option, o.meaning);
    std::printf("  -f\t hash function (may be used multiple times) - valid values are\n");
    for (const char *name : vorn_hash_names)
        if (name) std::printf("    \t  * %s\n", name);
    std::printf("  -k\t number of keys (default all)\n");
    std::printf("  -s\t random seed (default the time)\n");
    std::printf("  -m\t minimum perfect hash function file (default keysfile.mph)\n");
    std::printf("  --packed\t with -g, write the packed block alone, to be mapped and evaluated in place\n");
    std::printf("  --shards n\t with -g, a sharded function: the keys split into n functions built on --threads\n");
    std::printf("  --part i\t with --shards, build shard i alone into a part file (--partition-seed s: the split)\n");
    std::printf("  --assemble\t join part files (the arguments) into the function file given with -m\n");
    std::printf("  keysfile\t line separated file with keys, or - for standard input\n");
}

using vorn_tools::parse_u32;

// A real number with nothing after it, finite.
bool parse_real(const char *text, double *value)
{
    char *end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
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

bool is_chd(VORN_ALGO algo) { return algo == VORN_CHD || algo == VORN_CHD_PH; }

// What the build on config uses for a setting, as the library says.
double used_value(const vorn_config *config, VORN_PARAM param)
{
    double used = 0.0;
    vorn_config_setting(config, param, nullptr, &used);
    return used;
}

// Says once, on standard error, every option value that the build will not use
// as given (the library's own record of what it replaces), and warns of
// settings that search for a very long time.
void report_options(const settings &s, const vorn_config *config, uint32_t key_count)
{
    const char *name = vorn_names[s.algo];
    for (int param = VORN_PARAM_C; param < VORN_PARAM_TMP_DIR; ++param) {
        double given = 0.0, used = 0.0;
        if (vorn_config_setting(config, param, &given, &used) != 1) continue;
        vorn_param_bounds b{};
        vorn_algo_param_bounds(s.algo, param, &b);
        const auto whole = [](double v) { return static_cast<unsigned>(v); };
        switch (param) {
        case VORN_PARAM_C:
            std::fprintf(stderr, "hashgen: %s builds with c = %g instead of %g\n", name, used, given);
            break;
        case VORN_PARAM_B:
        case VORN_PARAM_KEYS_PER_BIN:
            std::fprintf(stderr, "hashgen: %s builds with %s = %u instead of %u (accepted: %u..%u)\n", name,
                         param == VORN_PARAM_B ? "b" : "t", whole(used), whole(given), whole(b.lower), whole(b.upper));
            break;
        default: {
            std::string upper = name;
            for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            std::fprintf(stderr, "hashgen: %s builds with %s %u instead of %u (accepted: %u..%u)\n", upper.c_str(),
                         param == VORN_PARAM_MEMORY ? "-M" : "--threads", whole(used), whole(given), whole(b.lower),
                         whole(b.upper));
        }
        }
    }
    const double c = used_value(config, VORN_PARAM_C);
    // With nearly every bin taken, buckets of more than 5 keys rarely find free
    // bins for all their keys: the search runs for many minutes on large sets and
    // then fails, where b = 5 builds in about a second.
    if (is_chd(s.algo)) {
        const auto b = static_cast<uint32_t>(used_value(config, VORN_PARAM_B));
        if (c >= 0.95 && b > 5 && used_value(config, VORN_PARAM_KEYS_PER_BIN) == 1)
            std::fprintf(stderr,
                         "hashgen: warning: %s with load factor %g and b = %u may search for a very long time and "
                         "fail on large key sets; b = 5 or less, or a lower -c, builds quickly\n",
                         name, c, b);
    }
    // Beyond about 10,000 keys FCH below 3 bits per key searches for minutes and
    // then mostly fails; at 2 or less it hardly ever succeeds at any size.
    if (s.algo == VORN_FCH && (c <= 2.0 || (c < 3.0 && key_count > 10000)))
        std::fprintf(stderr,
                     "hashgen: warning: fch with c = %g may search for a very long time and fail on large key sets; "
                     "c = 3 or more builds quickly\n",
                     c);
}

// ---- Progress ----

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A key source that passes every call on and, once a build has run for a
// second, reports on standard error a few times a second how far it got; while
// the build works without reading keys, a line every few seconds says it goes on.
class progress_source {
public:
    explicit progress_source(vorn_io_adapter *inner) : inner_(inner)
    {
        adapter_ = {this, inner->key_count, read, release, restart};
    }
    ~progress_source() { stop(); }
    vorn_io_adapter *adapter() { return &adapter_; }

    // Starts the lines for the work between reads; stop() ends them.
    void start_ticking()
    {
        ticker_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopped_) {
                woken_.wait_for(lock, std::chrono::seconds(1));
                const double elapsed = seconds_since(start_);
                if (stopped_ || elapsed - last_ < quiet_seconds) continue;
                last_ = elapsed;
                std::fprintf(stderr, "Progress: building after pass %u over the keys, %.1f s\n", pass_, elapsed);
            }
        });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        woken_.notify_all();
        if (ticker_.joinable()) ticker_.join();
    }

private:
    static constexpr double quiet_seconds = 5.0;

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
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->pass_;
        }
        self->read_ = 0;
        self->inner_->restart(self->inner_->user_data);
        self->report();
    }
    void report()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const double elapsed = seconds_since(start_);
        if (elapsed < 1.0 || elapsed - last_ < 0.25) return;
        last_ = elapsed;
        std::fprintf(stderr, "Progress: pass %u over the keys, %u of %u keys read, %.1f s\n", pass_, read_,
                     adapter_.key_count, elapsed);
    }

    vorn_io_adapter *inner_;
    vorn_io_adapter adapter_{};
    clock_type::time_point start_ = clock_type::now();
    std::mutex mutex_; // guards what both the build and the ticker touch: last_, pass_, the lines
    std::condition_variable woken_;
    std::thread ticker_;
    bool stopped_ = false;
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
    if (keys.has_crlf_line_ends())
        std::fprintf(stderr, "hashgen: warning: %s has CRLF line ends; the carriage return is part of every key\n",
                     s.keys_file.c_str());

    const clock_type::time_point start = clock_type::now();
    progress_source progress(keys.source());
    vorn_config *config = vorn_config_new(s.verbosity ? progress.adapter() : keys.source());
    vorn_config_set_algo(config, s.algo);
    // A lone -f names the kind of every hash the algorithm draws (chm, bmz, bmz8
    // and brz draw two, the others take the first of the list); several -f name
    // them in turn.
    std::vector<VORN_HASH> hashes = s.hashes;
    if (hashes.size() == 1) hashes.push_back(hashes[0]);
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
    if (s.c != 0.0) vorn_config_set_graphsize(config, s.c);
    report_options(s, config, keys.source()->key_count);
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
    const auto t = static_cast<uint32_t>(used_value(config, VORN_PARAM_KEYS_PER_BIN));
    if (s.verbosity) progress.start_ticking();
    vorn_mphf *mphf = vorn_new(config);
    progress.stop();
    const std::string reason = vorn_config_last_failure(config);
    vorn_config_destroy(config);

    if (!mphf) {
        std::fprintf(stderr, "Unable to create minimum perfect hashing function\n");
        // A repeated key is named with its lines; any other reason is the
        // library's, already said as the build's last line with -v.
        // BRZ's keys may not fit in memory: the search for a repeat (8 bytes a
        // key) is left out beyond a few tens of millions of them.
        const bool repeat_named =
            (s.algo != VORN_BRZ || keys.source()->key_count <= (1u << 26)) && keys.report_repeated_key();
        if (!repeat_named && !s.verbosity) std::fputs(reason.c_str(), stderr);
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
        const std::string kind =
            t > 1 ? std::to_string(t) + "-perfect" : size == m ? "minimal perfect" : "perfect";
        std::fprintf(stderr, "Generated %s hash function with %s: %u keys, range %u, %.3f bits per key, %.2f s\n",
                     kind.c_str(), vorn_names[s.algo], m, size,
                     m ? 8.0 * static_cast<double>(bytes) / m : 0.0, seconds_since(start));
    }
    return 0;
}

int query(const settings &s, const vorn_tools::key_file &keys)
{
    const vorn_tools::function_kind kind = vorn_tools::kind_of_function_file(s.mphf_file);
    if (vorn_tools::is_sharded(kind))
        return vorn_tools::check_sharded_file(s.mphf_file, kind, keys.source(), {s.keys_per_bin, s.verbosity, true});
    // A packed file (hashgen -g --packed) is answered where it lies, as packcheck does.
    vorn_tools::checked_function mphf;
    if (!mphf.open(s.mphf_file, kind == vorn_tools::function_kind::single_packed)) return 255;
    const int status = vorn_tools::check_every_key(
        keys.source(), mphf.size(keys.source()->key_count), s.mphf_file, {s.keys_per_bin, s.verbosity, true},
        [&](const char *key, uint32_t keylen) { return mphf(key, keylen); });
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
            if (!parse_real(optarg, &s.c)) {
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
        case 'a':
            s.algo = vorn_algo_by_name(optarg);
            if (s.algo == VORN_COUNT) {
                std::fprintf(stderr, "Invalid mph algorithm: %s. It is not available in version %s\n", optarg, version);
                std::fprintf(stderr, "hashgen: valid algorithms:");
                for (const char *name : vorn_names) std::fprintf(stderr, " %s", name);
                std::fprintf(stderr, "\n");
                return 255;
            }
            break;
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
            for (uint32_t i = 0; i < VORN_HASH_KINDS && !found; ++i) {
                if (vorn_hash_names[i] && std::strcmp(optarg, vorn_hash_names[i]) == 0) {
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
