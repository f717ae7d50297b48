// Writes the seed corpora of the fuzz targets: real stored functions made with
// hashgen and fixed seeds, dumps of small sequences and rank sets, key files and
// key-record files with the edge cases each reader must handle. Run it again
// only to regenerate the seeds (inputs found by fuzzing are kept beside them):
//
//   make_seeds <hashgen> <corpus directory> <directory of scratch files>
#include "succinct/compressed_rank.h"
#include "succinct/compressed_seq.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// Set once from the command line in main and read by every write below, so it must be assigned
// before the first seed is written.
std::string corpus;

// Each seed goes to corpus/target/name, and any open or write failure ends the run with status 1;
// the target directory must already exist, since std::ofstream does not create directories.
void write(const std::string &target, const std::string &name, const std::string &bytes)
{
    std::ofstream out(corpus + "/" + target + "/" + name, std::ios::binary);
    out << bytes;
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
}

std::string read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as the empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value's four bytes in host byte order, as the readers take their u32 fields.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// A length-prefixed record: record("abc") is the 4-byte length 3 followed by "abc", 7 bytes in
// all.
std::string record(const std::string &key) { return u32(static_cast<uint32_t>(key.size())) + key; }

// Deterministic values without depending on the library's random draws.
std::vector<uint32_t> lcg_values(uint32_t n, uint32_t seed, uint32_t modulus)
{
    std::vector<uint32_t> values(n);
    for (auto &v : values) {
        // Wraps modulo 2^32 as a uint32_t; from seed 1 the first step gives 1015568748.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a power-of-two LCG repeat with short periods, so they are dropped first:
        // 1015568748 >> 8 is 3967065, and 3967065 % 16 is 9, the first of small_values.
        v = (seed >> 8) % modulus;
    }
    return values;
}

void sequence(const std::string &name, const std::vector<uint32_t> &values)
{
    compressed_seq cs;
    compressed_seq_init(&cs);
    // A set the generator refuses stops the whole run, so no corpus is left half-written.
    if (!compressed_seq_generate(&cs, values.data(), static_cast<uint32_t>(values.size()))) std::exit(1);
    char *buf = nullptr;
    uint32_t len = 0;
    // The dump hands back a buffer that is released with std::free once its bytes are copied into
    // the seed.
    compressed_seq_dump(&cs, &buf, &len);
    write("fuzz_compressed_seq", name, std::string(buf, len));
    std::free(buf);
    compressed_seq_destroy(&cs);
}

void rank_set(const std::string &name, const std::vector<uint32_t> &values)
{
    compressed_rank cr;
    compressed_rank_init(&cr);
    // Same steps as sequence, for the rank-set target.
    if (!compressed_rank_generate(&cr, values.data(), static_cast<uint32_t>(values.size()))) std::exit(1);
    char *buf = nullptr;
    uint32_t len = 0;
    compressed_rank_dump(&cr, &buf, &len);
    write("fuzz_compressed_rank", name, std::string(buf, len));
    std::free(buf);
    compressed_rank_destroy(&cr);
}

// hashgen -g over keys with a fixed seed; the stored function's bytes.
std::string stored_function(const std::string &hashgen, const std::string &scratch, const std::string &algo,
                            const std::vector<std::string> &keys, const std::string &options)
{
    const std::string key_file = scratch + "/keys.txt", mph = scratch + "/keys.mph";
    std::ofstream out(key_file, std::ios::binary);
    // One key per line; words() makes no key with a line feed, so each key stays one line.
    for (const auto &key : keys) out << key << '\n';
    out.close();
    // Seed 1 makes a rerun produce the same bytes; keys.txt and keys.mph are overwritten on every
    // call, so the result must be read before the next call.
    const std::string command =
        hashgen + " -g -a " + algo + " -s 1 " + options + " -m " + mph + " " + key_file;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return read(mph);
}

std::vector<std::string> words(uint32_t n)
{
    std::vector<std::string> keys;
    // Multiplying by 7919 spreads the digits while keeping the keys distinct: key0, key7919,
    // key15838, and so on.
    for (uint32_t i = 0; i < n; ++i) keys.push_back("key" + std::to_string(i * 7919u));
    return keys;
}

// The name, its NUL and the 4-byte size.
size_t header_size(const std::string &stored) { return stored.find('\0') + 5; }

} // namespace

int main(int argc, char **argv)
{
    // Three arguments: the hashgen program, the corpus root and a directory for the scratch key
    // and function files.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s hashgen corpus-dir scratch-dir\n", argv[0]);
        return 1;
    }
    const std::string hashgen = argv[1], scratch = argv[3];
    corpus = argv[2];

    // Stored functions of every algorithm, and each header over the others' bodies.
    struct function_seed {
        const char *algo;
        const char *name;
        uint32_t keys;
        const char *options;
    };
    // Each row yields one seed for fuzz_load_<algo>; the rows with a key count above zero also
    // yield a packed seed.
    const function_seed functions[] = {
        {"bdz_ph", "keys1", 1, ""},     {"bdz_ph", "keys40", 40, ""},   {"bdz_ph", "keys200", 200, ""},
        {"bdz_ph", "keys0", 0, ""},     {"bmz8", "keys1", 1, ""},       {"bmz8", "keys40", 40, ""},
        {"bmz8", "keys200", 200, ""},   {"chd_ph", "keys1", 1, ""},     {"chd_ph", "keys40", 40, ""},
        {"chd_ph", "keys200", 200, ""}, {"chd_ph", "keys200_t3", 200, "-t 3 -b 5 -c 0.9"},
        {"chm", "keys1", 1, ""},        {"chm", "keys40", 40, ""},      {"chm", "keys200", 200, "-c 3"},
        {"bmz", "keys1", 1, ""},        {"bmz", "keys40", 40, ""},      {"bmz", "keys200", 200, "-c 1.0"},
        {"bdz", "keys1", 1, ""},        {"bdz", "keys40", 40, ""},      {"bdz", "keys200", 200, "-b 3"},
        {"chd", "keys1", 1, ""},        {"chd", "keys40", 40, ""},      {"chd", "keys200_t3", 200, "-t 3 -c 0.9"},
        {"fch", "keys1", 1, ""},        {"fch", "keys40", 40, ""},      {"fch", "keys200", 200, "-c 3"},
        {"brz", "keys1", 1, ""},        {"brz", "keys40", 40, ""},      {"brz", "keys200", 200, "-b 64"},
        // The fast hash kind's 8-byte seed, under every algorithm.
        {"bdz_ph", "keys40_xxh3", 40, "-f xxh3"},
        {"bmz8", "keys40_xxh3", 40, "-f xxh3 -f xxh3"},
        {"chd_ph", "keys40_xxh3", 40, "-f xxh3"},
        {"chm", "keys40_xxh3", 40, "-f xxh3 -f xxh3"},
        {"bmz", "keys40_xxh3", 40, "-f xxh3 -f xxh3"},
        {"bdz", "keys40_xxh3", 40, "-f xxh3"},
        {"chd", "keys40_xxh3", 40, "-f xxh3"},
        {"fch", "keys40_xxh3", 40, "-f xxh3"},
        {"brz", "keys200_xxh3", 200, "-f xxh3 -f xxh3 -b 64"},
    };
    // Filled only from rows named exactly "keys40", one per algorithm listed, so the nine
    // algorithms give 9 × 8 = 72 crossed seeds below.
    std::vector<std::pair<std::string, std::string>> forty; // algorithm, stored bytes
    for (const auto &f : functions) {
        const std::string bytes = stored_function(hashgen, scratch, f.algo, words(f.keys), f.options);
        write(std::string("fuzz_load_") + f.algo, f.name, bytes);
        // The one zero-key row, bdz_ph keys0, gets no packed seed.
        if (f.keys > 0) {
            // The packed block of the same function, for the check of packed blocks.
            write("fuzz_packed_check", std::string(f.algo) + "_" + f.name,
                  stored_function(hashgen, scratch, f.algo, words(f.keys), std::string(f.options) + " --packed"));
        }
        if (std::string(f.name) == "keys40") forty.emplace_back(f.algo, bytes);
    }
    // The first header_size bytes of one algorithm's file, followed by everything after the header
    // of another's. With a name of three characters the header is 8 bytes: the NUL at 3, plus 5.
    for (const auto &[header_algo, header_bytes] : forty)
        for (const auto &[body_algo, body_bytes] : forty)
            if (header_algo != body_algo)
                write("fuzz_load_" + header_algo, "header_over_" + body_algo,
                      header_bytes.substr(0, header_size(header_bytes)) + body_bytes.substr(header_size(body_bytes)));

    // Each seed is a dump made by the library itself, so the seeds start out as inputs the reader
    // accepts.
    sequence("worked_0_1_2_3", {0, 1, 2, 3});
    sequence("zeros", std::vector<uint32_t>(40, 0));
    sequence("one_value", {7});
    sequence("largest_value", {0xFFFFFFFE, 0, 1});
    sequence("small_values", lcg_values(100, 1, 16));
    sequence("wide_values", lcg_values(70, 2, 1u << 20));

    // The values include a repeat, so duplicates are seeded too.
    rank_set("worked_2_5_5_9", {2, 5, 5, 9});
    rank_set("single_zero", {0});
    std::vector<uint32_t> dense(64);
    for (uint32_t i = 0; i < 64; ++i) dense[i] = i;
    rank_set("dense", dense);
    rank_set("sparse", {10, 1000, 100000, 4000000000u, 0xFFFFFFFF});
    rank_set("long_group", {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 40, 41, 1000});

    // Line files: byte 0 the number of copies (below 0xF0: one), byte 1 the key limit.
    const std::string once = std::string("\x00", 1) + "\x05";
    // The two-byte prefix is built with explicit lengths so that the zero byte survives; a plain
    // literal would stop at it.
    write("fuzz_line_source", "lines", once + "apple\nbanana\ncherry\n");
    write("fuzz_line_source", "no_final_line_feed", once + "apple\nbanana");
    write("fuzz_line_source", "empty_lines", once + "\n\n\nx\n\n");
    // The length 7 keeps the NULs that a plain C string would cut off.
    write("fuzz_line_source", "embedded_nul", once + std::string("a\0b\n\0\n\0", 7));
    write("fuzz_line_source", "crlf", once + "one\r\ntwo\r\n");
    write("fuzz_line_source", "empty", once);
    // These seeds set the prefix bytes directly instead of using once, so the body is repeated.
    write("fuzz_line_source", "long_line", "\xFD\xFF" + std::string("0123456789abcdef"));   // 128 KiB, one line
    write("fuzz_line_source", "many_lines", "\xFB\x02" + std::string("0123456789abcde\n")); // 2048 lines

    // Key-record files: 4 bytes of settings, then the records.
    const std::string keys_abc_hello = record("abc") + record("hello");
    // The settings are built with an explicit length of 4 so that their zero bytes are kept.
    write("fuzz_key_records", "abc_hello_capacity_8", std::string("\x00\x01\x07\x07", 4) + keys_abc_hello);
    write("fuzz_key_records", "four_entries", std::string("\x03\x40\x03\x10", 4) + keys_abc_hello + record("") +
                                                  record("x") + record("a longer key than most") + record("yz"));
    write("fuzz_key_records", "empty_key", std::string("\x00\x00\x03\x03", 4) + record("") + record(""));
    // After one whole record, fewer than four bytes of the next length follow.
    write("fuzz_key_records", "cut_in_length", std::string("\x01\x10\x05\x05", 4) + record("abc") + "\x05\x00");
    // The record announces 9 key bytes, but only 3 follow.
    write("fuzz_key_records", "cut_in_key", std::string("\x01\x10\x05\x05", 4) + record("abc") + u32(9) + "abc");
    write("fuzz_key_records", "key_longer_than_capacity",
          std::string("\x02\x02\x01\x02", 4) + record(std::string(100, 'k')) + record("tail"));
    // A length of 0xFFFFFFFF followed by only 5 bytes.
    write("fuzz_key_records", "huge_length", std::string("\x00\x08\x08\x08", 4) + u32(0xFFFFFFFF) + "short");
    // The same two records four times over, after their own settings bytes.
    write("fuzz_key_records", "missing_and_unopened", std::string("\x0F\x20\x04\x04", 4) + keys_abc_hello +
                                                           keys_abc_hello + keys_abc_hello + keys_abc_hello);
    return 0;
}
