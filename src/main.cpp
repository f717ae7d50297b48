// hashgen: builds a perfect hash function from a file of keys, one per line, and
// writes it to a file (-g); or loads such a file and checks every key against it.
#include "vorn.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *version = "2.0";
constexpr uint32_t all_keys = UINT32_MAX;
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
    std::fprintf(stderr, "    \t    and its value should be an integer in the range [1,32]. Default is 4. The\n");
    std::fprintf(stderr, "    \t    larger is this value, the slower is the construction of the functions.\n");
    std::fprintf(stderr, "    \t    This parameter has no effect for other algorithms.\n\n");
    std::fprintf(stderr, "  -t\t set the number of keys per bin for a t-perfect hashing function. A t-perfect\n");
    std::fprintf(stderr, "    \t hash function allows at most t collisions in a given bin. This parameter applies\n");
    std::fprintf(stderr, "    \t only to the CHD and CHD_PH algorithms. Its value should be an integer in the\n");
    std::fprintf(stderr, "    \t range [1,128]. Defaul is 1\n");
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
    std::string mphf_file;
    bool mphf_file_given = false;
    uint32_t nkeys = all_keys;
    uint32_t seed = time_seed;
    VORN_ALGO algo = VORN_CHM;
    std::vector<VORN_HASH> hashes; // ended by VORN_HASH_COUNT when handed over
    double c = 0.0;
    const char *tmp_dir = nullptr;
    uint32_t memory_availability = 0;
    uint32_t b = 0;
    uint32_t keys_per_bin = 1;
    uint32_t threads = 1;
    std::string keys_file;
};

int generate(const settings &s, vorn_io_adapter *source)
{
    FILE *mphf_fd = std::fopen(s.mphf_file.c_str(), "wb");
    const int open_errno = errno;

    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, s.algo);
    std::vector<VORN_HASH> hashes = s.hashes;
    hashes.push_back(VORN_HASH_COUNT);
    if (s.hashes.size() > 0) vorn_config_set_hashfuncs(config, hashes.data());
    vorn_config_set_verbosity(config, s.verbosity);
    vorn_config_set_tmp_dir(config, s.tmp_dir);
    vorn_config_set_mphf_fd(config, mphf_fd);
    vorn_config_set_memory_availability(config, s.memory_availability);
    vorn_config_set_b(config, s.b);
    vorn_config_set_keys_per_bin(config, s.keys_per_bin);
    vorn_config_set_threads(config, s.threads);
    double c = s.c;
    if (s.algo == VORN_BMZ && c >= 2.0) c = 1.15;
    if (c != 0.0) vorn_config_set_graphsize(config, c);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);

    if (!mphf) {
        std::fprintf(stderr, "Unable to create minimum perfect hashing function\n");
        if (mphf_fd) std::fclose(mphf_fd);
        return 255;
    }
    if (!mphf_fd) {
        std::fprintf(stderr, "Unable to open output file %s: %s\n", s.mphf_file.c_str(), std::strerror(open_errno));
        vorn_destroy(mphf);
        return 255;
    }
    // A function that did not reach the disk whole must not look like success.
    const bool written = vorn_dump(mphf, mphf_fd) == 1;
    vorn_destroy(mphf);
    const bool closed = std::fclose(mphf_fd) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "Unable to write output file %s: %s\n", s.mphf_file.c_str(), std::strerror(errno));
        return 255;
    }
    return 0;
}

int query(const settings &s, vorn_io_adapter *source)
{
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
    const uint32_t size = vorn_size(mphf);
    // Eight bits per bin: bins never hold more keys than that. A file may hold a
    // function of billions of bins, more than this machine can count.
    std::vector<uint8_t> counters;
    try {
        counters.assign(size, 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "Not enough memory to check the keys against %s\n", s.mphf_file.c_str());
        vorn_destroy(mphf);
        return 255;
    }
    int status = 0;
    source->restart(source->user_data);
    for (uint32_t i = 0; i < source->key_count; ++i) {
        char *key = nullptr;
        uint32_t keylen = 0;
        source->read_key(source->user_data, &key, &keylen);
        const uint32_t h = vorn_search(mphf, key, keylen);
        if (h >= size) {
            std::fprintf(stderr, "Unknown key %*s in the input.\n", static_cast<int>(keylen), key);
            status = 1;
        } else if (counters[h] >= s.keys_per_bin) {
            std::fprintf(stderr, "More than %u keys were mapped to bin %u\n", s.keys_per_bin, h);
            std::fprintf(stderr, "Duplicated or unknown key %*s in the input\n", static_cast<int>(keylen), key);
            status = 1;
        } else if (counters[h] < UINT8_MAX) {
            ++counters[h];
        }
        if (s.verbosity) std::printf("%s -> %u\n", key, h);
        source->release_key(source->user_data, key, keylen);
    }
    vorn_destroy(mphf);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    settings s;
    int ch;
    // One long option beside the short ones: threads that build BRZ's buckets.
    constexpr int threads_option = 256;
    const option long_options[] = {{"threads", required_argument, nullptr, threads_option}, {nullptr, 0, nullptr, 0}};
    while ((ch = getopt_long(argc, argv, "hVvgc:k:a:M:b:t:f:m:d:s:", long_options, nullptr)) != -1) {
        switch (ch) {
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
    if (argc - optind != 1) {
        usage(argv[0]);
        return 1;
    }
    s.keys_file = argv[optind];

    if (s.seed == time_seed) s.seed = static_cast<uint32_t>(std::time(nullptr));
    std::srand(s.seed);
    if (!s.mphf_file_given) s.mphf_file = s.keys_file + ".mph";

    FILE *keys_fd = std::fopen(s.keys_file.c_str(), "r");
    if (!keys_fd) {
        std::fprintf(stderr, "Unable to open file %s: %s\n", s.keys_file.c_str(), std::strerror(errno));
        return 255;
    }
    errno = 0;
    vorn_io_adapter *source =
        s.nkeys == all_keys ? vorn_io_nlfile_adapter(keys_fd) : vorn_io_nlnkfile_adapter(keys_fd, s.nkeys);
    if (!source) {
        // A key file that opens but cannot be read (a directory, say) is as good as unopened.
        std::fprintf(stderr, "Unable to open file %s: %s\n", s.keys_file.c_str(), std::strerror(errno ? errno : EIO));
        std::fclose(keys_fd);
        return 255;
    }

    const int status = s.generate ? generate(s, source) : query(s, source);
    std::fclose(keys_fd);
    vorn_io_nlfile_adapter_destroy(source);
    return status;
}
