// Keys as the binding hands them to the library: the bytes of Python objects
// (bytes as they are, str as UTF-8, anything else with a contiguous buffer), and
// sets of keys held once in C++ memory or read where a numpy array keeps them.
#ifndef VORN_PYTHON_KEYS_H
#define VORN_PYTHON_KEYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vorn_python {

namespace py = pybind11;

// A key source gives a key's length as an int; key counts are 32-bit.
constexpr size_t max_key_bytes = std::numeric_limits<int>::max();
constexpr size_t max_keys = std::numeric_limits<uint32_t>::max();

// Calls use(data, length) on the bytes of key; throws a Python error for an
// object that is no key. A buffer is held only while use runs.
template <class Use>
decltype(auto) with_key_bytes(PyObject *key, Use &&use)
{
    const char *data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_Check(key)) {
        data = PyBytes_AS_STRING(key);
        length = PyBytes_GET_SIZE(key);
    } else if (PyUnicode_Check(key)) {
        data = PyUnicode_AsUTF8AndSize(key, &length);
        if (!data) throw py::error_already_set();
    } else if (PyObject_CheckBuffer(key)) {
        Py_buffer view;
        if (PyObject_GetBuffer(key, &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
        struct release {
            Py_buffer *view;
            ~release() { PyBuffer_Release(view); }
        } held{&view};
        if (static_cast<size_t>(view.len) > max_key_bytes) throw py::value_error("a key is longer than 2 GiB");
        return use(static_cast<const char *>(view.buf), static_cast<uint32_t>(view.len));
    } else {
        throw py::type_error(std::string("a key is str, bytes or a bytes-like object, not ") + Py_TYPE(key)->tp_name);
    }
    if (static_cast<size_t>(length) > max_key_bytes) throw py::value_error("a key is longer than 2 GiB");
    return use(data, static_cast<uint32_t>(length));
}

// Elements of a one-dimensional, C-contiguous numpy array of fixed width, read
// where they lie. Byte strings (dtype "S") lose their trailing NUL bytes, as
// numpy shows their elements; any other width (integers, "V") is its whole bytes.
class array_keys {
public:
    // Whether keys is an array this class reads; throws for arrays of other shapes.
    static bool fits(py::handle keys)
    {
        if (!py::isinstance<py::array>(keys)) return false;
        const auto array = py::reinterpret_borrow<py::array>(keys);
        const char kind = array.dtype().kind();
        if (kind == 'O' || kind == 'U') return false; // objects and text: one by one
        if (array.ndim() != 1) throw py::value_error("an array of keys has one dimension");
        return true;
    }

    explicit array_keys(py::handle keys)
        : array_(py::array::ensure(keys, py::array::c_style)),
          base_(static_cast<const char *>(array_.data())),
          width_(static_cast<uint32_t>(array_.itemsize())),
          count_(static_cast<size_t>(array_.size())),
          strip_(array_.dtype().kind() == 'S')
    {
        if (!array_) throw py::error_already_set();
    }

    size_t size() const { return count_; }
    // May run without the GIL: the array is held and its buffer does not move.
    std::pair<const char *, uint32_t> operator[](size_t i) const
    {
        const char *key = base_ + i * width_;
        uint32_t length = width_;
        if (strip_)
            while (length && key[length - 1] == '\0') --length;
        return {key, length};
    }

private:
    py::array array_;
    const char *base_;
    uint32_t width_;
    size_t count_;
    bool strip_;
};

// Keys copied one after another into one buffer with their lengths: what a
// build reads from any iterable, read again on every pass.
class copied_keys {
public:
    void add(PyObject *key)
    {
        if (lengths_.size() == max_keys) throw py::value_error("more than 4294967295 keys");
        with_key_bytes(key, [&](const char *data, uint32_t length) {
            bytes_.insert(bytes_.end(), data, data + length);
            lengths_.push_back(length);
        });
        text_ += PyUnicode_Check(key) ? 1 : 0;
    }
    // Every key of an iterable, in order.
    void add_all(py::handle keys)
    {
        if (PyList_Check(keys.ptr()) || PyTuple_Check(keys.ptr())) {
            lengths_.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(keys.ptr())));
            // The size is read again each round: nothing here runs Python code, but a
            // list is never trusted to keep its length.
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(keys.ptr()); ++i)
                add(PySequence_Fast_GET_ITEM(keys.ptr(), i));
            return;
        }
        for (py::handle key : keys) add(key.ptr());
    }
    void clear()
    {
        bytes_.clear();
        lengths_.clear();
        text_ = 0;
    }

    size_t size() const { return lengths_.size(); }
    const std::vector<uint32_t> &lengths() const { return lengths_; }
    const char *bytes() const { return bytes_.data(); }
    // Whether every key came as a str.
    bool all_text() const { return text_ == lengths_.size(); }

private:
    std::vector<char> bytes_;
    std::vector<uint32_t> lengths_;
    size_t text_ = 0;
};

} // namespace vorn_python

#endif
