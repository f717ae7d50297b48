// Packed functions in files, mapped read-only and evaluated where they lie: the
// block is checked once when mapped, since a file comes from outside the program.
#include "vorn.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {

const void *vorn_packed_map(const char *path, size_t *length)
{
    if (!path || !length) return nullptr;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
    // forever. Only a regular file is mapped.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    void *block = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        block = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd); // the mapping keeps the file
    if (block == MAP_FAILED) return nullptr;
    const auto size = static_cast<size_t>(st.st_size);
    if (!vorn_packed_check(block, size)) {
        munmap(block, size);
        return nullptr;
    }
    *length = size;
    return block;
}

void vorn_packed_unmap(const void *block, size_t length)
{
    if (block) munmap(const_cast<void *>(block), length);
}

} // extern "C"
