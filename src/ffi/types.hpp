// The module's six registered classes, created from specs on first use and kept for
// the life of the process, and the annotated scalar classes, kept the same way apart
// from the registry. CorvaneTag and the annotated classes are whole in their own
// files; the document classes receive their behaviour with the document code.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ffi/pyref.hpp"
#include "scanner/records.hpp"

namespace corvane::ffi {

enum class ClassId : std::uint8_t { Document, DocumentView, Node, Tag, AnnotatedDict, AnnotatedList };
inline constexpr std::size_t class_count = 6;

// The Python-visible name, e.g. "CorvaneTag".
const char* class_name(ClassId which) noexcept;

// The class object (borrowed, never released), or nullptr with an exception set.
PyTypeObject* class_object(ClassId which) noexcept;

// The object kept in `cell` (borrowed), made by `make` (a new reference, or
// nullptr with an exception set) on first use. Two threads racing here each make
// one and the first stored is kept, which is harmless.
template <class Make>
PyObject* kept_once(std::atomic<PyObject*>& cell, Make&& make) {
    if (PyObject* known = cell.load(std::memory_order_acquire)) return known;
    PyObject* made = make();
    if (made == nullptr) return nullptr;
    PyObject* expected = nullptr;
    if (cell.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    Py_DECREF(made);
    return expected;
}

// A new CorvaneTag holding `tag` and `value`.
Ref create_tag_object(std::string tag, Ref value);
// The payload of a CorvaneTag (or subclass) instance; `value` is borrowed.
bool is_tag_object(PyObject* object) noexcept;
std::string_view tag_text(PyObject* tag_object) noexcept;
PyObject* tag_value(PyObject* tag_object) noexcept;

// Where a node came from: positions 1-based, offsets 0-based bytes.
struct AnnotationValues {
    std::optional<std::string_view> file;
    std::optional<std::string_view> source_tag;
    std::optional<std::string_view> source_target;
    std::uint64_t offset = 0;
    std::uint64_t end_offset = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
};

class AnnotationTexts;

// Empty annotated containers carrying `values`; `cls` may be a subclass and
// defaults to the class itself. With `shared`, the texts may come from there.
Ref create_annotated_dict_object(const AnnotationValues& values, PyTypeObject* cls = nullptr,
                                 AnnotationTexts* shared = nullptr);
Ref create_annotated_list_object(const AnnotationValues& values, PyTypeObject* cls = nullptr,
                                 AnnotationTexts* shared = nullptr);
// Room for `count` items in a list about to be filled by appends, and no more:
// appends grow a list in steps that leave spare slots, which a list made once and
// kept does not need. False with an exception set.
bool reserve_list_items(PyObject* list, Py_ssize_t count) noexcept;

// The texts of an annotated value (file, style, source tag, source target; a
// container has no style), one texts table entry per combination, shared by the
// values of one load that have the same: a value made with them holds one 32-bit
// index instead of four references. A few combinations are kept at a time; a load
// rarely meets more.
class AnnotationTexts {
public:
    AnnotationTexts() noexcept = default;
    ~AnnotationTexts();
    AnnotationTexts(const AnnotationTexts&) = delete;
    AnnotationTexts& operator=(const AnnotationTexts&) = delete;

    // The texts table index for these texts (kept until this is gone; a value that
    // keeps it takes a user of its own), or 0 with an exception set.
    std::uint32_t index(const AnnotationValues& values, std::optional<std::string_view> style);

private:
    // The views a tuple was made from: a later call with views of the same storage
    // finds it without reading the texts (the callers' texts, the load's file names,
    // node tags and style names, stay put while this lives).
    struct Views {
        const char* data[4];
        std::size_t size[4];  // past any size for an absent text
        friend bool operator==(const Views&, const Views&) = default;
    };
    static constexpr std::size_t kept = 8;
    std::uint32_t indices_[kept] = {};
    Views views_[kept] = {};
    std::size_t next_ = 0;  // the slot the next new tuple replaces
    std::size_t last_ = 0;  // the slot found last
};

// Annotated scalars: `value` must be an exact str; `style` is how the scalar was
// written (its name, "plain", "double", ..., is the __style__ attribute).
// CorvaneAnnotatedInt lives in the package.
Ref create_annotated_str(Ref value, const AnnotationValues& values, scanner::ScalarStyle style);
// The same from UTF-8 text (PyUnicode_DecodeUTF8's rules), without a str made first.
// With `shared`, the texts may come from there.
Ref create_annotated_str_utf8(std::string_view text, const AnnotationValues& values, scanner::ScalarStyle style,
                              AnnotationTexts* shared = nullptr);
Ref create_annotated_float(double value, const AnnotationValues& values, scanner::ScalarStyle style);
enum class AnnotatedScalar : std::uint8_t { Str, Float };
// (CorvaneAnnotatedStr, CorvaneAnnotatedFloat) for the package to export.
PyObject* annotated_scalar_classes();

// The five tags that pull in other files.
bool is_include_tag(std::optional<std::string_view> tag) noexcept;

namespace detail {
// Each builds its class from its spec; called once by class_object().
PyObject* make_document_class(ClassId which);
// The class `which` with its documentation and the given slots (ended by {0, nullptr}).
PyObject* make_handle_class_from(ClassId which, std::size_t basicsize, const PyType_Slot* behaviour);
PyObject* make_tag_class();
PyObject* make_annotated_class(ClassId which);
}  // namespace detail

}  // namespace corvane::ffi
