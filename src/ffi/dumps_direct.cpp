// dumps of plain data without a value tree. Building the tree, reading it back
// and releasing it, with a reference kept to every string, touched each object
// and each node several times; past the size of the caches every touch is a trip
// to memory, so the time per megabyte grew with the document. Here each object is
// read once, in place, as the emitter's layout asks for it.
#include "ffi/dumps_direct.hpp"

#include <cstdint>
#include <string_view>

#include "common/limits.hpp"
#include "encode/emitter_layout.hpp"
#include "ffi/convert/encode.hpp"
#include "ffi/stack.hpp"

namespace corvane::ffi {

namespace {

using decode::ValueKind;

// Unwinds the layout from an object that only the general conversion writes.
struct NotDirect {};

// Objects ahead of the one being written whose headers are asked for early, so
// that the wait for memory overlaps with writing: the items of a large document
// lie scattered over the heap.
constexpr Py_ssize_t prefetch_distance = 2;

// One Python object as the layout reads it: its kind and scalar are read once, when
// the handle is made. The containers are exact lists, tuples and dicts read in
// place: no Python code runs while the layout walks them, so none can change.
class PyNode {
public:
    PyNode(PyObject* object, std::uint32_t depth) : object_(object), depth_(depth) {
        // Past the nesting limit the general conversion raises what it raises.
        if (depth > limits::max_convert_depth) throw NotDirect{};
        if (object == Py_None) {
            kind_ = ValueKind::Null;
            return;
        }
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyUnicode_Type) {
            std::string_view text;
            if (!direct_str_text(object, text)) throw NotDirect{};
            kind_ = ValueKind::String;
            text_ = text;
        } else if (type == &PyLong_Type) {
            long long value = 0;
            if (!small_int(object, value)) throw NotDirect{};  // digits past 64 bits
            kind_ = ValueKind::Int;
            integer_ = value;
        } else if (type == &PyFloat_Type) {
            kind_ = ValueKind::Float;
            floating_ = PyFloat_AS_DOUBLE(object);
        } else if (type == &PyBool_Type) {
            kind_ = ValueKind::Bool;
            boolean_ = object == Py_True;
        } else if (type == &PyList_Type || type == &PyTuple_Type) {
            kind_ = ValueKind::Sequence;
        } else if (type == &PyDict_Type) {
            kind_ = ValueKind::Mapping;
        } else {
            throw NotDirect{};
        }
    }

    ValueKind kind() const noexcept { return kind_; }
    bool as_bool() const noexcept { return boolean_; }
    std::int64_t as_int() const noexcept { return integer_; }
    double as_float() const noexcept { return floating_; }
    std::string_view text() const noexcept { return text_; }
    bool empty() const noexcept {
        return kind_ == ValueKind::Mapping ? PyDict_GET_SIZE(object_) == 0 : Py_SIZE(object_) == 0;
    }
    // No plain object is tagged, shared or a timestamp.
    const decode::TimestampValue& as_timestamp() const { throw NotDirect{}; }
    std::string_view tag() const { throw NotDirect{}; }
    PyNode inner() const { throw NotDirect{}; }
    PyNode shared() const { throw NotDirect{}; }

    template <class Fn>
    void each_item(Fn&& fn) const {
        const std::uint32_t depth = depth_ + 1;
        if (Py_IS_TYPE(object_, &PyTuple_Type)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object_); ++i) fn(PyNode(PyTuple_GET_ITEM(object_, i), depth));
            return;
        }
        const Py_ssize_t size = PyList_GET_SIZE(object_);
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (i + prefetch_distance < size) __builtin_prefetch(PyList_GET_ITEM(object_, i + prefetch_distance));
            fn(PyNode(PyList_GET_ITEM(object_, i), depth));
        }
    }

    // Stored order: sorting is the general road's (see emit_document_direct).
    template <class Fn>
    void each_entry(const encode::EmitterSettings& settings, Fn&& fn) const {
        if (settings.sort_keys) throw NotDirect{};
        const std::uint32_t depth = depth_ + 1;
        Py_ssize_t at = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        for (std::size_t i = 0; PyDict_Next(object_, &at, &key, &value); ++i) {
            // The next pair's objects are asked for while this one is written.
            Py_ssize_t ahead = at;
            PyObject* next_key = nullptr;
            PyObject* next_value = nullptr;
            if (PyDict_Next(object_, &ahead, &next_key, &next_value)) {
                __builtin_prefetch(next_key);
                __builtin_prefetch(next_value);
            }
            fn(PyNode(key, depth), PyNode(value, depth), i);
        }
    }

private:
    PyObject* object_;
    union {
        std::int64_t integer_ = 0;
        bool boolean_;
        double floating_;
        std::string_view text_;
    };
    std::uint32_t depth_;
    ValueKind kind_ = ValueKind::Null;
};

}  // namespace

bool emit_document_direct(PyObject* object, const encode::EmitterSettings& settings, OutBuffer& out) {
#if defined(Py_GIL_DISABLED)
    // Other threads may change the objects meanwhile: the general road takes snapshots.
    (void)object, (void)settings, (void)out;
    return false;
#else
    if (settings.sort_keys) return false;
    // The layout's recursion guard may move to a new stack segment: the interpreter
    // is told, since its objects are read there.
    InterpreterStackScope scope;
    try {
        encode::EmitterLayout<PyNode>(settings, out).run(PyNode(object, 0));
    } catch (const NotDirect&) {
        return false;
    }
    return true;
#endif
}

}  // namespace corvane::ffi
