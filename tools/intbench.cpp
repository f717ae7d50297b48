// intbench: times builds over one million random 32-bit keys, and one hundred
// million evaluations of each built function, for a fixed list of algorithms.
//
// The keys come from random() left at its default seed, so every run times the
// same key set. Built functions wait in a string map, keyed by algorithm name
// and key count, for the evaluation benchmark that follows their build.
#include "containers/linear_string_map.h"
#include "vorn.h"
#include "containers/vorn_benchmark.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vorn;

namespace {

uint32_t *g_numbers = nullptr;
constexpr uint32_t g_numbers_len = 1000000;
lsmap *g_created_mphf = nullptr;

// n distinct values: each draw is kept only if its residue modulo 32n is new.
uint32_t *random_numbers_vector_new(uint32_t n)
{
    const size_t bits = size_t{32} * n;
    auto *seen = static_cast<uint8_t *>(std::calloc(bits / 8, 1));
    auto *numbers = static_cast<uint32_t *>(std::malloc(size_t{n} * sizeof(uint32_t)));
    if (!seen || !numbers) {
        std::fprintf(stderr, "Out of memory for %u keys\n", n);
        std::exit(-1);
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v;
        size_t k;
        do {
            v = static_cast<uint32_t>(random());
            k = v % bits;
        } while (seen[k / 8] & (1u << (k % 8)));
        seen[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        numbers[i] = v;
    }
    std::free(seen);
    return numbers;
}

char *create_lsmap_key(VORN_ALGO algo, uint32_t n)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s:%u", vorn_names[algo], n);
    return strdup(buf);
}

void bm_create(VORN_ALGO algo, uint32_t n)
{
    if (n > g_numbers_len) {
        std::fprintf(stderr, "No input with proper size.");
        std::exit(-1);
    }
    vorn_io_adapter *source = vorn_io_struct_vector_adapter(g_numbers, sizeof(uint32_t), 0, sizeof(uint32_t), n);
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, algo);
    vorn_mphf *mphf = vorn_new(config);
    if (!mphf) {
        std::fprintf(stderr, "Failed to create mphf for algorithm %s with %u keys", vorn_names[algo], n);
        std::exit(-1);
    }
    vorn_config_destroy(config);
    vorn_io_struct_vector_adapter_destroy(source);
    lsmap_append(g_created_mphf, create_lsmap_key(algo, n), mphf);
}

void bm_search(VORN_ALGO algo, uint32_t n)
{
    char *key = create_lsmap_key(algo, n);
    auto *mphf = static_cast<vorn_mphf *>(lsmap_search(g_created_mphf, key));
    std::free(key);
    for (uint64_t i = 0; i < uint64_t{100} * n; ++i) {
        const uint32_t pos = static_cast<uint32_t>(random()) % n;
        vorn_search(mphf, reinterpret_cast<const char *>(&g_numbers[pos]), sizeof(uint32_t));
    }
}

// Each benchmark function carries the name it is registered under.
#define VORN_INTBENCH(ALGO)                                                      \
    void bm_create_##ALGO(int iters) { bm_create(ALGO, static_cast<uint32_t>(iters)); } \
    void bm_search_##ALGO(int iters) { bm_search(ALGO, static_cast<uint32_t>(iters)); }

VORN_INTBENCH(VORN_BMZ)
VORN_INTBENCH(VORN_CHM)
VORN_INTBENCH(VORN_BDZ)

#define VORN_INTBENCH_REGISTER(ALGO)                                             \
    bm_register("bm_create_" #ALGO, bm_create_##ALGO, g_numbers_len);           \
    bm_register("bm_search_" #ALGO, bm_search_##ALGO, g_numbers_len)

} // namespace

int main(int argc, char **argv)
{
    g_numbers = random_numbers_vector_new(g_numbers_len);
    g_created_mphf = lsmap_new();
    if (!g_created_mphf) {
        std::fprintf(stderr, "Out of memory\n");
        return -1;
    }

    VORN_INTBENCH_REGISTER(VORN_BMZ);
    VORN_INTBENCH_REGISTER(VORN_CHM);
    VORN_INTBENCH_REGISTER(VORN_BDZ);
    run_benchmarks(argc, argv);

    std::free(g_numbers);
    lsmap_foreach_key(g_created_mphf, [](void *key) { std::free(key); });
    lsmap_foreach_value(g_created_mphf, [](void *mphf) { vorn_destroy(static_cast<vorn_mphf *>(mphf)); });
    lsmap_destroy(g_created_mphf);
    return 0;
}
