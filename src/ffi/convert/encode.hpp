// Python objects to value trees, for dumps, to_json and the schema checks. The
// conversion runs attached (callbacks run here) and copies every text, so the tree
// can be written and released without the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decode/value.hpp"
#include "ffi/pyref.hpp"

namespace corvane::ffi {

// Strong references a call holds until it ends (attached), in blocks that never
// move: a list that doubled would copy itself and touch twice its final size in
// fresh memory, which a tree of millions of strings pays for in page faults.
class KeptRefs {
public:
    KeptRefs() noexcept = default;
    KeptRefs(const KeptRefs&) = delete;
    KeptRefs& operator=(const KeptRefs&) = delete;
    ~KeptRefs();

    void push(PyObject* object) {
        if (at_ == end_) grow();
        Py_INCREF(object);
        *at_++ = object;
    }

private:
    void grow();

    struct Block {
        PyObject** items;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    PyObject** at_ = nullptr;
    PyObject** end_ = nullptr;
};

// The decimal text of an int of any size, made from its binary magnitude as reading
// makes such numbers: Python's own text conversion refuses numbers past its digit
// limit (4300 digits by default), and whatever a load returns must be writable. With
// `before_detaching`, a long conversion lets other threads run and calls it first (the
// caller makes safe what it reads in place); without, it stays attached.
std::optional<std::string> int_decimal_text(PyObject* number, const std::function<void()>* before_detaching = nullptr);

struct ConvertOutOptions {
    PyObject* default_ = nullptr;     // called with what nothing else converts
    PyObject* serializers = nullptr;  // dict of exact type to callable
    std::uint32_t depth = 0;          // of the object handed to py_to_value_guarded
    bool serialize_numpy = false;
    bool omit_microseconds = false;
    bool naive_utc = false;
    bool utc_z = false;
    bool passthrough_datetime = false;
    bool passthrough_dataclass = false;
    // Dates and date-times become timestamps rather than their text: for output
    // whose rule set reads timestamps back (the YAML 1.1 modes of dumps).
    bool timestamps = false;
    // YAML gives a node one tag: the YAML writer cannot express a tagged value
    // whose value is tagged again, so dumps refuses it; JSON drops tags anyway.
    bool refuse_nested_tags = false;
    // When given, texts of str and bytes objects are borrowed from the objects
    // instead of copied, and the objects are kept alive here: for callers that
    // write the tree and drop it before they drop `keep` (attached).
    KeptRefs* keep = nullptr;
    // When given, counts what the tree holds, so a writer can size its output
    // before it starts.
    struct Tally {
        std::size_t nodes = 0;
        std::size_t text_bytes = 0;  // of str and bytes objects
    }* tally = nullptr;
    // When given, the item and pair vectors of lists, dicts and tuples are carved
    // from it; the caller drops the tree before the region. The region is in scope
    // only while a vector is made, never while Python code runs, so nothing a
    // callback builds (a nested load, say) lands in it.
    decode::detail::NodeRegion* region = nullptr;
    // When given, a list or dict met more than once is converted once: each place it
    // appears refers to one Shared box (see below).
    struct SharedObjects* shared = nullptr;
};

// The lists and dicts a conversion has finished, by identity, each with its box. The
// objects are held here, so no address is reused by a new object while the map lives;
// drop it attached. An object is entered only once its conversion is complete, so a
// list or dict that contains itself still ends at the depth limit.
struct SharedObjects {
    struct Entry {
        Ref object;
        decode::YamlValue box;
    };
    std::unordered_map<PyObject*, Entry> converted;
};

// The tree for `object`, or nullopt with the exception to raise set.
std::optional<decode::YamlValue> py_to_value_guarded(PyObject* object, const ConvertOutOptions& options);

// The UTF-8 text of an exact or derived str, as PyUnicode_AsUTF8AndSize gives it.
// An ASCII str's own storage already is that text: it is read in place without
// a call, which the writers make for every key and string they meet.
inline const char* str_utf8(PyObject* str, Py_ssize_t* size) {
    if (PyUnicode_IS_COMPACT_ASCII(str)) {
        *size = PyUnicode_GET_LENGTH(str);
        return static_cast<const char*>(PyUnicode_DATA(str));
    }
    return PyUnicode_AsUTF8AndSize(str, size);
}

// The UTF-8 text of a str for the roads that write objects as they read them;
// false, with the error cleared, when it holds unpaired surrogates: those roads
// leave such a str to the general conversion, which words the refusal.
inline bool direct_str_text(PyObject* str, std::string_view& text) {
    Py_ssize_t size = 0;
    const char* utf8 = str_utf8(str, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    text = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

// The value of an exact int that fits in 64 bits; false when it does not. Most
// ints are one digit of the interpreter's own, read inline without a call.
inline bool small_int(PyObject* object, long long& value) noexcept {
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) {
        value = static_cast<long long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(object)));
        return true;
    }
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(object, &overflow);
    return overflow == 0;
}

// Whether `tag` can be written as a YAML tag; nothing, or the message of the
// CorvaneEncodeError that refuses it.
std::optional<std::string> check_tag_text(std::string_view tag);

}  // namespace corvane::ffi
