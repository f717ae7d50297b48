// The library's folders are layers: a unit includes only from its own folder and
// the folders below it, so that no layer depends on one above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

// From the top down.
const std::string layers[] = {"front_door", "algorithms", "records", "hashing", "graph",
                              "succinct",   "containers", "storage", "common"};

long rank_of(const std::string &folder)
{
    const auto at = std::find(std::begin(layers), std::end(layers), folder);
    return at == std::end(layers) ? -1 : at - std::begin(layers);
}

TEST(Layers, NoFolderIncludesOneAboveIt)
{
    namespace fs = std::filesystem;
    const fs::path src = fs::path(VORN_SOURCE_DIR) / "src";
    const std::regex include_line(R"re(^\s*#\s*include\s*"([a-z_]+)/)re");
    size_t units = 0;
    for (const auto &entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file() || entry.path().parent_path() == src) continue;
        const std::string folder = entry.path().parent_path().filename().string();
        const long own = rank_of(folder);
        ASSERT_GE(own, 0) << folder << " is no layer: add it to the list";
        ++units;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include_line)) continue;
            const long included = rank_of(match[1]);
            if (included < 0) continue; // not a folder of the library
            EXPECT_GE(included, own) << entry.path().string() << ":" << number << " includes " << match[1]
                                     << ", a layer above " << folder;
        }
    }
    EXPECT_GT(units, 0u);
}

} // namespace
