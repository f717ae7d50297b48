// The C++ header as a user outside this tree has it: installed, found as a
// package, compiled as C++17.
#include <vorn.hpp>

#include <cstdio>
#include <fstream>
#include <list>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

int main()
{
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "consumer_cpp: %s\n", what);
            ++failures;
        }
    };

    // Keys with NUL bytes, from a list of views, with every option.
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) keys.push_back("user" + std::to_string(i) + std::string(1, '\0') + "tail");
    const std::list<std::string_view> views(keys.begin(), keys.end());
    vorn::options opts;
    opts.algorithm = VORN_CHD;
    opts.b = 5;
    opts.seed = 9;
    const vorn::function f = vorn::function::build(views, opts);
    std::set<uint32_t> seen;
    for (const auto &key : keys) seen.insert(f(key));
    check(seen.size() == keys.size() && *seen.rbegin() < f.size(), "keys with NUL bytes share indexes");

    // Stored, loaded from a stream; packed, written, mapped.
    f.save("consumer.mph");
    std::ifstream stored("consumer.mph", std::ios::binary);
    const vorn::function loaded = vorn::function::load(stored);
    const std::vector<char> block = f.pack();
    std::ofstream("consumer.packed", std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    const vorn::mapped_function mapped = vorn::mapped_function::open("consumer.packed");
    for (const auto &key : keys) check(loaded(key) == f(key) && mapped(key) == f(key), "forms disagree");

    // A failure says why.
    try {
        vorn::function::build(std::vector<std::string>{"same", "same"}, opts);
        check(false, "repeated keys built");
    } catch (const vorn::error &e) {
        check(std::string(e.what()).find("repeats key") != std::string::npos, e.what());
    }
    std::remove("consumer.mph");
    std::remove("consumer.packed");
    return failures ? 1 : 0;
}
