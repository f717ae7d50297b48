// hashgen and packcheck on the inputs users get wrong: key files that are empty,
// repeat a key, are directories, cannot be read; function files that are cut
// short, carry one algorithm's header over another's body, are directories or
// cannot be read. Every row is a real run of the program: its exact message and
// exit status, nothing on standard output (and, in the sanitizer build, no
// finding, which would change the status).
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string hashgen = HASHGEN_PATH;
const std::string packcheck = std::string(VORN_TOOLS_DIR) + "/packcheck";

// Root reads files whatever their mode: the rows about unreadable files then run
// the program as this unprivileged user instead.
constexpr const char *unprivileged_id = "65534";
const std::string setpriv = "/usr/bin/setpriv";

run_result run_unprivileged(const std::string &program, const std::vector<std::string> &args)
{
    if (geteuid() != 0) return run_program(program, args);
    std::vector<std::string> wrapped = {std::string("--reuid=") + unprivileged_id,
                                        std::string("--regid=") + unprivileged_id, "--clear-groups", program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return run_program(setpriv, wrapped);
}

// Why the unreadable-file rows cannot run here, or empty when they can.
std::string unprivileged_unavailable()
{
    if (geteuid() != 0) return "";
    if (access(setpriv.c_str(), X_OK) != 0) return "running as root and " + setpriv + " is missing";
    // The programs (and the directories above them) must be reachable by that user.
    run_result probe = run_unprivileged(hashgen, {"-V"});
    if (probe.status != 0 || probe.out != "2.0\n") return "the programs cannot be run as user " + std::string(unprivileged_id);
    return "";
}

// Every algorithm the library offers.
const std::vector<const char *> algorithms(std::begin(vorn_names), std::end(vorn_names));

struct row {
    std::string what;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool unprivileged = false; // the file must be unreadable: run without root's rights
};

void check_rows(const std::vector<row> &rows)
{
    const std::string unavailable = unprivileged_unavailable();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.unprivileged && !unavailable.empty()) {
            std::printf("skipped \"%s\": %s\n", r.what.c_str(), unavailable.c_str());
            continue;
        }
        run_result got = r.unprivileged ? run_unprivileged(r.program, r.args) : run_program(r.program, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.out, "");
    }
}

class BadInputs : public testing::Test {
protected:
    temp_dir dir;
    std::vector<std::string> keys = random_keys(40, 31);
    std::string key_file = dir.path("keys.txt");
    std::string empty_keys = dir.path("empty.txt");
    std::string repeated_keys = dir.path("repeated.txt");
    std::string locked = dir.path("locked");
    std::string subdir = dir.path("subdir");
    // Reading at offset 0 of one's own memory fails: a file that opens but cannot be read.
    std::string unreadable_contents = "/proc/self/mem";

    void SetUp() override
    {
        write_lines(key_file, keys);
        write_file(empty_keys, "");
        std::vector<std::string> repeated = keys;
        repeated.push_back(keys[17]);
        write_lines(repeated_keys, repeated);
        write_file(locked, "x\n");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        ASSERT_TRUE(std::filesystem::create_directory(subdir));
        // The unprivileged user must reach the files, not read the locked one.
        ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
        for (const char *algo : algorithms) {
            run_result built = run_program(hashgen, {"-g", "-a", algo, "-s", "1", "-m", mph(algo), key_file});
            ASSERT_EQ(built.status, 0) << algo << ": " << built.err;
        }
    }

    std::string mph(const std::string &algo) const { return dir.path(algo + ".mph"); }

    // The index that a loaded function gives key, as the programs will see it.
    uint32_t index_of(const std::string &algo, const std::string &key) const
    {
        std::unique_ptr<vorn_mphf, decltype(&vorn_destroy)> f(load_from_string(read_file(mph(algo))), &vorn_destroy);
        EXPECT_NE(f, nullptr);
        return f ? vorn_search(f.get(), key.data(), static_cast<uint32_t>(key.size())) : 0;
    }
};

TEST_F(BadInputs, KeyFiles)
{
    const std::string cannot_build = "Unable to create minimum perfect hashing function\n";
    // The library's reason follows the failure line.
    const auto at_least_one = [](const std::string &name) { return "The number of keys in " + name + " must be at least 1.\n"; };
    // A repeated key is named with its lines, counted from 1.
    const std::string repeats =
        cannot_build + "Repeated key " + keys[17] + " on lines 18 and 41: the keys must be distinct\n";
    std::vector<row> rows = {
        // BDZ_PH builds over no keys (three vertices, nothing to place); the
        // others need at least one key.
        {"empty key file, bdz_ph", hashgen, {"-g", "-a", "bdz_ph", "-m", dir.path("e.mph"), empty_keys}, 0, ""},
        {"empty key file, bmz8", hashgen, {"-g", "-a", "bmz8", "-m", dir.path("e.mph"), empty_keys}, 255,
         cannot_build + "The number of keys in BMZ8 must be greater than 0.\n"},
        {"empty key file, chd_ph", hashgen, {"-g", "-a", "chd_ph", "-m", dir.path("e.mph"), empty_keys}, 255,
         cannot_build + at_least_one("CHD_PH")},
        {"repeated key, bmz8", hashgen, {"-g", "-a", "bmz8", "-m", dir.path("r.mph"), repeated_keys}, 255, repeats},
        {"repeated key, chd_ph", hashgen, {"-g", "-a", "chd_ph", "-m", dir.path("r.mph"), repeated_keys}, 255,
         repeats},
        {"empty key file, chm", hashgen, {"-g", "-a", "chm", "-m", dir.path("e.mph"), empty_keys}, 255, cannot_build + at_least_one("CHM")},
        {"empty key file, bmz", hashgen, {"-g", "-a", "bmz", "-m", dir.path("e.mph"), empty_keys}, 255, cannot_build + at_least_one("BMZ")},
        {"repeated key, chm", hashgen, {"-g", "-a", "chm", "-m", dir.path("r.mph"), repeated_keys}, 255, repeats},
        {"repeated key, bmz", hashgen, {"-g", "-a", "bmz", "-m", dir.path("r.mph"), repeated_keys}, 255, repeats},
        {"empty key file, bdz", hashgen, {"-g", "-a", "bdz", "-m", dir.path("e.mph"), empty_keys}, 255, cannot_build + at_least_one("BDZ")},
        {"empty key file, chd", hashgen, {"-g", "-a", "chd", "-m", dir.path("e.mph"), empty_keys}, 255, cannot_build + at_least_one("CHD")},
        {"repeated key, bdz", hashgen, {"-g", "-a", "bdz", "-m", dir.path("r.mph"), repeated_keys}, 255, repeats},
        {"repeated key, chd", hashgen, {"-g", "-a", "chd", "-m", dir.path("r.mph"), repeated_keys}, 255, repeats},
        {"empty key file, fch", hashgen, {"-g", "-a", "fch", "-m", dir.path("e.mph"), empty_keys}, 255, cannot_build + at_least_one("FCH")},
        {"repeated key, fch", hashgen, {"-g", "-a", "fch", "-m", dir.path("r.mph"), repeated_keys}, 255, repeats},
        {"empty key file, brz", hashgen, {"-g", "-a", "brz", "-d", dir.path(""), "-m", dir.path("e.mph"), empty_keys},
         255, cannot_build + at_least_one("BRZ")},
        {"repeated key, brz", hashgen, {"-g", "-a", "brz", "-d", dir.path(""), "-m", dir.path("r.mph"), repeated_keys},
         255, repeats},
        {"missing temporary directory, brz", hashgen,
         {"-g", "-a", "brz", "-d", dir.path("missing"), "-m", dir.path("d.mph"), key_file}, 255,
         cannot_build + "Unable to create a temporary file in " + dir.path("missing") + ": No such file or directory\n"},
        {"directory as key file, generation", hashgen, {"-g", "-a", "bdz_ph", subdir}, 255,
         "Unable to open file " + subdir + ": Is a directory\n"},
    };
    for (const std::string &program : {hashgen, packcheck}) {
        for (const char *algo : algorithms) {
            // Nothing to check is no failure.
            rows.push_back({"empty key file, query of " + std::string(algo), program, {"-m", mph(algo), empty_keys}, 0, ""});
        }
        for (const char *algo : algorithms) {
            const std::string repeated = keys[17];
            const std::string bin = std::to_string(index_of(algo, repeated));
            const std::string more = program == hashgen ? "More than 1 keys were mapped to bin " + bin + "\n" : "";
            rows.push_back({"repeated key, query of " + std::string(algo), program, {"-m", mph(algo), repeated_keys}, 1,
                            more + "Duplicated or unknown key " + repeated + " in the input\n"});
        }
    }
    struct run_mode {
        std::string program;
        std::vector<std::string> options;
    };
    const run_mode modes[] = {
        {hashgen, {"-g", "-a", "bdz_ph", "-m", dir.path("u.mph")}},
        {hashgen, {"-m", mph("bdz_ph")}},
        {packcheck, {"-m", mph("bdz_ph")}},
    };
    for (const run_mode &m : modes) {
        const std::string how = m.program + " " + m.options[0];
        std::vector<std::string> args = m.options;
        args.push_back(locked);
        rows.push_back({"unreadable key file, " + how, m.program, args, 255,
                        "Unable to open file " + locked + ": Permission denied\n", true});
        args.back() = unreadable_contents;
        rows.push_back({"key file that opens but cannot be read, " + how, m.program, args, 255,
                        "Unable to open file " + unreadable_contents + ": Input/output error\n"});
    }
    check_rows(rows);
}

// Where a stored function is cut short; the common header is the name, its NUL
// and the 4-byte size.
enum class cut_at { after_name, header_only, middle_of_body, last_byte_missing };

size_t header_end(const std::string &stored) { return stored.find('\0') + 5; }

size_t kept_bytes(const std::string &stored, cut_at at)
{
    switch (at) {
    case cut_at::after_name: return header_end(stored) - 4;
    case cut_at::header_only: return header_end(stored);
    case cut_at::middle_of_body: return (header_end(stored) + stored.size()) / 2;
    case cut_at::last_byte_missing: return stored.size() - 1;
    }
    return 0;
}

TEST_F(BadInputs, FunctionFiles)
{
    struct cut {
        const char *algo;
        const char *what;
        cut_at at;
    };
    // The programs' tests already cut a BDZ_PH file after its name and in its body.
    const cut cuts[] = {
        {"bdz_ph", "header only", cut_at::header_only},
        {"bdz_ph", "last byte missing", cut_at::last_byte_missing},
        {"bmz8", "cut after the name", cut_at::after_name},
        {"bmz8", "header only", cut_at::header_only},
        {"bmz8", "cut in the body", cut_at::middle_of_body},
        {"bmz8", "last byte missing", cut_at::last_byte_missing},
        {"chd_ph", "cut after the name", cut_at::after_name},
        {"chd_ph", "header only", cut_at::header_only},
        {"chd_ph", "cut in the body", cut_at::middle_of_body},
        {"chd_ph", "last byte missing", cut_at::last_byte_missing},
        {"chm", "header only", cut_at::header_only},
        {"chm", "cut in the body", cut_at::middle_of_body},
        {"chm", "last byte missing", cut_at::last_byte_missing},
        {"bmz", "header only", cut_at::header_only},
        {"bmz", "cut in the body", cut_at::middle_of_body},
        {"bmz", "last byte missing", cut_at::last_byte_missing},
        {"bdz", "header only", cut_at::header_only},
        {"bdz", "cut in the body", cut_at::middle_of_body},
        {"bdz", "last byte missing", cut_at::last_byte_missing},
        {"chd", "header only", cut_at::header_only},
        {"chd", "cut in the body", cut_at::middle_of_body},
        {"chd", "last byte missing", cut_at::last_byte_missing},
        {"fch", "header only", cut_at::header_only},
        {"fch", "cut in the body", cut_at::middle_of_body},
        {"fch", "last byte missing", cut_at::last_byte_missing},
        {"brz", "header only", cut_at::header_only},
        {"brz", "cut in the body", cut_at::middle_of_body},
        {"brz", "last byte missing", cut_at::last_byte_missing},
    };

    std::vector<row> rows;
    auto refused = [&](const std::string &what, const std::string &file) {
        for (const std::string &program : {hashgen, packcheck})
            rows.push_back({what + ", " + program, program, {"-m", file, key_file}, 255,
                            "Unable to parser input file " + file + "\n"});
    };
    int serial = 0;
    for (const cut &c : cuts) {
        const std::string stored = read_file(mph(c.algo));
        const std::string file = dir.path("cut" + std::to_string(serial++) + ".mph");
        write_file(file, stored.substr(0, kept_bytes(stored, c.at)));
        refused(std::string(c.algo) + ", " + c.what, file);
    }
    // A valid header (name and size) of one algorithm over the body of another.
    // Some bodies are well-formed functions of another algorithm, and nothing in
    // a file can tell them apart: CHM's and BMZ's share one layout, and a BDZ
    // body begins with every field of a BDZ_PH body of the same size.
    const auto same_layout = [](const std::string &header, const std::string &body) {
        return (header == "chm" && body == "bmz") || (header == "bmz" && body == "chm") ||
               (header == "bdz_ph" && body == "bdz");
    };
    for (const char *header_algo : algorithms) {
        for (const char *body_algo : algorithms) {
            if (std::string(header_algo) == body_algo || same_layout(header_algo, body_algo)) continue;
            const std::string header = read_file(mph(header_algo)), body = read_file(mph(body_algo));
            const std::string file = dir.path(std::string(header_algo) + "_over_" + body_algo + ".mph");
            write_file(file, header.substr(0, header_end(header)) + body.substr(header_end(body)));
            refused(std::string(header_algo) + " header over a " + body_algo + " body", file);
        }
    }
    // A CHD_PH file whose size and number of bins, both in the header and the
    // body, claim billions of bins for its few buckets: no build makes that, and
    // the programs would allocate a counter per bin before checking a key.
    {
        std::string stored = read_file(mph("chd_ph"));
        const uint32_t bins = 4294967291u;
        stored.replace(header_end(stored) - 4, 4, reinterpret_cast<const char *>(&bins), 4);
        stored.replace(stored.size() - 8, 4, reinterpret_cast<const char *>(&bins), 4);
        const std::string file = dir.path("chd_ph_billions_of_bins.mph");
        write_file(file, stored);
        refused("chd_ph with far more bins than buckets", file);
    }
    // A directory opens for reading but yields no bytes.
    refused("directory as function file", subdir);
    rows.push_back({"directory as output file", hashgen, {"-g", "-a", "bdz_ph", "-m", subdir, key_file}, 255,
                    "Unable to open output file " + subdir + ": Is a directory\n"});
    for (const std::string &program : {hashgen, packcheck})
        rows.push_back({"unreadable function file, " + program, program, {"-m", locked, key_file}, 255,
                        "Unable to open input file " + locked + ": Permission denied\n", true});
    check_rows(rows);
}

// Sharded files: cut anywhere in their table or shards, offsets that do not add
// up to the total, a shard of another algorithm than the file names, and packed
// sharded blocks cut short. Each is refused as a whole, as any other file.
TEST_F(BadInputs, ShardedFiles)
{
    const std::string sharded = dir.path("sharded.mph"), packed = dir.path("sharded.packed");
    for (const std::string &out : {sharded, packed}) {
        std::vector<std::string> args = {"-g", "--shards", "3", "-a", "bdz", "-s", "1", "-m", out, key_file};
        if (out == packed) args.insert(args.begin(), "--packed");
        const run_result built = run_program(hashgen, args);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    const std::string stored = read_file(sharded), block = read_file(packed);
    // The table: "sharded", the total at 8, three u32 from 16, then 3 offsets and 3 lengths.
    constexpr size_t total_at = 8, algo_at = 24, offsets_at = 28, shards_at = 28 + 6 * 8;
    const auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); };
    const auto with = [](std::string bytes, size_t at, const std::string &field) {
        return bytes.replace(at, field.size(), field);
    };
    uint64_t total;
    std::memcpy(&total, stored.data() + total_at, 8);
    struct bad_file {
        const char *what;
        std::string bytes;
    };
    const std::vector<bad_file> files = {
        {"sharded, cut after the name", stored.substr(0, 8)},
        {"sharded, cut in the offsets", stored.substr(0, offsets_at + 12)},
        {"sharded, cut in the first shard", stored.substr(0, shards_at + 20)},
        {"sharded, last byte missing", stored.substr(0, stored.size() - 1)},
        {"sharded, a total beyond its shards", with(stored, total_at, u64(total + 1))},
        {"sharded, a second offset of 0", with(stored, offsets_at + 8, u64(0))},
        {"sharded, shards of another algorithm than named", with(stored, algo_at, std::string("\x08\0\0\0", 4))},
        {"packed sharded, header only", block.substr(0, 24)},
        {"packed sharded, last byte missing", block.substr(0, block.size() - 1)},
    };
    std::vector<row> rows;
    int serial = 0;
    for (const bad_file &f : files) {
        const std::string file = dir.path("bad_sharded" + std::to_string(serial++));
        write_file(file, f.bytes);
        for (const std::string &program : {hashgen, packcheck})
            rows.push_back({std::string(f.what) + ", " + program, program, {"-m", file, key_file}, 255,
                            "Unable to parser input file " + file + "\n"});
    }
    check_rows(rows);
}

// A well-formed BDZ_PH file of 60 million indexes, 12 MB of (zero) g bytes: the
// programs load it, then cannot afford their tally of one byte per index under a
// 56 MB address-space limit. They must say so and fail, not abort on the throw.
TEST_F(BadInputs, FunctionTooLargeToCheck)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << prlimit << " is missing";

    // Stored BDZ_PH body: u32 L, L bytes of hash state, u32 n, u32 m, u32 r, ceil(n/5) g bytes.
    const std::string stored = read_file(mph("bdz_ph"));
    const size_t body = header_end(stored);
    uint32_t state_length = 0;
    std::memcpy(&state_length, stored.data() + body, 4);
    const size_t fields = body + 4 + state_length;
    const uint32_t r = 20000000, n = 3 * r;
    std::string big = stored.substr(0, fields + 12);
    big.replace(body - 4, 4, reinterpret_cast<const char *>(&n), 4);
    big.replace(fields, 4, reinterpret_cast<const char *>(&n), 4);
    big.replace(fields + 8, 4, reinterpret_cast<const char *>(&r), 4);
    big.append((n + 4) / 5, '\0');
    const std::string file = dir.path("sixty_million.mph");
    write_file(file, big);

    for (const std::string &program : {hashgen, packcheck}) {
        SCOPED_TRACE(program);
        run_result got = run_program(prlimit, {"--as=" + std::to_string(56u << 20), program, "-m", file, key_file});
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.err, "Not enough memory to check the keys against " + file + "\n");
        // Without the limit the same file loads and checks.
        run_result unlimited = run_program(program, {"-m", file, key_file});
        EXPECT_NE(unlimited.status, 255) << unlimited.err;
    }
}

} // namespace

namespace {

// Settings a C caller may pass as any integer: algorithms and hash kinds out of
// their lists are refused with a line that names the value (and, in the
// sanitizer build, reading them is no finding).
TEST(BadSettings, OutOfRangeAlgorithmsAndHashKinds)
{
    const auto keys = random_keys(50, 4);
    std::vector<char *> pointers;
    for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
    struct setting_row {
        std::string what;
        int algo;
        std::vector<int> kinds; // ended by VORN_HASH_COUNT when given
        std::string failure;
    };
    std::vector<setting_row> rows = {
        {"algorithm 99", 99, {}, "Unknown algorithm 99\n"},
        {"algorithm -1", -1, {}, "Unknown algorithm 4294967295\n"},
        {"algorithm VORN_COUNT", VORN_COUNT, {}, "Unknown algorithm 9\n"},
    };
    for (int algo = 0; algo < VORN_COUNT; ++algo) {
        rows.push_back({std::string(vorn_names[algo]) + " with hash kind 7", algo, {7}, "Unknown hash function 7\n"});
        rows.push_back({std::string(vorn_names[algo]) + " with hash kind -1 second", algo, {VORN_HASH_JENKINS, -1},
                        algo == VORN_BMZ || algo == VORN_BMZ8 || algo == VORN_CHM || algo == VORN_BRZ
                            ? "Unknown hash function 4294967295\n"
                            : ""});
    }
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        vorn_io_adapter *source = vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
        vorn_config *config = vorn_config_new(source);
        vorn_config_set_algo(config, static_cast<VORN_ALGO>(r.algo));
        std::vector<VORN_HASH> kinds;
        for (int kind : r.kinds) kinds.push_back(static_cast<VORN_HASH>(kind));
        kinds.push_back(VORN_HASH_COUNT);
        if (!r.kinds.empty()) vorn_config_set_hashfuncs(config, kinds.data());
        std::srand(2);
        vorn_mphf *mphf = vorn_new(config);
        // Algorithms with one hash kind take the first of the list alone.
        EXPECT_EQ(mphf == nullptr, !r.failure.empty());
        EXPECT_STREQ(vorn_config_last_failure(config), r.failure.c_str());
        vorn_destroy(mphf);
        vorn_config_destroy(config);
        vorn_io_vector_adapter_destroy(source);
    }
}

} // namespace
