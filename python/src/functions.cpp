#include "functions.h"
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vorn_python {

built_function::built_function(built_function &&other) noexcept
    : mphf_(std::exchange(other.mphf_, nullptr)), key_count_(other.key_count_)
{
}

uint32_t built_function::range() const { return vorn_size(mphf_); }

int built_function::algorithm() const { return vorn_algorithm(mphf_); }

std::string built_function::stored() const
{
    char *bytes = nullptr;
    size_t length = 0;
    FILE *memory = open_memstream(&bytes, &length);
    if (!memory) throw std::bad_alloc();
    // vorn_dump only reads the function; its C signature predates const.
    const bool written = vorn_dump(mphf_, memory) == 1;
    std::fclose(memory);
    std::string stored(bytes ? bytes : "", length);
    std::free(bytes);
    if (!written) throw std::bad_alloc();
    return stored;
}

std::string built_function::packed() const
{
    std::string block(vorn_packed_size(mphf_), '\0');
    vorn_pack(mphf_, block.data());
    return block;
}

mapped_function::mapped_function(std::string path) : path_(std::move(path))
{
    // Tell a file that cannot be read from one that holds no packed function.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_os_error(path_);
    close(fd);
    block_ = vorn_packed_map(path_.c_str(), &length_);
    if (!block_) throw py::value_error(path_ + " holds no valid packed function");
    // Sharded blocks answer 64-bit indexes through queries of their own.
    if (vorn_packed_is_sharded(block_)) {
        vorn_packed_unmap(std::exchange(block_, nullptr), std::exchange(length_, 0));
        throw py::value_error(path_ + " holds a sharded function, which map_packed does not query");
    }
}

mapped_function::mapped_function(mapped_function &&other) noexcept
    : path_(std::move(other.path_)), block_(std::exchange(other.block_, nullptr)),
      length_(std::exchange(other.length_, 0))
{
}

mapped_function::~mapped_function() { vorn_packed_unmap(block_, length_); }

int mapped_function::algorithm() const
{
    // A packed block begins with its algorithm as a 32-bit number in the
    // machine's order; the block was checked when mapped.
    uint32_t tag;
    std::memcpy(&tag, block_, sizeof tag);
    return static_cast<int>(tag);
}

uint32_t mapped_function::range() const
{
    const uint32_t range = vorn_packed_range(block_);
    // Every function holds a key (BDZ_PH's empty one has a range of 3): 0 is no answer.
    if (range == 0)
        throw py::type_error(std::string("a packed ") + vorn_names[algorithm()] +
                             " function does not record its range");
    return range;
}

namespace {

// Keys of a list or tuple go to the library a slice at a time: copied under the
// GIL (so no other thread can free them meanwhile), searched without it.
constexpr size_t copied_slice = 4096;
// Keys read in place go in slices of pointers on the stack.
constexpr size_t pointer_slice = 256;

template <class Function, class Keys>
void search_in_place(const Function &f, const Keys &keys, size_t count, uint32_t *out)
{
    const char *pointers[pointer_slice];
    uint32_t lengths[pointer_slice];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(pointer_slice, count - done);
        for (size_t i = 0; i < n; ++i) std::tie(pointers[i], lengths[i]) = keys[done + i];
        f.search_batch(pointers, lengths, static_cast<uint32_t>(n), out + done);
        done += n;
    }
}

} // namespace

template <class Function>
py::array_t<uint32_t> query_many(const Function &f, py::handle keys)
{
    if (PyUnicode_Check(keys.ptr()) || PyBytes_Check(keys.ptr()))
        throw py::type_error("lookup takes an iterable of keys; call the function itself for one key");
    if (array_keys::fits(keys)) {
        const array_keys array(keys);
        py::array_t<uint32_t> out(static_cast<py::ssize_t>(array.size()));
        uint32_t *indexes = out.mutable_data();
        py::gil_scoped_release unlocked;
        search_in_place(f, array, array.size(), indexes);
        return out;
    }
    const py::object sequence = py::reinterpret_steal<py::object>(PySequence_Fast(keys.ptr(), "keys are an iterable"));
    if (!sequence) throw py::error_already_set();
    const auto count = static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence.ptr()));
    py::array_t<uint32_t> out(static_cast<py::ssize_t>(count));
    uint32_t *indexes = out.mutable_data();
    copied_keys slice;
    std::vector<const char *> pointers;
    for (size_t first = 0; first < count; first += copied_slice) {
        const size_t n = std::min(copied_slice, count - first);
        slice.clear();
        for (size_t i = first; i < first + n; ++i) {
            // A list may have shrunk if a key's buffer ran Python code.
            if (static_cast<Py_ssize_t>(i) >= PySequence_Fast_GET_SIZE(sequence.ptr()))
                throw py::value_error("the keys changed during the lookup");
            slice.add(PySequence_Fast_GET_ITEM(sequence.ptr(), static_cast<Py_ssize_t>(i)));
        }
        pointers.resize(n);
        const char *cursor = slice.bytes();
        for (size_t i = 0; i < n; ++i) {
            pointers[i] = cursor;
            cursor += slice.lengths()[i];
        }
        py::gil_scoped_release unlocked;
        f.search_batch(pointers.data(), slice.lengths().data(), static_cast<uint32_t>(n), indexes + first);
    }
    return out;
}

template py::array_t<uint32_t> query_many(const built_function &, py::handle);
template py::array_t<uint32_t> query_many(const mapped_function &, py::handle);

} // namespace vorn_python
