// demo_strings: builds a function over an array of strings, stores it in a file,
// loads it back and prints the index of every key.
#include "vorn.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// BRZ writes the function to the stream it is given as soon as the build ends;
// the dump to the same stream afterwards then adds nothing.
constexpr VORN_ALGO demo_algo = VORN_BRZ;

constexpr const char *mphf_file = "temp.mph";

} // namespace

int main()
{
    const char *keys[] = {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "dddddddddd", "eeeeeeeeee",
                          "ffffffffff", "gggggggggg", "hhhhhhhhhh", "iiiiiiiiii", "jjjjjjjjjj"};
    constexpr uint32_t nkeys = sizeof keys / sizeof keys[0];

    FILE *out = std::fopen(mphf_file, "wb");
    if (!out) {
        std::fprintf(stderr, "Could not open %s for writing\n", mphf_file);
        return 255;
    }
    // The source only reads the strings; its interface is not const-qualified.
    vorn_io_adapter *source = vorn_io_vector_adapter(const_cast<char **>(keys), nkeys);
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, demo_algo);
    vorn_config_set_mphf_fd(config, out);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    if (!mphf) {
        std::fprintf(stderr, "Failed to create mphf for algorithm %s\n", vorn_names[demo_algo]);
        vorn_io_vector_adapter_destroy(source);
        std::fclose(out);
        return 255;
    }
    const int dumped = vorn_dump(mphf, out);
    vorn_destroy(mphf);
    if (std::fclose(out) != 0 || !dumped) {
        std::fprintf(stderr, "Could not write %s\n", mphf_file);
        vorn_io_vector_adapter_destroy(source);
        return 255;
    }

    FILE *in = std::fopen(mphf_file, "rb");
    mphf = in ? vorn_load(in) : nullptr;
    if (!mphf) {
        std::fprintf(stderr, "Could not load %s\n", mphf_file);
        vorn_io_vector_adapter_destroy(source);
        if (in) std::fclose(in);
        return 255;
    }
    for (const char *key : keys) {
        const uint32_t h = vorn_search(mphf, key, static_cast<uint32_t>(std::strlen(key)));
        std::fprintf(stderr, "key:%s -- hash:%u\n", key, h);
    }
    vorn_destroy(mphf);
    vorn_io_vector_adapter_destroy(source);
    std::fclose(in);
    return 0;
}
