// demo_records: builds a function over keys that lie inside fixed-size records,
// stores it in a file, loads it back and prints the index of every key.
#include "vorn.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The algorithm this example builds with: a minimal one, so the ten keys get the
// indexes 0 to 9; any algorithm the library offers will do.
constexpr VORN_ALGO demo_algo = VORN_BDZ;

constexpr const char *mphf_file = "temp_struct_vector.mph";
constexpr uint32_t nkeys = 10;

// 19 bytes, no padding: the key source addresses keys by byte offset.
struct __attribute__((packed)) record {
    uint32_t id;
    char key[11]; // ten equal letters and a NUL, the NUL being part of the key
    uint32_t value;
};
static_assert(sizeof(record) == 19);

} // namespace

int main()
{
    record records[nkeys];
    for (uint32_t i = 0; i < nkeys; ++i) {
        records[i].id = i + 1;
        std::memset(records[i].key, 0x61 + static_cast<int>(i), 10);
        records[i].key[10] = '\0';
        records[i].value = 1999 + i;
    }

    FILE *out = std::fopen(mphf_file, "wb");
    if (!out) {
        std::fprintf(stderr, "Could not open %s for writing\n", mphf_file);
        return 255;
    }
    vorn_io_adapter *source = vorn_io_struct_vector_adapter(records, sizeof(record), offsetof(record, key),
                                                            sizeof records[0].key, nkeys);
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
    for (const record &r : records) {
        const uint32_t h = vorn_search(mphf, r.key, sizeof r.key);
        std::fprintf(stderr, "key:%s -- hash:%u\n", r.key, h);
    }
    vorn_destroy(mphf);
    vorn_io_vector_adapter_destroy(source);
    std::fclose(in);
    return 0;
}
