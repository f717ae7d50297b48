// packcheck: loads a stored function, or maps a packed one, and checks it
// against its key file: every key must evaluate below the function's size, and
// no two keys to one index.
#include "vorn.h"

#include "program_support.h"
#include "checked_function.h"
#include "key_check.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <getopt.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *version = VORN_VERSION_STRING;
using vorn_tools::all_keys;

void usage(const char *prg)
{
    std::fprintf(stderr, "usage: %s [-v] [-h] [-V] [-k nkeys] [-t keys_per_bin] [-m file.mph]  keysfile\n", prg);
}

void usage_long(const char *prg)
{
    std::fprintf(stderr, "usage: %s [-v] [-h] [-V] [-k nkeys] [-t keys_per_bin] [-m file.mph] keysfile\n", prg);
    std::fprintf(stderr, "Packed MPHFs testing tool\n\n");
    std::fprintf(stderr, "  -h\t print this help message\n");
    std::fprintf(stderr, "  -V\t print version number and exit\n");
    std::fprintf(stderr, "  -v\t increase verbosity (may be used multiple times)\n");
    std::fprintf(stderr, "  -k\t number of keys\n");
    std::fprintf(stderr, "  -t\t keys allowed per bin, for a function built with hashgen -t (default 1)\n");
    std::fprintf(stderr, "  -m\t minimum perfect hash function file \n");
    std::fprintf(stderr, "  keysfile\t line separated file with keys\n");
    std::fprintf(stderr, "  --packed\t the file holds a packed function (as hashgen -g --packed writes it); a\n"
                         "    \t packed file is also recognised by its first word, an algorithm\n");
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t verbosity = 0;
    uint32_t nkeys = all_keys;
    uint32_t keys_per_bin = 1;
    std::string mphf_file;
    bool mphf_file_given = false;
    bool packed = false;
    // 256 lies above every byte value, so getopt_long's code for --packed cannot collide with a
    // short option letter.
    enum { packed_option = 256 };
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"packed", no_argument, nullptr, packed_option},
        {nullptr, 0, nullptr, 0},
    };
    int ch;
    // Only k, t and m take an argument; any letter not listed falls to the default case, which
    // prints the short usage and exits with 1.
    while ((ch = getopt_long(argc, argv, "hVvk:t:m:", long_options, nullptr)) != -1) {
        switch (ch) {
        case packed_option: packed = true; break;
        case 'h': usage_long(argv[0]); return 0;
        case 'V': std::printf("%s\n", version); return 0;
        case 'v': ++verbosity; break;
        case 'k':
        // Both numbers are read in base ten and must use the whole argument. A -t of 0 is refused
        // because no bin could then hold any key.
        case 't': {
            char *end = nullptr;
            const auto value = static_cast<uint32_t>(std::strtoul(optarg, &end, 10));
            if (*end != '\0' || (ch == 't' && value == 0)) {
                std::fprintf(stderr, ch == 'k' ? "Invalid number of keys %s\n" : "Invalid keys per bin %s\n", optarg);
                return 1;
            }
            (ch == 'k' ? nkeys : keys_per_bin) = value;
            break;
        }
        case 'm':
            mphf_file = optarg;
            mphf_file_given = true;
            break;
        default: usage(argv[0]); return 1;
        }
    }
    // Exactly one argument may remain after the options: the key file.
    if (argc - optind != 1) {
        usage(argv[0]);
        return 1;
    }
    const std::string keys_file = argv[optind];
    // Without -m, the function file is the key file's path with ".mph" added, so "words.txt" gives
    // "words.txt.mph"; a key path that has no file name is refused before that.
    if (!mphf_file_given) {
        if (vorn_tools::has_no_file_name(keys_file)) {
            std::fputs(vorn_tools::name_the_function_file, stderr);
            return 1;
        }
        mphf_file = keys_file + ".mph";
    }

    vorn_tools::key_file keys;
    // Files that cannot be read or parsed end with 255, while keys that fail the check end with 1.
    if (!keys.open(keys_file, nkeys)) return 255;
    vorn_io_adapter *source = keys.source();
    // The kind is read from the file's first bytes before anything is loaded. Sharded files take
    // their own path, because their indexes are 64-bit.
    const vorn_tools::function_kind kind = vorn_tools::kind_of_function_file(mphf_file);
    // "More than t keys" is said only when -t allows several keys per bin. With one key per bin,
    // the duplicate-key line already says the same.
    if (vorn_tools::is_sharded(kind))
        return vorn_tools::check_sharded_file(mphf_file, kind, source, {keys_per_bin, verbosity, keys_per_bin > 1});
    vorn_tools::checked_function mphf;
    // --packed maps the file even when its first word does not name an algorithm; without it, the
    // detected kind decides.
    if (!mphf.open(mphf_file, packed || kind == vorn_tools::function_kind::single_packed)) return 255;
    // The key count is given as the size for packed blocks that record no range, which have one
    // index per key.
    const int status = vorn_tools::check_every_key(
        source, mphf.size(source->key_count), mphf_file, {keys_per_bin, verbosity, keys_per_bin > 1},
        [&](const char *key, uint32_t keylen) { return mphf(key, keylen); });
    return status;
}
