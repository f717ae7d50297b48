// packcheck: loads a stored function and checks it against its key file: every
// key must evaluate below the function's size, and no two keys to one index.
#include "vorn.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *version = "2.0";
constexpr uint32_t all_keys = UINT32_MAX;

void usage(const char *prg) { std::fprintf(stderr, "usage: %s [-v] [-h] [-V] [-k nkeys] [-m file.mph]  keysfile\n", prg); }

void usage_long(const char *prg)
{
    std::fprintf(stderr, "usage: %s [-v] [-h] [-V] [-k nkeys] [-m file.mph] keysfile\n", prg);
    std::fprintf(stderr, "Packed MPHFs testing tool\n\n");
    std::fprintf(stderr, "  -h\t print this help message\n");
    std::fprintf(stderr, "  -V\t print version number and exit\n");
    std::fprintf(stderr, "  -v\t increase verbosity (may be used multiple times)\n");
    std::fprintf(stderr, "  -k\t number of keys\n");
    std::fprintf(stderr, "  -m\t minimum perfect hash function file \n");
    std::fprintf(stderr, "  keysfile\t line separated file with keys\n");
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t verbosity = 0;
    uint32_t nkeys = all_keys;
    std::string mphf_file;
    bool mphf_file_given = false;
    int ch;
    while ((ch = getopt(argc, argv, "hVvk:m:")) != -1) {
        switch (ch) {
        case 'h': usage_long(argv[0]); return 0;
        case 'V': std::printf("%s\n", version); return 0;
        case 'v': ++verbosity; break;
        case 'k': {
            char *end = nullptr;
            nkeys = static_cast<uint32_t>(std::strtoul(optarg, &end, 10));
            if (*end != '\0') {
                std::fprintf(stderr, "Invalid number of keys %s\n", optarg);
                return 1;
            }
            break;
        }
        case 'm':
            mphf_file = optarg;
            mphf_file_given = true;
            break;
        default: usage(argv[0]); return 1;
        }
    }
    if (argc - optind != 1) {
        usage(argv[0]);
        return 1;
    }
    const std::string keys_file = argv[optind];
    if (!mphf_file_given) mphf_file = keys_file + ".mph";

    FILE *keys_fd = std::fopen(keys_file.c_str(), "r");
    if (!keys_fd) {
        std::fprintf(stderr, "Unable to open file %s: %s\n", keys_file.c_str(), std::strerror(errno));
        return 255;
    }
    errno = 0;
    vorn_io_adapter *source = nkeys == all_keys ? vorn_io_nlfile_adapter(keys_fd) : vorn_io_nlnkfile_adapter(keys_fd, nkeys);
    if (!source) {
        // A key file that opens but cannot be read (a directory, say) is as good as unopened.
        std::fprintf(stderr, "Unable to open file %s: %s\n", keys_file.c_str(), std::strerror(errno ? errno : EIO));
        std::fclose(keys_fd);
        return 255;
    }
    FILE *mphf_fd = std::fopen(mphf_file.c_str(), "rb");
    if (!mphf_fd) {
        std::fprintf(stderr, "Unable to open input file %s: %s\n", mphf_file.c_str(), std::strerror(errno));
        std::fclose(keys_fd);
        vorn_io_nlfile_adapter_destroy(source);
        return 255;
    }
    vorn_mphf *mphf = vorn_load(mphf_fd);
    std::fclose(mphf_fd);
    if (!mphf) {
        std::fprintf(stderr, "Unable to parser input file %s\n", mphf_file.c_str());
        std::fclose(keys_fd);
        vorn_io_nlfile_adapter_destroy(source);
        return 255;
    }

    const uint32_t size = vorn_size(mphf);
    // A file may hold a function of billions of indexes, more than this machine can tally.
    std::vector<uint8_t> taken;
    try {
        taken.assign(size, 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "Not enough memory to check the keys against %s\n", mphf_file.c_str());
        vorn_destroy(mphf);
        std::fclose(keys_fd);
        vorn_io_nlfile_adapter_destroy(source);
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
        } else if (taken[h]) {
            std::fprintf(stderr, "Duplicated or unknown key %*s in the input\n", static_cast<int>(keylen), key);
            status = 1;
        } else {
            taken[h] = 1;
        }
        if (verbosity) std::printf("%s -> %u\n", key, h);
        source->release_key(source->user_data, key, keylen);
    }
    vorn_destroy(mphf);
    std::fclose(keys_fd);
    vorn_io_nlfile_adapter_destroy(source);
    return status;
}
