/*
 * libvorn: builds, stores and evaluates perfect hash functions over static key sets.
 *
 * This is the library's front door, usable from C and C++. A build reads its keys
 * from a key source (vorn_io_adapter), is configured through a vorn_config, and
 * yields a vorn_mphf that maps every key of the set to its own index below
 * vorn_size(). A function can be written to a stream (vorn_dump), read back
 * (vorn_load), or packed into one block of memory that is evaluated in place
 * (vorn_pack, vorn_search_packed).
 *
 * Failures are reported by null results; nothing here throws or longjmps.
 *
 * Threads: queries (vorn_search, vorn_search_packed) only read the function or
 * block, so any number of threads may query one at once. A build keeps its state
 * in its settings record: builds on separate records may run at once, each
 * memory-safe and giving a valid function. Builds draw hash seeds from the
 * process-wide rand() unless vorn_config_set_seed gave the record a sequence of
 * its own; concurrent builds on rand() interleave their draws, so the same srand()
 * seed reproduces a function only when no other build draws meanwhile. A settings
 * record, a key source or a function being loaded belongs to one thread at a time.
 */
#ifndef VORN_H
#define VORN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The release: the tools print it with -V, and the CMake package and vorn.pc
 * take it from here. */
#define VORN_VERSION_MAJOR 2
#define VORN_VERSION_MINOR 0
#define VORN_VERSION_STRING "2.0"

#if defined(VORN_BUILDING_LIBRARY)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* In C++ the enumerations below hold any int, as they may from C: a value out of
 * their list is then an ordinary value that the library refuses, not undefined
 * behaviour. (Both languages give them the size and passing of an int.) */
#ifdef __cplusplus
#define VORN_ENUM_BASE : int
#else
#define VORN_ENUM_BASE
#endif

/* Construction algorithms. The value is also the index of the algorithm's name in
 * vorn_names; stored files carry the name, never the number. */
typedef enum VORN_ENUM_BASE {
    VORN_BMZ = 0,
    VORN_BMZ8 = 1,
    VORN_CHM = 2,
    VORN_BRZ = 3,
    VORN_FCH = 4,
    VORN_BDZ = 5,
    VORN_BDZ_PH = 6,
    VORN_CHD_PH = 7,
    VORN_CHD = 8,
    VORN_COUNT = 9 /* never a valid algorithm */
} VORN_ALGO;

/* Hash functions. A list of them is ended by VORN_HASH_COUNT, whose value (1)
   stays what lists have always ended with; kinds added later take values after
   it. VORN_HASH_JENKINS is the default and defines every function stored before
   there was a choice; VORN_HASH_XXH3 is a faster hash, chosen per function. */
typedef enum VORN_ENUM_BASE {
    VORN_HASH_JENKINS = 0,
    VORN_HASH_COUNT = 1, /* ends a list; never a hash */
    VORN_HASH_XXH3 = 2,
    VORN_HASH_KINDS = 3 /* one past the largest kind: the size of vorn_hash_names */
} VORN_HASH;

/* Names of the algorithms, indexed by VORN_ALGO, and of the hash functions,
   indexed by VORN_HASH (null at VORN_HASH_COUNT, which names none). */
VORN_API extern const char *const vorn_names[VORN_COUNT];
VORN_API extern const char *const vorn_hash_names[VORN_HASH_KINDS];

/* ---- What each algorithm is ---- */

/* The algorithm with this name ("bdz", "chd_ph", ...), or VORN_COUNT if none has it. */
VORN_API VORN_ALGO vorn_algo_by_name(const char *name);

/* The settings an algorithm may read, beside the key source and verbosity. */
typedef enum VORN_ENUM_BASE {
    VORN_PARAM_C = 0,            /* vorn_config_set_graphsize */
    VORN_PARAM_B = 1,            /* vorn_config_set_b */
    VORN_PARAM_KEYS_PER_BIN = 2, /* vorn_config_set_keys_per_bin (t) */
    VORN_PARAM_MEMORY = 3,       /* vorn_config_set_memory_availability, megabytes */
    VORN_PARAM_THREADS = 4,      /* vorn_config_set_threads */
    VORN_PARAM_TMP_DIR = 5,      /* vorn_config_set_tmp_dir: used or not, no range */
    VORN_PARAM_COUNT = 6
} VORN_PARAM;

/* The values an algorithm accepts for one setting. */
typedef struct vorn_param_bounds {
    int used;             /* 1 if the algorithm reads the setting; 0 and nothing else otherwise */
    int integer;          /* 1 for settings that take whole numbers */
    double lower, upper;  /* the accepted values, both ends included */
    double default_value; /* what a build uses when the setting is not given */
} vorn_param_bounds;

/* Fills *bounds for algorithm algo and setting param (values of VORN_ALGO and
 * VORN_PARAM, passed as integers so that any value is safe to ask about).
 * Returns 1, or 0 with *bounds zeroed for an unknown algorithm or setting. */
VORN_API int vorn_algo_param_bounds(int algo, int param, vorn_param_bounds *bounds);

/* What a key outside the set may evaluate to. */
typedef enum {
    VORN_FOREIGN_BELOW_SIZE = 0,   /* an index below the size, as a key of the set */
    VORN_FOREIGN_AT_MOST_SIZE = 1, /* below the size, or the size itself */
    VORN_FOREIGN_ANY = 2           /* any value, beyond the size too */
} VORN_FOREIGN;

/* What an algorithm's functions promise. */
typedef struct vorn_algo_facts {
    int minimal;          /* 1: the range is the number of keys (with keys_per_bin 1) */
    int order_preserving; /* 1: the i-th key of the source gets index i */
    int foreign;          /* a VORN_FOREIGN value */
    uint32_t max_keys;    /* the most keys a function can hold */
} vorn_algo_facts;

/* Fills *facts for algorithm algo (a VORN_ALGO value, passed as an integer).
 * Returns 1, or 0 with *facts zeroed for an unknown algorithm. */
VORN_API int vorn_algo_facts_of(int algo, vorn_algo_facts *facts);
/* 1 if algo builds minimal functions (range = key count, keys_per_bin 1), 0 if
 * not or algo is unknown. */
VORN_API int vorn_minimal(int algo);

/* A key source. A pass over the keys is restart(), then up to key_count calls of
 * read_key(), each followed by release_key() on the key it gave. read_key sets
 * *key and *keylen and returns the key length, or -1 when no key is left. A key
 * stays valid until it is released or the next key is read. */
typedef struct vorn_io_adapter {
    void *user_data;
    uint32_t key_count;
    int (*read_key)(void *user_data, char **key, uint32_t *keylen);
    void (*release_key)(void *user_data, char *key, uint32_t keylen);
    void (*restart)(void *user_data);
} vorn_io_adapter;

/* Build settings. Created by vorn_config_new, changed only through the setters. */
typedef struct vorn_config {
    VORN_ALGO algo;
    vorn_io_adapter *key_source; /* borrowed: must outlive the settings and every build */
    uint32_t verbosity;          /* 0: silent; otherwise progress lines on standard error */
    double c;                    /* algorithm-dependent parameter; 0.0 selects the default */
    void *algo_data;             /* the chosen algorithm's own settings record */
} vorn_config;

/* A built or loaded function. */
typedef struct vorn_mphf {
    VORN_ALGO algo;
    uint32_t size;               /* every key evaluates below size */
    vorn_io_adapter *key_source; /* unused: a function does not refer to its keys */
    void *algo_data;             /* the algorithm's function data, owned */
} vorn_mphf;

/* ---- Key sources ---- */

/* Lines of an open file, one key per line without its line feed; a last line
 * without a final line feed counts. A line may be up to 2^31 - 1 bytes long; a
 * longer one is refused, not cut. The stream stays the caller's. A stream that is
 * not a regular file (a pipe, a terminal, a device) is read once, its lines kept
 * aside in memory or in a private temporary file in $TMPDIR (or /tmp) that is
 * unlinked at once. Returns null if the stream cannot be read, or a line is too
 * long (errno EFBIG, and vorn_io_last_failure says which line). */
VORN_API vorn_io_adapter *vorn_io_nlfile_adapter(FILE *keys_fd);
/* As vorn_io_nlfile_adapter, limited to the first nkeys lines (fewer if the file
 * has fewer lines: key_count is then the file's line count). Nothing beyond the
 * nkeys-th line is read, so an endless stream gives its first nkeys lines. */
VORN_API vorn_io_adapter *vorn_io_nlnkfile_adapter(FILE *keys_fd, uint32_t nkeys);
/* Why the latest line source made on this thread was refused for its keys
 * ("line N is longer than ... bytes, the longest key"); "" otherwise. */
VORN_API const char *vorn_io_last_failure(void);
/* Frees a line source, not its stream. */
VORN_API void vorn_io_nlfile_adapter_destroy(vorn_io_adapter *key_source);

/* nkeys NUL-terminated strings; the array and the strings stay the caller's. */
VORN_API vorn_io_adapter *vorn_io_vector_adapter(char **vector, uint32_t nkeys);
/* nkeys keys of any bytes, NUL included: key i is the lengths[i] bytes at keys[i].
 * Both arrays and the keys stay the caller's. */
VORN_API vorn_io_adapter *vorn_io_byte_vector_adapter(const char *const *keys, const uint32_t *lengths,
                                                      uint32_t nkeys);
VORN_API void vorn_io_byte_vector_adapter_destroy(vorn_io_adapter *key_source);
/* nkeys records of struct_size bytes each; key i is the key_len bytes at key_offset
 * inside record i. */
VORN_API vorn_io_adapter *vorn_io_struct_vector_adapter(void *vector, uint32_t struct_size,
                                                        uint32_t key_offset, uint32_t key_len,
                                                        uint32_t nkeys);
/* Any of these destructors frees a vector, byte-string or record source. */
VORN_API void vorn_io_vector_adapter_destroy(vorn_io_adapter *key_source);
VORN_API void vorn_io_struct_vector_adapter_destroy(vorn_io_adapter *key_source);

/* Looks for a key that the source gives twice (no perfect hash function exists
 * then). Returns 1 and sets *first < *second to the indexes of the two copies (the
 * later one is the first key in source order that repeats an earlier key); 0 when
 * every key is distinct; -1 when the check could not be made (no source, or not
 * enough memory: it needs 8 bytes per key). */
VORN_API int vorn_find_repeated_key(vorn_io_adapter *key_source, uint32_t *first, uint32_t *second);

/* ---- Settings ---- */

VORN_API vorn_config *vorn_config_new(vorn_io_adapter *key_source);
/* Chooses the algorithm and creates its settings record. */
VORN_API void vorn_config_set_algo(vorn_config *config, VORN_ALGO algo);
/* Hash functions to use, a list ended by VORN_HASH_COUNT; call after set_algo. */
VORN_API void vorn_config_set_hashfuncs(vorn_config *config, VORN_HASH *hashfuncs);
VORN_API void vorn_config_set_verbosity(vorn_config *config, uint32_t verbosity);
VORN_API void vorn_config_set_graphsize(vorn_config *config, double c);
/* Setters that reach only the algorithms they concern; for the others they do nothing. */
VORN_API void vorn_config_set_b(vorn_config *config, uint32_t b);
VORN_API void vorn_config_set_keys_per_bin(vorn_config *config, uint32_t keys_per_bin);
VORN_API void vorn_config_set_tmp_dir(vorn_config *config, const char *tmp_dir);
VORN_API void vorn_config_set_mphf_fd(vorn_config *config, FILE *mphf_fd);
VORN_API void vorn_config_set_memory_availability(vorn_config *config, uint32_t memory_availability);
/* Builds on this record draw their hash seeds from a random sequence of their own,
 * the one rand() gives after srand(seed): the same seed builds the same function
 * as srand(seed) before vorn_new would, on any thread, whatever else draws from
 * rand() meanwhile. Without it, builds draw from the process-wide rand(). */
VORN_API void vorn_config_set_seed(vorn_config *config, uint32_t seed);
/* What a build on config uses for one setting (param, a VORN_PARAM value): sets
 * *given to the value the caller set (0 when none; for c, the record's c) and
 * *used to the value the chosen algorithm builds with: the given one, the
 * default for 0, or a replacement for a value outside what the algorithm accepts
 * (vorn_algo_param_bounds; with verbosity, a build names each replacement as it
 * begins). Returns 1 when a given value is replaced, 0 when it is used as given
 * or none was given, and -1, setting nothing, when the algorithm does not read
 * the setting or it has no range (the temporary directory), or config or param
 * is unknown. Either pointer may be null. */
VORN_API int vorn_config_setting(const vorn_config *config, int param, double *given, double *used);
/* Why the latest vorn_new on this record failed, one line ending in a line feed
 * (the line the build says last with verbosity on, or the front door's own: a
 * repeated key, an unknown algorithm, no key source); "" when it succeeded or no
 * build ran. Kept in the record: valid until the record's next build or its
 * destruction, and never shared between records. */
VORN_API const char *vorn_config_last_failure(const vorn_config *config);
/* Threads a build may use (BRZ builds its buckets on them; the others use one).
 * 0 and 1 mean one; the function is the same whatever the number. */
VORN_API void vorn_config_set_threads(vorn_config *config, uint32_t threads);
/* Lets another thread stop a build on this record. Builds read *stop atomically
 * (write it with an atomic store, such as __atomic_store_n) before each attempt
 * and along their searches, and once it is nonzero give up: they free what they
 * made, remove their temporary files and fail with the reason "The build was
 * stopped\n". A pass over the keys already begun is finished first; a flag raised
 * before vorn_new returns always fails the build. Null, the default, never stops;
 * *stop must outlive every build on the record. */
VORN_API void vorn_config_set_stop(vorn_config *config, const int *stop);
VORN_API void vorn_config_destroy(vorn_config *config);

/* ---- Functions ---- */

/* Builds a function; null if the build failed or the algorithm is not available. */
VORN_API vorn_mphf *vorn_new(vorn_config *config);
/* The index of key: below vorn_size() for every key of the set, some value for any
 * other key. mphf must be a function (evaluation checks nothing, for speed). */
VORN_API uint32_t vorn_search(const vorn_mphf *mphf, const char *key, uint32_t keylen);
/* out[i] = vorn_search(mphf, keys[i], lengths[i]) for every i below count, the
 * same values one-by-one queries give; the memory reads of many keys are kept in
 * flight at once, which is faster than a loop for large functions. */
VORN_API void vorn_search_batch(const vorn_mphf *mphf, const char *const *keys, const uint32_t *lengths,
                                uint32_t count, uint32_t *out);
/* The size of the range; 0 for no function. */
VORN_API uint32_t vorn_size(const vorn_mphf *mphf);
/* The algorithm that built the function; VORN_COUNT for no function. */
VORN_API VORN_ALGO vorn_algorithm(const vorn_mphf *mphf);
/* Writes the function to an open stream; returns 1, or 0 if it could not be written. */
VORN_API int vorn_dump(vorn_mphf *mphf, FILE *out);
/* Reads a function written by vorn_dump; null if the stream does not hold a whole,
 * consistent function of an available algorithm. */
VORN_API vorn_mphf *vorn_load(FILE *in);
VORN_API void vorn_destroy(vorn_mphf *mphf);

/* ---- Packed form: one self-contained block evaluated in place ---- */

VORN_API uint32_t vorn_packed_size(const vorn_mphf *mphf);
/* Writes vorn_packed_size(mphf) bytes at packed_mphf. The block holds no pointers:
 * it may be copied, stored or mapped, and outlives mphf. */
VORN_API void vorn_pack(const vorn_mphf *mphf, void *packed_mphf);
/* Evaluation trusts the block: hand it only blocks made by vorn_pack, or checked. */
VORN_API uint32_t vorn_search_packed(const void *packed_mphf, const char *key, uint32_t keylen);
/* out[i] = vorn_search_packed(packed_mphf, keys[i], lengths[i]) for every i below count. */
VORN_API void vorn_search_packed_batch(const void *packed_mphf, const char *const *keys, const uint32_t *lengths,
                                       uint32_t count, uint32_t *out);
/* The range of the packed function at block (its vorn_size), for a block made by
 * vorn_pack or checked. BMZ and BMZ8 blocks do not record their key count and
 * nothing in them determines it: for them, and for a block of no known
 * algorithm, the answer is 0, never a guess. Every other block gives its range. */
VORN_API uint32_t vorn_packed_range(const void *block);
/* 1 if the length bytes at block are exactly one packed function: a known
 * algorithm, every field consistent with the others and every array inside the
 * block; then vorn_search_packed reads only inside it, for any key. 0 otherwise.
 * The values that bound an index are checked too, so a block that passes
 * answers within its algorithm's promise for its vorn_packed_range.
 * Reads the block once; a block from outside the program (a file, the network)
 * should pass this before it is evaluated. */
VORN_API int vorn_packed_check(const void *block, size_t length);
/* Maps a file holding one packed function (as `hashgen -g --packed` writes it)
 * read-only into memory and checks it with vorn_packed_check; nothing is copied.
 * Returns the block for vorn_search_packed and sets *length, or null if the file
 * cannot be opened or mapped or holds no valid packed function. Only a regular
 * file is mapped: a FIFO, a device or a directory is refused without blocking.
 * The mapping shows the file as it is on disk: if another program truncates the
 * file while it is mapped, a query that reads beyond the new end is killed by
 * SIGBUS, and bytes changed in place change the answers. Replace a mapped file
 * by renaming a new one over it (as hashgen does), never by rewriting it. */
VORN_API const void *vorn_packed_map(const char *path, size_t *length);
/* Unmaps a block from vorn_packed_map, given its length. */
VORN_API void vorn_packed_unmap(const void *block, size_t length);

/* ---- Sharded functions: past 2^32 keys, built on several threads ----
 *
 * A partition hash with a seed of its own splits the keys into shards; each
 * shard is an ordinary function of the configured algorithm, and a table of
 * 64-bit offsets joins them: a key's index is its shard's offset plus its index
 * inside the shard, below vorn_sharded_size(). The function is minimal when its
 * algorithm is. Shards can be built on several threads, or built apart (in other
 * processes or on other machines) and assembled. */
typedef struct vorn_sharded vorn_sharded;

/* At most this many shards. */
#define VORN_SHARDED_MAX_SHARDS (1u << 24)

/* The shard (below shards) that the partition hash with this seed gives a key. */
VORN_API uint32_t vorn_sharded_shard_of(uint32_t partition_seed, uint32_t shards, const char *key, uint32_t keylen);

/* Builds a sharded function of config's keys with config's algorithm and
 * settings, the shards built on `threads` threads (0 and 1 mean one). The partition
 * seed is drawn like every seed of a build on config (vorn_config_set_seed); the
 * function is the same, byte for byte, whatever the thread count and whatever the
 * order of the keys. The keys are held in memory once, with 16 bytes a key beside
 * them. Null on failure; vorn_config_last_failure(config) says why. */
VORN_API vorn_sharded *vorn_sharded_new(vorn_config *config, uint32_t shards, uint32_t threads);
/* As vorn_sharded_new with this partition seed instead of a drawn one: the same
 * function as the parts built with it and assembled. */
VORN_API vorn_sharded *vorn_sharded_new_with_seed(vorn_config *config, uint32_t partition_seed, uint32_t shards,
                                                  uint32_t threads);
/* As vorn_sharded_new_with_seed for key sets larger than memory: the partition
 * writes each shard's keys to a private temporary file in tmp_dir (null:
 * /var/tmp; the files are unlinked at once and take the keys' bytes plus 8 per
 * key), and each thread holds one shard's keys at a time. memory_mb = 0 keeps the
 * keys in memory instead. The function is the same either way. */
VORN_API vorn_sharded *vorn_sharded_new_within(vorn_config *config, uint32_t partition_seed, uint32_t shards,
                                               uint32_t threads, uint32_t memory_mb, const char *tmp_dir);
VORN_API uint64_t vorn_sharded_search(const vorn_sharded *sharded, const char *key, uint32_t keylen);
/* out[i] = vorn_sharded_search(sharded, keys[i], lengths[i]) for every i below count. */
VORN_API void vorn_sharded_search_batch(const vorn_sharded *sharded, const char *const *keys,
                                        const uint32_t *lengths, uint32_t count, uint64_t *out);
/* The size of the range; 0 for no function. */
VORN_API uint64_t vorn_sharded_size(const vorn_sharded *sharded);
VORN_API uint32_t vorn_sharded_shard_count(const vorn_sharded *sharded);
VORN_API uint32_t vorn_sharded_partition_seed(const vorn_sharded *sharded);
/* The algorithm of the shards. */
VORN_API VORN_ALGO vorn_sharded_algo(const vorn_sharded *sharded);
/* Writes the function to an open stream; returns 1, or 0 if it could not be written. */
VORN_API int vorn_sharded_dump(const vorn_sharded *sharded, FILE *out);
/* Reads a function written by vorn_sharded_dump; null if the stream does not hold
 * a whole, consistent sharded function. */
VORN_API vorn_sharded *vorn_sharded_load(FILE *in);
VORN_API void vorn_sharded_destroy(vorn_sharded *sharded);

/* 1 if the stream's next bytes begin a sharded function (as vorn_sharded_dump
 * writes it), 0 otherwise; the stream is left where it was. For programs that
 * take either kind of file. */
VORN_API int vorn_sharded_is_stored(FILE *in);

/* Packed form: one block, evaluated in place. vorn_packed_check and
 * vorn_packed_map accept it; evaluate it with vorn_sharded_search_packed (the
 * 32-bit vorn_search_packed gives UINT32_MAX for it). */
VORN_API uint64_t vorn_sharded_packed_size(const vorn_sharded *sharded);
VORN_API void vorn_sharded_pack(const vorn_sharded *sharded, void *packed);
VORN_API uint64_t vorn_sharded_search_packed(const void *packed, const char *key, uint32_t keylen);
VORN_API void vorn_sharded_search_packed_batch(const void *packed, const char *const *keys, const uint32_t *lengths,
                                               uint32_t count, uint64_t *out);
/* The size of the range of a packed sharded function. */
VORN_API uint64_t vorn_sharded_packed_range(const void *packed);
/* 1 if a block that passed vorn_packed_check is a sharded function, 0 if it is a
 * single-algorithm one. */
VORN_API int vorn_packed_is_sharded(const void *block);

/* ---- Sharded functions built in parts ----
 *
 * 1. Draw a partition seed (vorn_sharded_draw_seed) and choose the shard count S.
 * 2. For every shard i, anywhere: vorn_sharded_build_shard over the keys of shard i
 *    (those with vorn_sharded_shard_of(seed, S, key) == i; a source holding other
 *    keys is refused), then vorn_sharded_part_dump to a file.
 * 3. vorn_sharded_assemble over the S part files.
 * The assembled function has the bytes a vorn_sharded_new with that seed gives. */

/* A partition seed drawn as config's builds draw their seeds. */
VORN_API uint32_t vorn_sharded_draw_seed(vorn_config *config);
/* Builds shard `index` of S over config's keys. A shard of no keys is no failure:
 * it gives null with *keys 0 and an empty failure line. Otherwise null on failure
 * (vorn_config_last_failure says why). *keys receives the shard's key count. */
VORN_API vorn_mphf *vorn_sharded_build_shard(vorn_config *config, uint32_t partition_seed, uint32_t shards,
                                             uint32_t index, uint32_t *keys);
/* Writes shard `index` of S, built over `keys` keys (shard may be null for none),
 * as a part file. Returns 1, or 0 if it could not be written. */
VORN_API int vorn_sharded_part_dump(const vorn_mphf *shard, uint32_t partition_seed, uint32_t shards,
                                    uint32_t index, uint32_t keys, FILE *out);
/* Joins `count` part streams into one function. Every shard must come once, all
 * with the same shard count, partition seed and algorithm (a shard of no keys has
 * none), each of a size that fits its key count (equal for minimal algorithms);
 * with expected_keys (may be null) shard i must have exactly expected_keys[i] keys,
 * as the partition step counted them. Null on failure, with one line saying why
 * in why[why_size] (if why is not null). */
VORN_API vorn_sharded *vorn_sharded_assemble(FILE *const *parts, uint32_t count, const uint32_t *expected_keys,
                                             char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
