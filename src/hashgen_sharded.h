// hashgen's sharded modes: a sharded build on several threads (--shards), one
// shard built apart (--part), and the assembly of parts (--assemble). main.cpp
// keeps the option table and the output file; the modes live here.
#pragma once

#include "vorn.h"

#include "program_support.h"

#include <cstdint>
#include <cstdio>
#include <getopt.h>

namespace hashgen {

struct shard_settings {
    uint32_t shards = 0; // 0: no sharding
    bool part = false;
    uint32_t index = 0;
    bool seed_given = false;
    uint32_t partition_seed = 0;
    bool assemble = false;
};

enum sharding_option : int { shards_option = 0x200, part_option, partition_seed_option, assemble_option };

#define HASHGEN_SHARDING_LONG_OPTIONS                                                                              \
    {"shards", required_argument, nullptr, hashgen::shards_option},                                                \
        {"part", required_argument, nullptr, hashgen::part_option},                                                \
        {"partition-seed", required_argument, nullptr, hashgen::partition_seed_option},                            \
        {"assemble", no_argument, nullptr, hashgen::assemble_option}

inline bool is_sharding_option(int option) { return option >= shards_option && option <= assemble_option; }

// Takes one of the options above; false, having said why, for a bad value.
bool parse_sharding_option(int option, const char *value, shard_settings *s);

// False, having said why, for options that do not go together.
bool sharding_options_agree(const shard_settings &s, bool generate, bool packed);

// Builds the sharded function (or the one part) of config's keys and writes it
// to out. 0 on success; otherwise the exit status, the reason said.
int generate_sharded(vorn_config *config, const shard_settings &s, uint32_t threads, bool packed, uint32_t verbosity,
                     FILE *out, const vorn_tools::key_file &keys);

// Assembles the part files named by paths[0..count) and writes the function to
// out; 0 on success, otherwise the exit status, the reason said.
int assemble_parts(char *const *paths, int count, bool packed, uint32_t verbosity, FILE *out);

} // namespace hashgen
