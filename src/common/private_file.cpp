#include "common/private_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

int create_private_file(const std::string &dir, const char *prefix, std::string *path)
{
    std::string name = dir;
    if (!name.empty() && name.back() != '/') name += '/';
    name += prefix;
    name += "XXXXXX";
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a name that exists in
    // any form, a dangling symlink included, is passed over for another.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *path = std::move(name);
    return fd;
}

FILE *private_temp_file(const std::string &dir, const char *prefix)
{
    std::string path;
    const int fd = create_private_file(dir, prefix, &path);
    if (fd < 0) return nullptr;
    unlink(path.c_str());
    FILE *stream = fdopen(fd, "w+b");
    if (!stream) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

bool directory_open_to_all(const std::string &dir)
{
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
}

} // namespace vorn
