/* The front door seen from C: include the header, link the shared library, build,
 * evaluate, pack, store and load a function. */
#include <vorn.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counts failed checks; CHECK records a failure and goes on, so one bad result does not hide the
   later ones, and the exit status comes from this count. */
static int failures = 0;
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                  \
        }                                                                \
    } while (0)

int main(void)
{
    char *keys[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    const uint32_t nkeys = sizeof keys / sizeof keys[0];
    uint32_t i;

    CHECK(strcmp(vorn_names[VORN_BDZ_PH], "bdz_ph") == 0);
    CHECK(strcmp(vorn_hash_names[VORN_HASH_JENKINS], "jenkins") == 0);

    /* A fixed seed makes any use of rand() during the build repeat from run to run. */
    srand(1);
    vorn_io_adapter *source = vorn_io_vector_adapter(keys, nkeys);
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, VORN_BDZ_PH);
    vorn_mphf *mphf = vorn_new(config);
    /* The config is freed as soon as the function is built; the key source stays alive and is
       destroyed after the function. */
    vorn_config_destroy(config);
    CHECK(mphf != NULL);
    /* Everything below uses the function, so a failed build ends the test here. */
    if (!mphf) return 1;

    void *packed = malloc(vorn_packed_size(mphf));
    vorn_pack(mphf, packed);
    FILE *file = tmpfile();
    /* vorn_dump reports success as 1; the stream is rewound so that vorn_load reads the dump from
       its start. */
    CHECK(vorn_dump(mphf, file) == 1);
    rewind(file);
    vorn_mphf *loaded = vorn_load(file);
    fclose(file);
    CHECK(loaded != NULL);

    CHECK(vorn_algorithm(mphf) == VORN_BDZ_PH);
    /* The packed block answers its range on its own, with no function record, and it must match
       the function's size. */
    CHECK(vorn_packed_range(packed) == vorn_size(mphf));
    /* BDZ_PH is not minimal, so its size can exceed the eight keys; hence the 64-slot table and
       the size check below. */
    CHECK(!vorn_minimal(VORN_BDZ_PH) && vorn_minimal(VORN_BDZ));

    unsigned char seen[64] = {0};
    CHECK(vorn_size(mphf) <= sizeof seen);
    /* Each index must be in range and not seen before, so the eight keys get eight distinct
       indexes, and the block and the loaded copy must give the same ones. */
    for (i = 0; i < nkeys; ++i) {
        uint32_t h = vorn_search(mphf, keys[i], (uint32_t)strlen(keys[i]));
        CHECK(h < vorn_size(mphf));
        CHECK(!seen[h]);
        seen[h] = 1;
        CHECK(vorn_search_packed(packed, keys[i], (uint32_t)strlen(keys[i])) == h);
        if (loaded) CHECK(vorn_search(loaded, keys[i], (uint32_t)strlen(keys[i])) == h);
    }
    {
        /* Batches: the same indexes, from the function and from its block. */
        const char *batch[sizeof keys / sizeof keys[0]];
        uint32_t lengths[sizeof keys / sizeof keys[0]], out[sizeof keys / sizeof keys[0]];
        uint32_t packed_out[sizeof keys / sizeof keys[0]];
        for (i = 0; i < nkeys; ++i) {
            batch[i] = keys[i];
            lengths[i] = (uint32_t)strlen(keys[i]);
        }
        vorn_search_batch(mphf, batch, lengths, nkeys, out);
        vorn_search_packed_batch(packed, batch, lengths, nkeys, packed_out);
        for (i = 0; i < nkeys; ++i) {
            CHECK(out[i] == vorn_search(mphf, keys[i], lengths[i]));
            CHECK(packed_out[i] == out[i]);
        }
    }
    free(packed);
    vorn_destroy(loaded);
    vorn_destroy(mphf);
    vorn_io_vector_adapter_destroy(source);

    /* Keys of any bytes: two keys that differ only after a NUL are two keys. */
    {
        /* Lengths are given explicitly, because strlen would stop at the embedded NUL; the last
           key is empty, with length 0. */
        const char *byte_keys[] = {"k\0a", "k\0b", "k", ""};
        const uint32_t lengths[] = {3, 3, 1, 0};
        unsigned char taken[64] = {0};
        vorn_io_adapter *bytes = vorn_io_byte_vector_adapter(byte_keys, lengths, 4);
        vorn_config *byte_config = vorn_config_new(bytes);
        vorn_config_set_algo(byte_config, VORN_CHM);
        vorn_mphf *byte_mphf = vorn_new(byte_config);
        vorn_config_destroy(byte_config);
        /* CHM is minimal, so its size equals the four keys. */
        CHECK(byte_mphf != NULL && vorn_size(byte_mphf) == 4);
        for (i = 0; byte_mphf && i < 4; ++i) {
            uint32_t h = vorn_search(byte_mphf, byte_keys[i], lengths[i]);
            CHECK(h == i); /* CHM keeps the order of the keys */
            CHECK(!taken[h]);
            taken[h] = 1;
        }
        vorn_destroy(byte_mphf);
        vorn_io_byte_vector_adapter_destroy(bytes);
    }
    printf("%s\n", failures ? "c_abi_test: FAILED" : "c_abi_test: ok");
    return failures ? 1 : 0;
}
