// demo_keyfile: builds a function over the lines of keys.txt in the working
// directory and prints the index of the key jjjjjjjjjj.
#include "vorn.h"

#include <cstdint>
#include <cstdio>

namespace {

// The algorithm this example builds with; any algorithm the library offers will do.
constexpr VORN_ALGO demo_algo = VORN_BDZ;

} // namespace

int main()
{
    FILE *keys = std::fopen("keys.txt", "r");
    if (!keys) {
        std::fprintf(stderr, "File \"keys.txt\" not found\n");
        return 1;
    }
    vorn_io_adapter *source = vorn_io_nlfile_adapter(keys);
    if (!source) {
        std::fprintf(stderr, "Could not read keys.txt\n");
        std::fclose(keys);
        return 255;
    }
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, demo_algo);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    if (!mphf) {
        std::fprintf(stderr, "Failed to create mphf for algorithm %s\n", vorn_names[demo_algo]);
        vorn_io_nlfile_adapter_destroy(source);
        std::fclose(keys);
        return 255;
    }
    const uint32_t id = vorn_search(mphf, "jjjjjjjjjj", 10);
    std::fprintf(stderr, "Id:%u\n", id);
    vorn_destroy(mphf);
    vorn_io_nlfile_adapter_destroy(source);
    std::fclose(keys);
    return 0;
}
