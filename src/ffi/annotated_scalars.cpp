// CorvaneAnnotatedStr and CorvaneAnnotatedFloat: str and float subclasses carrying
// the source location and quoting style of their scalar in the per-type data area,
// like the containers', instead of an instance dict: an annotated load makes one of
// these per scalar, so making one must cost no more than the value itself. They
// hold str or None only, so they take part in no cycle and need no collector
// support. Copy and pickle rebuild them through their constructor.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/utf8.hpp"
#include "ffi/annotation_texts.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {

struct ScalarAnnotation {
    PyObject* file;  // str or nullptr, like the three below
    PyObject* style;
    PyObject* source_tag;
    PyObject* source_target;
    std::uint64_t offset;
    std::uint64_t end_offset;
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t end_line;
    std::uint32_t end_column;
};

// Stores the positions into a scalar annotation, as read_positions reads them
// or as a load found them.
template <class A>
void set_positions(A& a, const std::uint64_t (&numbers)[6]) noexcept {
    a.line = static_cast<std::uint32_t>(numbers[0]);
    a.column = static_cast<std::uint32_t>(numbers[1]);
    a.end_line = static_cast<std::uint32_t>(numbers[2]);
    a.end_column = static_cast<std::uint32_t>(numbers[3]);
    a.offset = numbers[4];
    a.end_offset = numbers[5];
}
template <class A>
void set_positions(A& a, const AnnotationValues& values) noexcept {
    a.offset = values.offset;
    a.end_offset = values.end_offset;
    a.line = values.line;
    a.column = values.column;
    a.end_line = values.end_line;
    a.end_column = values.end_column;
}

PyTypeObject* scalar_base(AnnotatedScalar which) noexcept {
    return which == AnnotatedScalar::Str ? &PyUnicode_Type : &PyFloat_Type;
}

std::array<std::atomic<PyObject*>, 2> scalar_cells{};

PyObject* make_scalar_class(AnnotatedScalar which);

// Borrowed, kept for the process; nullptr with an exception set when creating it failed.
PyTypeObject* scalar_class(AnnotatedScalar which) noexcept {
    PyObject* cls = kept_once(scalar_cells[static_cast<std::size_t>(which)], [&] { return make_scalar_class(which); });
    return reinterpret_cast<PyTypeObject*>(cls);
}

// Only ever asked of instances, which exist only once their class does.
template <AnnotatedScalar Which>
ScalarAnnotation* scalar_annotation(PyObject* self) noexcept {
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(scalar_cells[static_cast<std::size_t>(Which)].load());
    return static_cast<ScalarAnnotation*>(PyObject_GetTypeData(self, cls));
}

// A CorvaneAnnotatedStr a load makes from ASCII text is laid out as the interpreter
// lays out an exact ASCII str: header and characters in one block. Its annotation
// follows the characters as 32-bit words, its four texts as one texts table entry
// shared with the load's other values. Every other instance (made through the
// constructor, from non-ASCII text, or with offsets past 32 bits) keeps a
// ScalarAnnotation in the per-type data area. The flag that tells the two apart is
// the str's own: only the first kind is compact.
//
// Most scalars sit on one line with their source span as long as their text, or
// two longer for quotes: their end follows from where they start, and the three
// words that would hold it are left out. The block then often drops a size class
// of the allocator (a key of up to seven characters fits 64 bytes instead of 80).
// And most loads read text without a file name or directive: then the style alone
// is told apart, in the head word, and the line takes the place of the index.
enum class CompactForm : std::uint32_t {
    Full = 0,        // every position stored
    Span = 1,        // one line, the source span as long as the text
    QuotedSpan = 2,  // one line, the span two longer than the text
    Bare = 3,        // Span or QuotedSpan, no texts but the style: 3 + 2 * style (+ 1 quoted)
};
struct CompactWords {
    std::uint32_t head;  // the form in the top four bits, below it the texts table index (the line if bare)
    std::uint32_t offset;
    std::uint32_t column;
    // Not in the bare forms:
    std::uint32_t line;
    // The full form only:
    std::uint32_t end_offset;
    std::uint32_t end_line;
    std::uint32_t end_column;
};
constexpr unsigned compact_form_shift = 28;
constexpr std::uint32_t compact_low_bits = (1u << compact_form_shift) - 1;
constexpr std::size_t compact_bare_size = offsetof(CompactWords, line);
constexpr std::size_t compact_short_size = offsetof(CompactWords, end_offset);
static_assert(TextsTable::index_limit - 1 <= compact_low_bits, "the index and the form share one word");
static_assert(3 + 2 * style_names.size() <= 1u << (32 - compact_form_shift), "every bare form has its number");

// A compact instance's form and its head word's low bits, unpacked.
struct CompactHead {
    CompactForm form;  // Span or QuotedSpan for a bare one
    bool bare;
    std::uint32_t style;  // bare only
    std::uint32_t low;    // the texts index, or the line if bare
};
CompactHead unpack_head(std::uint32_t head) noexcept {
    const std::uint32_t code = head >> compact_form_shift;
    const std::uint32_t low = head & compact_low_bits;
    if (code < static_cast<std::uint32_t>(CompactForm::Bare)) return {static_cast<CompactForm>(code), false, 0, low};
    const std::uint32_t bare = code - static_cast<std::uint32_t>(CompactForm::Bare);
    return {(bare & 1) != 0 ? CompactForm::QuotedSpan : CompactForm::Span, true, bare / 2, low};
}

// Whether this interpreter's str layout is the one the compact instances are written for.
#if PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000 && !defined(Py_GIL_DISABLED)
constexpr bool known_str_layout = true;
#else
constexpr bool known_str_layout = false;
#endif

// Where the annotation of a compact instance of `length` characters begins.
constexpr std::size_t compact_annotation_at(std::size_t length) noexcept {
    constexpr std::size_t align = alignof(CompactWords);
    return (sizeof(PyASCIIObject) + length + 1 + align - 1) / align * align;
}

CompactWords* compact_words(PyObject* self) noexcept {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(self));
    return reinterpret_cast<CompactWords*>(reinterpret_cast<char*>(self) + compact_annotation_at(length));
}

// The texts table entry of a compact instance, 0 for a bare one.
std::uint32_t compact_texts_index(const CompactWords& words) noexcept {
    const CompactHead head = unpack_head(words.head);
    return head.bare ? 0 : head.low;
}

bool is_compact_str(PyObject* self) noexcept { return known_str_layout && PyUnicode_IS_COMPACT(self); }

// The annotation of either layout, its texts borrowed (nullptr for None).
template <AnnotatedScalar Which>
ScalarAnnotation scalar_fields(PyObject* self) noexcept {
    if constexpr (Which == AnnotatedScalar::Str) {
        if (is_compact_str(self)) {
            const CompactWords& w = *compact_words(self);
            const CompactHead head = unpack_head(w.head);
            ScalarAnnotation a{};
            a.offset = w.offset;
            a.column = w.column;
            if (head.bare) {
                // Made when the instance was: a bare form is only written once its style exists.
                a.style = made_style(head.style);
                a.line = head.low;
            } else {
                PyObject* texts = texts_table().texts(head.low);
                auto text = [&](Py_ssize_t i) {
                    PyObject* item = PyTuple_GET_ITEM(texts, i);
                    return item == Py_None ? nullptr : item;
                };
                a.file = text(0);
                a.style = text(1);
                a.source_tag = text(2);
                a.source_target = text(3);
                a.line = w.line;
            }
            if (head.form == CompactForm::Full) {
                a.end_offset = w.end_offset;
                a.end_line = w.end_line;
                a.end_column = w.end_column;
            } else {
                // Only the words of the form are read: the block ends after them.
                const auto span = static_cast<std::uint32_t>(PyUnicode_GET_LENGTH(self)) +
                                  (head.form == CompactForm::QuotedSpan ? 2u : 0u);
                a.end_offset = a.offset + span;
                a.end_line = a.line;
                a.end_column = a.column + span;
            }
            return a;
        }
    }
    return *scalar_annotation<Which>(self);
}

void drop_scalar_texts(ScalarAnnotation* a) noexcept {
    Py_CLEAR(a->file);
    Py_CLEAR(a->style);
    Py_CLEAR(a->source_tag);
    Py_CLEAR(a->source_target);
}

template <AnnotatedScalar Which>
void scalar_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (Which == AnnotatedScalar::Str && is_compact_str(self)) {
        // The characters live in the block the base's release frees: nothing else to
        // free but a user of the texts, which a bare instance has none of.
        if (const std::uint32_t index = compact_texts_index(*compact_words(self)); index != 0)
            texts_table().release(index);
    } else {
        drop_scalar_texts(scalar_annotation<Which>(self));
    }
    scalar_base(Which)->tp_dealloc(self);
    Py_DECREF(type);  // as for the containers: the static base does not release our heap type
}

template <AnnotatedScalar Which, std::uint32_t ScalarAnnotation::*Field>
PyObject* scalar_u32(PyObject* self, void*) noexcept {
    return PyLong_FromUnsignedLong(scalar_fields<Which>(self).*Field);
}
template <AnnotatedScalar Which, std::uint64_t ScalarAnnotation::*Field>
PyObject* scalar_u64(PyObject* self, void*) noexcept {
    return PyLong_FromUnsignedLongLong(scalar_fields<Which>(self).*Field);
}
template <AnnotatedScalar Which, PyObject* ScalarAnnotation::*Field>
PyObject* scalar_text(PyObject* self, void*) noexcept {
    return optional_text(scalar_fields<Which>(self).*Field);
}
template <AnnotatedScalar Which>
PyObject* scalar_is_secret(PyObject* self, void*) noexcept {
    return PyBool_FromLong(is_exactly(scalar_fields<Which>(self).source_tag, "!secret"));
}
template <AnnotatedScalar Which>
PyObject* scalar_is_env_var(PyObject* self, void*) noexcept {
    return PyBool_FromLong(is_exactly(scalar_fields<Which>(self).source_tag, "!env_var"));
}
template <AnnotatedScalar Which>
PyObject* scalar_is_include(PyObject* self, void*) noexcept {
    return include_flag(scalar_fields<Which>(self).source_tag);
}

template <AnnotatedScalar W>
PyGetSetDef scalar_getset[] = {
    {"__line__", scalar_u32<W, &ScalarAnnotation::line>, nullptr, PyDoc_STR("1-based line where the scalar starts."),
     nullptr},
    {"__column__", scalar_u32<W, &ScalarAnnotation::column>, nullptr,
     PyDoc_STR("1-based column where the scalar starts."), nullptr},
    {"__file__", scalar_text<W, &ScalarAnnotation::file>, nullptr,
     PyDoc_STR("Path of the scalar's source file, or None."), nullptr},
    {"__end_line__", scalar_u32<W, &ScalarAnnotation::end_line>, nullptr,
     PyDoc_STR("1-based line of the end position, just past the scalar's last character."), nullptr},
    {"__end_column__", scalar_u32<W, &ScalarAnnotation::end_column>, nullptr,
     PyDoc_STR("1-based column of the end position, just past the scalar's last character."), nullptr},
    {"__style__", scalar_text<W, &ScalarAnnotation::style>, nullptr,
     PyDoc_STR("How the scalar was written: 'plain', 'single', 'double', 'literal' or 'folded'."), nullptr},
    {"__source_tag__", scalar_text<W, &ScalarAnnotation::source_tag>, nullptr,
     PyDoc_STR("The configuration or custom tag that produced the scalar, or None."), nullptr},
    {"__source_target__", scalar_text<W, &ScalarAnnotation::source_target>, nullptr,
     PyDoc_STR("The directive argument that produced the scalar, or None."), nullptr},
    {"__offset__", scalar_u64<W, &ScalarAnnotation::offset>, nullptr,
     PyDoc_STR("0-based byte offset of the scalar's first source character."), nullptr},
    {"__end_offset__", scalar_u64<W, &ScalarAnnotation::end_offset>, nullptr,
     PyDoc_STR("0-based byte offset just past the scalar's last source character."), nullptr},
    {"is_secret", scalar_is_secret<W>, nullptr, PyDoc_STR("Whether this value was produced by a `!secret` directive."),
     nullptr},
    {"is_env_var", scalar_is_env_var<W>, nullptr,
     PyDoc_STR("Whether this value was produced by an `!env_var` directive."), nullptr},
    {"is_include", scalar_is_include<W>, nullptr,
     PyDoc_STR("Whether this value was produced by any `!include` directive."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int scalar_setattro(PyObject* self, PyObject*, PyObject*) noexcept {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (name) PyErr_Format(PyExc_AttributeError, "%R object attributes are read-only", name.get());
    return -1;
}

// The plain value: an exact str or float equal to `self`.
template <AnnotatedScalar Which>
PyObject* plain_value(PyObject* self) noexcept {
    if constexpr (Which == AnnotatedScalar::Str) {
        return PyUnicode_Substring(self, 0, PyUnicode_GET_LENGTH(self));
    } else {
        return PyFloat_FromDouble(PyFloat_AS_DOUBLE(self));
    }
}

// Rebuilt through the constructor from the plain value and the annotation, so copy,
// deepcopy and pickle all give an equal value with the same location.
template <AnnotatedScalar Which>
PyObject* scalar_reduce(PyObject* self, PyObject*) noexcept {
    const ScalarAnnotation a = scalar_fields<Which>(self);
    PyObject* plain = plain_value<Which>(self);
    if (plain == nullptr) return nullptr;
    return Py_BuildValue("(O(NkkNkkNNNKK))", reinterpret_cast<PyObject*>(Py_TYPE(self)), plain,
                         static_cast<unsigned long>(a.line), static_cast<unsigned long>(a.column),
                         optional_text(a.file), static_cast<unsigned long>(a.end_line),
                         static_cast<unsigned long>(a.end_column), optional_text(a.style), optional_text(a.source_tag),
                         optional_text(a.source_target), static_cast<unsigned long long>(a.offset),
                         static_cast<unsigned long long>(a.end_offset));
}

template <AnnotatedScalar Which>
PyMethodDef scalar_methods[] = {
    {"__reduce__", scalar_reduce<Which>, METH_NOARGS,
     PyDoc_STR("__reduce__($self)\n--\n\nSupport for pickle and copy: rebuilt from the plain value and the "
               "annotation.")},
    {nullptr, nullptr, 0, nullptr},
};

// CorvaneAnnotatedStr(value, line, column, file, end_line, end_column, style,
// source_tag, source_target, offset, end_offset): the value as str() or float()
// would make it, positions as non-negative ints, texts as str or None.
template <AnnotatedScalar Which>
PyObject* scalar_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"value", "line",       "column",        "file",   "end_line",   "end_column",
                                     "style", "source_tag", "source_target", "offset", "end_offset", nullptr};
    PyObject* v[11] = {};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOOOO", const_cast<char**>(keywords), &v[0], &v[1], &v[2],
                                     &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]))
        return nullptr;
    std::uint64_t numbers[6] = {};
    if (!read_positions({v[1], v[2], v[4], v[5], v[9], v[10]}, numbers)) return nullptr;
    constexpr std::array<std::size_t, 4> text_items = {3, 6, 7, 8};
    Ref texts[4];
    for (std::size_t i = 0; i < text_items.size(); ++i) {
        PyObject* text = nullptr;
        if (!state_text(v[text_items[i]], text)) return nullptr;
        texts[i] = Ref::steal(text);
    }
    Ref value_args = Ref::steal(PyTuple_Pack(1, v[0]));
    if (!value_args) return nullptr;
    PyObject* self = scalar_base(Which)->tp_new(cls, value_args.get(), nullptr);
    if (self == nullptr) return nullptr;
    ScalarAnnotation* a = scalar_annotation<Which>(self);
    set_positions(*a, numbers);
    a->file = texts[0].release();
    a->style = texts[1].release();
    a->source_tag = texts[2].release();
    a->source_target = texts[3].release();
    return self;
}

PyDoc_STRVAR(str_doc,
             "CorvaneAnnotatedStr(value, line, column, file, end_line, end_column, style, source_tag, "
             "source_target, offset, end_offset)\n--\n\n"
             "A str carrying the source location and quoting style of its YAML scalar. It compares, hashes and "
             "computes exactly like its plain value; copy and pickle keep the location.");
PyDoc_STRVAR(float_doc,
             "CorvaneAnnotatedFloat(value, line, column, file, end_line, end_column, style, source_tag, "
             "source_target, offset, end_offset)\n--\n\n"
             "A float carrying the source location of its YAML scalar. It compares, hashes and computes exactly "
             "like its plain value; copy and pickle keep the location.");

template <AnnotatedScalar Which>
PyObject* make_scalar_class_of(const char* name, const char* doc) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(scalar_new<Which>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(scalar_dealloc<Which>)},
        {Py_tp_setattro, reinterpret_cast<void*>(scalar_setattro)},
        {Py_tp_getset, scalar_getset<Which>},
        {Py_tp_methods, scalar_methods<Which>},
        {0, nullptr},
    };
    PyType_Spec spec = {name, -static_cast<int>(sizeof(ScalarAnnotation)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, slots};
    return PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(scalar_base(Which)));
}

PyObject* make_scalar_class(AnnotatedScalar which) {
    return which == AnnotatedScalar::Str
               ? make_scalar_class_of<AnnotatedScalar::Str>("corvane.CorvaneAnnotatedStr", str_doc)
               : make_scalar_class_of<AnnotatedScalar::Float>("corvane.CorvaneAnnotatedFloat", float_doc);
}

// The number of a style in style_names, which lists them in the enum's order.
std::uint32_t style_at(scanner::ScalarStyle style) noexcept { return static_cast<std::uint32_t>(style); }
static_assert(style_names[static_cast<std::size_t>(scanner::ScalarStyle::Plain)] == "plain" &&
                  style_names[static_cast<std::size_t>(scanner::ScalarStyle::SingleQuoted)] == "single" &&
                  style_names[static_cast<std::size_t>(scanner::ScalarStyle::DoubleQuoted)] == "double" &&
                  style_names[static_cast<std::size_t>(scanner::ScalarStyle::Literal)] == "literal" &&
                  style_names[static_cast<std::size_t>(scanner::ScalarStyle::Folded)] == "folded",
              "style names are listed in the order of the styles");

template <AnnotatedScalar Which>
Ref fill_scalar(Ref self, const AnnotationValues& values, scanner::ScalarStyle style) {
    Ref texts[3];
    if (!value_texts(values, texts)) return {};
    PyObject* kept = kept_style(style_at(style));
    if (kept == nullptr) return {};
    Ref style_name = Ref::borrow(kept);
    ScalarAnnotation* a = scalar_annotation<Which>(self.get());
    a->file = texts[0].release();
    a->source_tag = texts[1].release();
    a->source_target = texts[2].release();
    a->style = style_name.release();
    set_positions(*a, values);
    return self;
}

}  // namespace

Ref create_annotated_str(Ref value, const AnnotationValues& values, scanner::ScalarStyle style) {
    if (!value) return {};
    PyTypeObject* cls = scalar_class(AnnotatedScalar::Str);
    if (cls == nullptr) return {};
    Ref args = Ref::steal(PyTuple_Pack(1, value.get()));
    if (!args) return {};
    Ref self = Ref::steal(PyUnicode_Type.tp_new(cls, args.get(), nullptr));
    if (!self) return {};
    return fill_scalar<AnnotatedScalar::Str>(std::move(self), values, style);
}

namespace {

// The shortest compact form that gives back `values` for a text of `length`
// characters; the values must fit the full form.
CompactForm compact_form(std::size_t length, const AnnotationValues& values) noexcept {
    const std::uint64_t span = values.end_offset - values.offset;
    if (values.end_line != values.line || values.end_offset < values.offset ||
        static_cast<std::uint64_t>(values.column) + span != values.end_column)
        return CompactForm::Full;
    if (span == length) return CompactForm::Span;
    if (span == length + 2) return CompactForm::QuotedSpan;
    return CompactForm::Full;
}

// A compact instance of ASCII `text` (see CompactWords) with the texts of `values`
// and `style`; the offsets must fit 32 bits.
Ref create_compact_str(std::string_view text, const AnnotationValues& values, scanner::ScalarStyle style,
                       AnnotationTexts& shared) {
    PyTypeObject* cls = scalar_class(AnnotatedScalar::Str);
    if (cls == nullptr) return {};
    const CompactForm form = compact_form(text.size(), values);
    std::uint32_t head_word = 0;
    std::size_t words = sizeof(CompactWords);
    const std::uint32_t number = style_at(style);
    if (form != CompactForm::Full && values.line <= compact_low_bits && !values.file && !values.source_tag &&
        !values.source_target) {
        // The style's name must exist before any instance that reads it from its cell.
        if (kept_style(number) == nullptr) return {};
        const std::uint32_t code =
            static_cast<std::uint32_t>(CompactForm::Bare) + 2 * number + (form == CompactForm::QuotedSpan ? 1u : 0u);
        head_word = code << compact_form_shift | values.line;
        words = compact_bare_size;
    } else {
        const std::uint32_t texts = shared.index(values, style_names[number]);
        if (texts == 0) return {};
        head_word = static_cast<std::uint32_t>(form) << compact_form_shift | texts;
        if (form != CompactForm::Full) words = compact_short_size;
    }
    const std::size_t at = compact_annotation_at(text.size());
    // From the allocator the base's release (the type's tp_free) gives it back to.
    auto* self = static_cast<PyObject*>(PyObject_Malloc(at + words));
    if (self == nullptr) {
        PyErr_NoMemory();
        return {};
    }
    std::memset(static_cast<void*>(self), 0, sizeof(PyASCIIObject));
    auto& head = *reinterpret_cast<PyASCIIObject*>(self);
    head.length = static_cast<Py_ssize_t>(text.size());
    head.hash = -1;
    head.state.kind = PyUnicode_1BYTE_KIND;
    head.state.compact = 1;
    head.state.ascii = 1;
    char* data = reinterpret_cast<char*>(&head + 1);
    if (!text.empty()) std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    // Only the words of the form are written: the block ends after them.
    auto* w = reinterpret_cast<CompactWords*>(reinterpret_cast<char*>(self) + at);
    w->head = head_word;
    w->offset = static_cast<std::uint32_t>(values.offset);
    w->column = values.column;
    if (words >= compact_short_size) w->line = values.line;
    if (words == sizeof(CompactWords)) {
        w->end_offset = static_cast<std::uint32_t>(values.end_offset);
        w->end_line = values.end_line;
        w->end_column = values.end_column;
    }
    // The instance takes a user of its texts entry only now that nothing can fail.
    if (const std::uint32_t index = compact_texts_index(*w); index != 0) texts_table().hold(index);
    PyObject_Init(self, cls);
    return Ref::steal(self);
}

bool fits_compact(const AnnotationValues& values) noexcept {
    constexpr std::uint64_t u32_max = 0xFFFF'FFFFu;
    return known_str_layout && values.offset <= u32_max && values.end_offset <= u32_max;
}

}  // namespace

Ref create_annotated_str_utf8(std::string_view text, const AnnotationValues& values, scanner::ScalarStyle style,
                              AnnotationTexts* shared) {
    bool ascii = utf8::is_ascii(text);
    // The layout written below is that of this interpreter version's default build.
#if PY_VERSION_HEX < 0x030E0000 || PY_VERSION_HEX >= 0x030F0000 || defined(Py_GIL_DISABLED)
    ascii = false;
#endif
    if (!ascii) {
        return create_annotated_str(
            Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr)), values,
            style);
    }
    if (shared != nullptr && fits_compact(values)) return create_compact_str(text, values, style, *shared);
    PyTypeObject* cls = scalar_class(AnnotatedScalar::Str);
    if (cls == nullptr) return {};
    // ASCII text is copied straight into the instance, laid out as the interpreter
    // lays out a str subclass instance made from an ASCII str (one character
    // buffer, shared as the UTF-8 form), without an exact str made and dropped
    // first. The buffer comes from the allocator str's release gives it back to.
    Ref self = Ref::steal(cls->tp_alloc(cls, 0));
    if (!self) return {};
    const auto length = static_cast<Py_ssize_t>(text.size());
    auto* data = static_cast<char*>(PyMem_Malloc(text.size() + 1));
    if (data == nullptr) {
        PyErr_NoMemory();
        return {};
    }
    if (!text.empty()) std::memcpy(data, text.data(), text.size());
    data[text.size()] = '\0';
    auto* str = reinterpret_cast<PyUnicodeObject*>(self.get());
    PyASCIIObject& head = str->_base._base;
    head.length = length;
    head.hash = -1;
    head.state.interned = 0;
    head.state.kind = PyUnicode_1BYTE_KIND;
    head.state.compact = 0;
    head.state.ascii = 1;
    head.state.statically_allocated = 0;
    str->_base.utf8_length = length;
    str->_base.utf8 = data;
    str->data.any = data;
    return fill_scalar<AnnotatedScalar::Str>(std::move(self), values, style);
}

Ref create_annotated_float(double value, const AnnotationValues& values, scanner::ScalarStyle style) {
    PyTypeObject* cls = scalar_class(AnnotatedScalar::Float);
    if (cls == nullptr) return {};
    Ref self = Ref::steal(cls->tp_alloc(cls, 0));
    if (!self) return {};
    reinterpret_cast<PyFloatObject*>(self.get())->ob_fval = value;
    return fill_scalar<AnnotatedScalar::Float>(std::move(self), values, style);
}

PyObject* annotated_scalar_classes() {
    PyTypeObject* str_class = scalar_class(AnnotatedScalar::Str);
    if (str_class == nullptr) return nullptr;
    PyTypeObject* float_class = scalar_class(AnnotatedScalar::Float);
    if (float_class == nullptr) return nullptr;
    return PyTuple_Pack(2, reinterpret_cast<PyObject*>(str_class), reinterpret_cast<PyObject*>(float_class));
}

}  // namespace corvane::ffi
