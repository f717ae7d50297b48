#include "front_door/key_spool.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vorn {

namespace {

FILE *unnamed_temporary_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = (dir && *dir ? std::string(dir) : std::string("/tmp")) + "/vorn_keys_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    unlink(path.c_str());
    FILE *stream = fdopen(fd, "w+");
    if (!stream) close(fd);
    return stream;
}

} // namespace

bool stream_can_rewind(FILE *fd) { return std::fseek(fd, 0, SEEK_CUR) == 0; }

spooled_stream::~spooled_stream()
{
    if (stream_) std::fclose(stream_);
}

bool spooled_stream::take(FILE *from, size_t memory_budget)
{
    char chunk[1 << 16];
    FILE *file = nullptr;
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
        if (!file && memory_.size() + got > memory_budget) {
            file = unnamed_temporary_file();
            if (!file || (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file) != memory_.size()))
                break;
            std::vector<char>().swap(memory_);
        }
        if (file) {
            if (std::fwrite(chunk, 1, got, file) != got) break;
        } else {
            memory_.insert(memory_.end(), chunk, chunk + got);
        }
    }
    const bool read_all = std::feof(from) && !std::ferror(from);
    if (!read_all || (file && (std::fflush(file) != 0 || std::ferror(file)))) {
        if (file) std::fclose(file);
        return false;
    }
    if (!file && memory_.empty()) file = unnamed_temporary_file(); // an empty buffer cannot back a stream
    if (file) {
        std::rewind(file);
        stream_ = file;
    } else {
        stream_ = fmemopen(memory_.data(), memory_.size(), "r");
    }
    return stream_ != nullptr;
}

} // namespace vorn
