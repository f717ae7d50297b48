/*
 * Shared helpers for the tests: temporary directories that delete themselves, whole-file and line
 * I/O, repeatable random keys, running a program in a child process with its output captured, and
 * building, dumping and reloading functions through the library. Dumps and loads go through
 * in-memory streams, so tests can cut or overwrite stored bytes with word_at and put_word and then
 * check that loading refuses the result.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

temp_dir::temp_dir()
{
    // mkdtemp rewrites the six X's in place, so it needs a writable NUL-terminated copy of the
    // pattern; without a directory no test can go on, hence the abort.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    dir_ = buffer.data();
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // Gives the owner full rights on the directory first so remove_all can list and delete its
    // entries even if those rights were taken away; errors go to ignored so the destructor never
    // throws.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // getline strips each newline and still keeps a last line that has none, while write_lines
    // adds a newline after every line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_lines(const std::string &path, const std::vector<std::string> &lines)
{
    std::string content;
    for (const auto &line : lines) content += line + "\n";
    write_file(path, content);
}

std::vector<std::string> random_keys(uint32_t n, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::set<std::string> seen;
    std::vector<std::string> keys;
    keys.reserve(n);
    while (keys.size() < n) {
        // Lengths run from 8 to 20 and characters from '!' to '~' (94 values); if rng() % 13 gives
        // 5, the key has 13 characters. The set drops duplicates, so n distinct keys come back,
        // the same ones for the same seed.
        std::string key(8 + rng() % 13, ' ');
        for (char &ch : key) ch = static_cast<char>('!' + rng() % 94);
        if (seen.insert(key).second) keys.push_back(key);
    }
    return keys;
}

run_result run_program(const std::string &program, const std::vector<std::string> &args, const std::string &workdir)
{
    temp_dir dir;
    const std::string out_path = dir.path("out"), err_path = dir.path("err");
    // The child redirects its output into files and then runs the program; any setup failure or
    // failed execv exits with 127, which the parent then reports as the status.
    pid_t pid = fork();
    if (pid == 0) {
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
        FILE *out = std::freopen(out_path.c_str(), "w", stdout);
        FILE *err = std::freopen(err_path.c_str(), "w", stderr);
        if (!out || !err) _exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run_result result;
    // A child killed by a signal is reported as 128 plus the signal number, so SIGSEGV (11) gives
    // 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

vorn_mphf *build_function(const std::vector<std::string> &keys, VORN_ALGO algo, double c, uint32_t verbosity)
{
    std::vector<char *> pointers;
    // These pointers are only valid while keys lives; the adapter is destroyed before returning.
    for (const auto &key : keys) pointers.push_back(const_cast<char *>(key.c_str()));
    vorn_io_adapter *source = vorn_io_vector_adapter(pointers.data(), static_cast<uint32_t>(pointers.size()));
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, algo);
    vorn_config_set_verbosity(config, verbosity);
    // A c of 0.0 leaves the library's own graph size in place.
    if (c != 0.0) vorn_config_set_graphsize(config, c);
    vorn_mphf *mphf = vorn_new(config);
    vorn_config_destroy(config);
    vorn_io_vector_adapter_destroy(source);
    return mphf;
}

uint32_t search(const vorn_mphf *mphf, const std::string &key)
{
    return vorn_search(mphf, key.data(), static_cast<uint32_t>(key.size()));
}

std::vector<algorithm_row> algorithms_offered()
{
    std::vector<algorithm_row> rows;
    for (int algo = 0; algo < VORN_COUNT; ++algo) {
        vorn_algo_facts facts{};
        vorn_algo_facts_of(algo, &facts);
        rows.push_back({static_cast<VORN_ALGO>(algo), facts.max_keys < 256 ? 200 : facts.max_keys});
    }
    return rows;
}

loud_build build_loud(const std::vector<std::string> &keys, VORN_ALGO algo, double c)
{
    testing::internal::CaptureStderr();
    vorn_mphf *mphf = build_function(keys, algo, c, 1);
    return {mphf, testing::internal::GetCapturedStderr()};
}

std::string refusal_for_claimed_keys(VORN_ALGO algo, uint32_t key_count, double c)
{
    // Whatever key_count claims, the array holds one null pointer, so this only suits builds that
    // vorn_new refuses; EXPECT_EQ records a failure if a function is built anyway.
    char *no_keys[1] = {nullptr};
    vorn_io_adapter *source = vorn_io_vector_adapter(no_keys, key_count);
    vorn_config *config = vorn_config_new(source);
    vorn_config_set_algo(config, algo);
    vorn_config_set_verbosity(config, 1);
    if (c != 0.0) vorn_config_set_graphsize(config, c);
    testing::internal::CaptureStderr();
    vorn_mphf *mphf = vorn_new(config);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mphf, nullptr);
    vorn_destroy(mphf);
    vorn_config_destroy(config);
    vorn_io_vector_adapter_destroy(source);
    return err;
}

size_t count_of(const std::string &text, const std::string &line)
{
    size_t count = 0;
    // Each search restarts one character past the last match, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

std::string dump_to_string(vorn_mphf *mphf)
{
    char *buffer = nullptr;
    size_t length = 0;
    // buffer and length are only final after fclose flushes the stream, which is why the string is
    // made afterwards.
    FILE *stream = open_memstream(&buffer, &length);
    vorn_dump(mphf, stream);
    std::fclose(stream);
    std::string bytes(buffer, length);
    std::free(buffer);
    return bytes;
}

vorn_mphf *load_from_string(const std::string &bytes)
{
    FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    if (!stream) {
        // fmemopen refuses an empty buffer; an empty stream loads nothing either way.
        stream = std::tmpfile();
    }
    vorn_mphf *mphf = vorn_load(stream);
    std::fclose(stream);
    return mphf;
}

void expect_every_cut_refused(const std::string &stored)
{
    // Every proper prefix, the empty one included, must be refused.
    for (size_t length = 0; length < stored.size(); ++length)
        EXPECT_EQ(load_from_string(stored.substr(0, length)), nullptr) << "cut at " << length;
}

void expect_flips_refused(const std::string &stored, const std::vector<word_flip> &flips)
{
    for (const word_flip &f : flips) {
        std::string bad = stored;
        put_word(bad, f.at, f.value);
        EXPECT_EQ(load_from_string(bad), nullptr) << f.name;
    }
}

std::unique_ptr<char[]> exact_copy(const std::string &bytes, size_t len)
{
    // Holds exactly len bytes with no terminator added; when len is 0 one byte is allocated so the
    // pointer is still non-null.
    std::unique_ptr<char[]> copy(new char[len ? len : 1]);
    std::memcpy(copy.get(), bytes.data(), len);
    return copy;
}

uint32_t word_at(const std::string &bytes, size_t offset)
{
    uint32_t value;
    // memcpy reads four bytes in host order with no alignment demand; offset + 4 must not pass the
    // end of bytes, and put_word below has the same rule.
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void put_word(std::string &bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
