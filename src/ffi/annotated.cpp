// CorvaneAnnotatedDict and CorvaneAnnotatedList: genuine dict and list subclasses
// with the source location of their node kept in the per-type data area, so the
// base class's layout and behaviour stay untouched. Copy and pickle go through
// __reduce__/__setstate__ with the 9-tuple state, keeping the annotation.
// CorvaneAnnotatedStr and CorvaneAnnotatedFloat keep theirs the same way and
// are rebuilt through their constructor.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "ffi/borrow.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {

// The texts tuples of annotations, by a 32-bit index, so an annotation holds four
// bytes where a pointer would take eight: an annotated load makes one annotation per
// node, most of them sharing a handful of tuples. An entry counts its users and goes
// with the last of them. Index 0 stands for no texts. Process-wide: with a GIL it
// guards the table; without one, a lock does.
class TextsTable {
public:
    // The indices stop short of the bits the compact string forms take.
    static constexpr std::uint32_t index_limit = 1u << 28;

    // A new entry for `texts` (a reference taken over) with one user, or 0 with an
    // exception set.
    std::uint32_t add(PyObject* texts) noexcept {
        std::uint32_t index = 0;
        {
            Lock lock(*this);
            if (free_ != 0) {
                index = free_;
                free_ = entries_[index].next_free;
                entries_[index] = {texts, 1, 0};
            } else if (entries_.size() < index_limit) {
                try {
                    entries_.push_back({texts, 1, 0});
                    index = static_cast<std::uint32_t>(entries_.size() - 1);
                } catch (const std::bad_alloc&) {
                }
            }
        }
        if (index == 0) {
            Py_DECREF(texts);
            PyErr_NoMemory();
        }
        return index;
    }
    void hold(std::uint32_t index) noexcept {
        if (index == 0) return;
        Lock lock(*this);
        ++entries_[index].users;
    }
    void release(std::uint32_t index) noexcept {
        if (index == 0) return;
        PyObject* gone = nullptr;
        {
            Lock lock(*this);
            Entry& entry = entries_[index];
            if (--entry.users != 0) return;
            gone = entry.texts;
            entry = {nullptr, 0, free_};
            free_ = index;
        }
        // Outside the lock: a tuple of str and None frees nothing that comes back here.
        Py_DECREF(gone);
    }
    // Borrowed; nullptr for index 0. Valid while the caller holds a user of it.
    PyObject* texts(std::uint32_t index) noexcept {
        if (index == 0) return nullptr;
        Lock lock(*this);
        return entries_[index].texts;
    }

private:
    struct Entry {
        PyObject* texts;
        std::uint32_t users;
        std::uint32_t next_free;  // for a free entry: the next free one, 0 for none
    };
#ifdef Py_GIL_DISABLED
    struct Lock {
        explicit Lock(TextsTable& table) noexcept : mutex(table.mutex_) { PyMutex_Lock(&mutex); }
        ~Lock() { PyMutex_Unlock(&mutex); }
        PyMutex& mutex;
    };
    PyMutex mutex_{};
#else
    struct Lock {
        explicit Lock(TextsTable&) noexcept {}
    };
#endif
    std::vector<Entry> entries_{Entry{nullptr, 0, 0}};
    std::uint32_t free_ = 0;  // the first free entry, 0 for none
};

// Never destroyed: instances may outlive the interpreter's finalization, and so
// the static destructors that run after it.
TextsTable& texts_table() noexcept {
    static TextsTable* table = new TextsTable;
    return *table;
}

// Zero-filled by the interpreter's allocation: that is the empty annotation.
struct Annotation {
    // (file, None, source_tag, source_target), each str or None, as an index into
    // the texts table (0 when all are None); the top bit marks wide offsets.
    std::uint32_t texts;
    SmallBorrowCounter borrow;
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t end_line;
    std::uint32_t end_column;
    // Offsets that fit 32 bits sit here; larger ones live in a block of their own,
    // which only a text past 4 GiB or a hand-made state needs.
    union {
        std::uint32_t narrow[2];
        std::uint64_t* wide;
    } offsets;
};
static_assert(sizeof(Annotation) == 32, "the data area grows in steps of 16 bytes: keep it within two");

constexpr std::uint32_t wide_offsets = 1u << 31;

std::uint32_t texts_index(const Annotation& a) noexcept { return a.texts & ~wide_offsets; }
PyObject* texts_of(const Annotation& a) noexcept { return texts_table().texts(texts_index(a)); }
std::uint64_t offset_of(const Annotation& a) noexcept {
    return (a.texts & wide_offsets) != 0 ? a.offsets.wide[0] : a.offsets.narrow[0];
}
std::uint64_t end_offset_of(const Annotation& a) noexcept {
    return (a.texts & wide_offsets) != 0 ? a.offsets.wide[1] : a.offsets.narrow[1];
}

// Gives back what the annotation holds and leaves it empty.
void drop_annotation(Annotation& a) noexcept {
    texts_table().release(texts_index(a));
    if ((a.texts & wide_offsets) != 0) PyMem_Free(a.offsets.wide);
    a.texts = 0;
    a.offsets.wide = nullptr;
}

// Stores both offsets, with `texts_index` for the texts; false with an exception set
// when a wide block cannot be had (the annotation is then left as it was).
bool set_offsets(Annotation& a, std::uint32_t texts_index, std::uint64_t offset, std::uint64_t end_offset) noexcept {
    constexpr std::uint64_t u32_max = 0xFFFF'FFFFu;
    if (offset <= u32_max && end_offset <= u32_max) {
        a.texts = texts_index;
        a.offsets.narrow[0] = static_cast<std::uint32_t>(offset);
        a.offsets.narrow[1] = static_cast<std::uint32_t>(end_offset);
        return true;
    }
    auto* wide = static_cast<std::uint64_t*>(PyMem_Malloc(2 * sizeof(std::uint64_t)));
    if (wide == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    wide[0] = offset;
    wide[1] = end_offset;
    a.texts = texts_index | wide_offsets;
    a.offsets.wide = wide;
    return true;
}

PyTypeObject* base_of(ClassId which) noexcept { return which == ClassId::AnnotatedDict ? &PyDict_Type : &PyList_Type; }

// Which of our two classes `self` is (or derives from).
ClassId family(PyObject* self) noexcept { return PyDict_Check(self) ? ClassId::AnnotatedDict : ClassId::AnnotatedList; }

Annotation* annotation(PyObject* self) noexcept {
    PyTypeObject* cls = class_object(family(self));
    return static_cast<Annotation*>(PyObject_GetTypeData(self, cls));
}

// Where the texts sit in a texts tuple.
enum TextItem : Py_ssize_t { file_item = 0, style_item = 1, source_tag_item = 2, source_target_item = 3 };

// A text of a texts tuple (borrowed; nullptr for None or without a tuple).
PyObject* text_in(PyObject* texts, TextItem which) noexcept {
    if (texts == nullptr) return nullptr;
    PyObject* item = PyTuple_GET_ITEM(texts, which);
    return item == Py_None ? nullptr : item;
}

// The texts tuple of these texts (stolen, each str or nullptr), or nullptr when all
// are absent or with an exception set when it cannot be made (then also nullptr).
PyObject* pack_texts(PyObject* file, PyObject* style, PyObject* source_tag, PyObject* source_target) noexcept {
    Ref owned[4] = {Ref::steal(file), Ref::steal(style), Ref::steal(source_tag), Ref::steal(source_target)};
    if (!owned[0] && !owned[1] && !owned[2] && !owned[3]) return nullptr;
    return PyTuple_Pack(4, owned[0] ? owned[0].get() : Py_None, owned[1] ? owned[1].get() : Py_None,
                        owned[2] ? owned[2].get() : Py_None, owned[3] ? owned[3].get() : Py_None);
}

// The same as a texts table entry with one user: 0 when all are absent, and 0 with
// an exception set when it cannot be made.
std::uint32_t pack_texts_index(PyObject* file, PyObject* style, PyObject* source_tag,
                               PyObject* source_target) noexcept {
    PyObject* packed = pack_texts(file, style, source_tag, source_target);
    return packed != nullptr ? texts_table().add(packed) : 0;
}

PyObject* optional_text(PyObject* text) noexcept { return Py_NewRef(text != nullptr ? text : Py_None); }

// Runs `read` on the annotation under a shared borrow.
template <class F>
PyObject* read_annotation(PyObject* self, F&& read) noexcept {
    Annotation* a = annotation(self);
    SharedBorrow borrow(a->borrow);
    if (!borrow.held()) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
    }
    return read(*a);
}

bool is_exactly(PyObject* text, const char* expected) noexcept {
    return text != nullptr && PyUnicode_EqualToUTF8(text, expected);
}

// is_include as a Python bool for a source tag (str or nullptr).
PyObject* include_flag(PyObject* tag) noexcept {
    if (tag == nullptr) Py_RETURN_FALSE;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(tag, &size);
    if (utf8 == nullptr) return nullptr;
    return PyBool_FromLong(is_include_tag(std::string_view(utf8, static_cast<std::size_t>(size))));
}

// Stores the line and column positions of a container annotation; its offsets go
// with set_offsets.
void set_lines(Annotation& a, std::uint32_t line, std::uint32_t column, std::uint32_t end_line,
               std::uint32_t end_column) noexcept {
    a.line = line;
    a.column = column;
    a.end_line = end_line;
    a.end_column = end_column;
}

// Stores the positions into a scalar annotation, as read_positions (below) read them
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

// ---- construction and release ---------------------------------------------

template <ClassId Which>
PyObject* annotated_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    if (!PyTuple_Check(args)) {
        PyErr_Format(PyExc_TypeError, "expected tuple, got %T", args);
        add_argument_note("_args");
        return nullptr;
    }
    if (kwargs != nullptr && !PyDict_Check(kwargs)) {
        PyErr_Format(PyExc_TypeError, "expected dict, got %T", kwargs);
        add_argument_note("_kwargs");
        return nullptr;
    }
    // Arguments are the base class's business: its __init__ runs next with them.
    return base_of(Which)->tp_new(cls, args, kwargs);
}

template <ClassId Which>
void annotated_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    drop_annotation(*annotation(self));
    base_of(Which)->tp_dealloc(self);
    // The base is a static type and does not release our heap type; we do.
    Py_DECREF(type);
}

template <ClassId Which>
int annotated_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return base_of(Which)->tp_traverse(self, visit, arg);
}

template <ClassId Which>
int annotated_clear(PyObject* self) {
    return base_of(Which)->tp_clear(self);
}

// ---- attributes -------------------------------------------------------------

template <std::uint32_t Annotation::*Field>
PyObject* get_u32(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return PyLong_FromUnsignedLong(a.*Field); });
}
template <std::uint64_t (*Read)(const Annotation&) noexcept>
PyObject* get_u64(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return PyLong_FromUnsignedLongLong(Read(a)); });
}
template <TextItem Which>
PyObject* get_text(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return optional_text(text_in(texts_of(a), Which)); });
}
PyObject* get_is_secret(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) {
        return PyBool_FromLong(is_exactly(text_in(texts_of(a), source_tag_item), "!secret"));
    });
}
PyObject* get_is_env_var(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) {
        return PyBool_FromLong(is_exactly(text_in(texts_of(a), source_tag_item), "!env_var"));
    });
}
PyObject* get_is_include(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return include_flag(text_in(texts_of(a), source_tag_item)); });
}

PyGetSetDef annotated_getset[] = {
    {"__line__", get_u32<&Annotation::line>, nullptr, PyDoc_STR("1-based line where the node starts."), nullptr},
    {"__column__", get_u32<&Annotation::column>, nullptr, PyDoc_STR("1-based column where the node starts."), nullptr},
    {"__file__", get_text<file_item>, nullptr, PyDoc_STR("Path of the node's source file, or None."), nullptr},
    {"__end_line__", get_u32<&Annotation::end_line>, nullptr,
     PyDoc_STR("1-based line of the end position, just past the node's last character."), nullptr},
    {"__end_column__", get_u32<&Annotation::end_column>, nullptr,
     PyDoc_STR("1-based column of the end position, just past the node's last character."), nullptr},
    {"__offset__", get_u64<offset_of>, nullptr,
     PyDoc_STR("0-based byte offset of the node's first source character; with __end_offset__ it gives the "
               "exact source byte range."),
     nullptr},
    {"__end_offset__", get_u64<end_offset_of>, nullptr,
     PyDoc_STR("0-based byte offset just past the node's last source character."), nullptr},
    {"__source_tag__", get_text<source_tag_item>, nullptr,
     PyDoc_STR("The configuration or custom tag that produced the node (such as '!secret', '!env_var', an "
               "include tag or a custom tag), or None."),
     nullptr},
    {"__source_target__", get_text<source_target_item>, nullptr,
     PyDoc_STR("The directive argument that produced the node (secret name, include path or variable), or "
               "None."),
     nullptr},
    {"is_secret", get_is_secret, nullptr, PyDoc_STR("Whether this node's value was produced by a `!secret` directive."),
     nullptr},
    {"is_env_var", get_is_env_var, nullptr,
     PyDoc_STR("Whether this node's value was produced by an `!env_var` directive."), nullptr},
    {"is_include", get_is_include, nullptr,
     PyDoc_STR("Whether this node's value was produced by any `!include` directive."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- copy protocol ------------------------------------------------------------

PyObject* annotation_state(const Annotation& a) noexcept {
    PyObject* texts = texts_of(a);
    return Py_BuildValue("(kkNkkNNKK)", static_cast<unsigned long>(a.line), static_cast<unsigned long>(a.column),
                         optional_text(text_in(texts, file_item)), static_cast<unsigned long>(a.end_line),
                         static_cast<unsigned long>(a.end_column), optional_text(text_in(texts, source_tag_item)),
                         optional_text(text_in(texts, source_target_item)),
                         static_cast<unsigned long long>(offset_of(a)),
                         static_cast<unsigned long long>(end_offset_of(a)));
}

PyObject* annotated_reduce(PyObject* self, PyObject*) noexcept {
    return call_guarded(
        [&]() -> PyObject* {
            Annotation* a = annotation(self);
            Ref state;
            {
                SharedBorrow borrow(a->borrow);
                if (!borrow.held()) {
                    raise_internal_error("Already mutably borrowed");
                    return nullptr;
                }
                state = Ref::steal(annotation_state(*a));
            }
            if (!state) return nullptr;
            bool is_dict = family(self) == ClassId::AnnotatedDict;
            // Through the instance's own items(), so a subclass that overrides it is honoured.
            Ref source = is_dict ? Ref::steal(PyObject_CallMethod(self, "items", nullptr)) : Ref::borrow(self);
            if (!source) return nullptr;
            Ref items = Ref::steal(PyObject_GetIter(source.get()));
            if (!items) return nullptr;
            PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
            if (is_dict) return Py_BuildValue("(O()OOO)", cls, state.get(), Py_None, items.get());
            return Py_BuildValue("(O()OOO)", cls, state.get(), items.get(), Py_None);
        },
        static_cast<PyObject*>(nullptr));
}

// Reads one state item; on failure an exception is set and false returned.
bool state_u64(PyObject* item, std::uint64_t limit, std::uint64_t& out) noexcept {
    Ref index = Ref::steal(PyNumber_Index(item));
    if (!index) return false;
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    if (value > limit) {
        PyErr_SetString(PyExc_OverflowError, "int too big to convert");
        return false;
    }
    out = value;
    return true;
}
bool state_text(PyObject* item, PyObject*& out) noexcept {
    if (item == Py_None) {
        out = nullptr;
        return true;
    }
    if (!PyUnicode_Check(item)) {
        PyErr_Format(PyExc_TypeError, "expected str or None, got %T", item);
        return false;
    }
    // Copied as an exact str, so a subclass instance cannot change under us.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) return false;
    out = PyUnicode_FromStringAndSize(utf8, size);
    return out != nullptr;
}

// Reads the four 32-bit positions (line, column, end line, end column) and the two
// 64-bit offsets, in that order; on failure an exception is set and false returned.
bool read_positions(const std::array<PyObject*, 6>& items, std::uint64_t (&out)[6]) noexcept {
    constexpr std::uint64_t u32_max = 0xFFFF'FFFFu;
    constexpr std::uint64_t u64_max = ~std::uint64_t{0};
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!state_u64(items[i], i >= 4 ? u64_max : u32_max, out[i])) return false;
    }
    return true;
}

PyObject* annotated_setstate(PyObject* self, PyObject* state) noexcept {
    Annotation* a = annotation(self);
    if (!try_borrow_exclusive(a->borrow)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
    }
    struct Release {
        SmallBorrowCounter& counter;
        ~Release() { release_exclusive(counter); }
    } release{a->borrow};

    auto fail = [] {
        add_argument_note("state");
        return static_cast<PyObject*>(nullptr);
    };
    if (!PyTuple_Check(state)) {
        PyErr_Format(PyExc_TypeError, "expected tuple, got %T", state);
        return fail();
    }
    if (PyTuple_GET_SIZE(state) != 9) {
        PyErr_Format(PyExc_TypeError, "expected tuple of length 9, but got tuple of length %zd",
                     PyTuple_GET_SIZE(state));
        return fail();
    }
    std::uint64_t numbers[6] = {};
    // Items 0, 1, 3, 4 are 32-bit positions; 7 and 8 are 64-bit offsets.
    if (!read_positions({PyTuple_GET_ITEM(state, 0), PyTuple_GET_ITEM(state, 1), PyTuple_GET_ITEM(state, 3),
                         PyTuple_GET_ITEM(state, 4), PyTuple_GET_ITEM(state, 7), PyTuple_GET_ITEM(state, 8)},
                        numbers))
        return fail();
    PyObject* texts[3] = {};
    constexpr std::array<Py_ssize_t, 3> text_items = {2, 5, 6};
    for (std::size_t i = 0; i < text_items.size(); ++i) {
        if (!state_text(PyTuple_GET_ITEM(state, text_items[i]), texts[i])) {
            for (PyObject* t : texts) Py_XDECREF(t);
            return fail();
        }
    }
    const std::uint32_t packed = pack_texts_index(texts[0], nullptr, texts[1], texts[2]);
    if (packed == 0 && PyErr_Occurred()) return nullptr;
    // Everything converted: only now is the old annotation replaced, all at once.
    Annotation replaced{};
    if (!set_offsets(replaced, packed, numbers[4], numbers[5])) {
        texts_table().release(packed);
        return nullptr;
    }
    drop_annotation(*a);
    a->texts = replaced.texts;
    a->offsets = replaced.offsets;
    set_lines(*a, static_cast<std::uint32_t>(numbers[0]), static_cast<std::uint32_t>(numbers[1]),
              static_cast<std::uint32_t>(numbers[2]), static_cast<std::uint32_t>(numbers[3]));
    Py_RETURN_NONE;
}

PyDoc_STRVAR(dict_reduce_doc,
             "__reduce__($self)\n--\n\n"
             "Support for pickle and copy: the dict is rebuilt empty through the no-argument constructor, "
             "repopulated through its items() iterator, and its annotation restored with __setstate__.");
PyDoc_STRVAR(list_reduce_doc,
             "__reduce__($self)\n--\n\n"
             "Support for pickle and copy: the list is rebuilt empty through the no-argument constructor, "
             "repopulated through its item iterator, and its annotation restored with __setstate__.");
PyDoc_STRVAR(dict_setstate_doc,
             "__setstate__($self, state)\n--\n\n"
             "Restore the source-location fields when unpickling or copying; the items are repopulated "
             "separately through the dict-items iterator.");
PyDoc_STRVAR(list_setstate_doc,
             "__setstate__($self, state)\n--\n\n"
             "Restore the source-location fields when unpickling or copying; the items are repopulated "
             "separately through the list-items iterator.");

PyMethodDef dict_methods[] = {
    {"__reduce__", annotated_reduce, METH_NOARGS, dict_reduce_doc},
    {"__setstate__", annotated_setstate, METH_O, dict_setstate_doc},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef list_methods[] = {
    {"__reduce__", annotated_reduce, METH_NOARGS, list_reduce_doc},
    {"__setstate__", annotated_setstate, METH_O, list_setstate_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(dict_doc,
             "CorvaneAnnotatedDict(*_args, **_kwargs)\n--\n\n"
             "A dict that carries the source location of the YAML mapping it was loaded from "
             "(loads(..., option=OPT_ANNOTATED)). It behaves as a plain dict and keeps its location "
             "through copy.copy, copy.deepcopy and pickle.");
PyDoc_STRVAR(list_doc,
             "CorvaneAnnotatedList(*_args, **_kwargs)\n--\n\n"
             "A list that carries the source location of the YAML sequence it was loaded from "
             "(loads(..., option=OPT_ANNOTATED)). It behaves as a plain list and keeps its location "
             "through copy.copy, copy.deepcopy and pickle.");

template <ClassId Which>
PyObject* make(const char* name, const char* doc, PyMethodDef* methods) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(annotated_new<Which>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(annotated_dealloc<Which>)},
        {Py_tp_traverse, reinterpret_cast<void*>(annotated_traverse<Which>)},
        {Py_tp_clear, reinterpret_cast<void*>(annotated_clear<Which>)},
        {Py_tp_getset, annotated_getset},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    // A negative size asks for a data area of our own after the base's layout.
    PyType_Spec spec = {name, -static_cast<int>(sizeof(Annotation)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
                        slots};
    return PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(base_of(Which)));
}

// The file, source tag and source target of `values` as str, or empty where absent;
// false with an exception set when one cannot be made.
bool value_texts(const AnnotationValues& values, Ref (&texts)[3]) {
    const std::optional<std::string_view>* sources[3] = {&values.file, &values.source_tag, &values.source_target};
    for (int i = 0; i < 3; ++i) {
        if (!*sources[i]) continue;
        texts[i] = new_str(**sources[i]);
        if (!texts[i]) return false;
    }
    return true;
}

Ref create_annotated(ClassId which, const AnnotationValues& values, PyTypeObject* cls, AnnotationTexts* shared) {
    if (cls == nullptr) cls = class_object(which);
    if (cls == nullptr) return {};
    std::uint32_t texts = 0;  // one user of it held here until the annotation takes it
    if (values.file || values.source_tag || values.source_target) {
        if (shared != nullptr) {
            texts = shared->index(values, std::nullopt);
            texts_table().hold(texts);
        } else {
            Ref made[3];
            if (!value_texts(values, made)) return {};
            texts = pack_texts_index(made[0].release(), nullptr, made[1].release(), made[2].release());
        }
        if (texts == 0) return {};
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    Ref self = empty ? Ref::steal(base_of(which)->tp_new(cls, empty.get(), nullptr)) : Ref();
    Annotation* a = self ? annotation(self.get()) : nullptr;
    if (a == nullptr || !set_offsets(*a, texts, values.offset, values.end_offset)) {
        texts_table().release(texts);
        return {};
    }
    set_lines(*a, values.line, values.column, values.end_line, values.end_column);
    return self;
}

// ---- annotated scalars ---------------------------------------------------------
//
// CorvaneAnnotatedStr and CorvaneAnnotatedFloat: str and float subclasses whose
// location sits in the per-type data area, like the containers', instead of an
// instance dict: an annotated load makes one of these per scalar, so making one
// must cost no more than the value itself. They hold str or None only, so they
// take part in no cycle and need no collector support.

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

constexpr std::array<std::string_view, 5> style_names = {"plain", "single", "double", "literal", "folded"};
std::array<std::atomic<PyObject*>, 5> style_cells{};

std::optional<std::uint32_t> style_number(std::string_view style) noexcept {
    for (std::uint32_t i = 0; i < style_names.size(); ++i)
        if (style == style_names[i]) return i;
    return std::nullopt;
}

// The interned name of a style by number, made on first need and kept for the
// process (borrowed; nullptr with an exception set when it cannot be made).
PyObject* kept_style(std::uint32_t number) noexcept {
    return kept_once(style_cells[number], [&] { return PyUnicode_InternFromString(style_names[number].data()); });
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
                a.style = style_cells[head.style].load(std::memory_order_acquire);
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
        // The characters live in the block the base's release frees: nothing else to free.
        texts_table().release(compact_texts_index(*compact_words(self)));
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

// The interned name of each style, made once and kept.
PyObject* style_text(std::string_view style) {
    if (const std::optional<std::uint32_t> number = style_number(style)) {
        PyObject* kept = kept_style(*number);
        return kept != nullptr ? Py_NewRef(kept) : nullptr;
    }
    return new_str(style).release();
}

template <AnnotatedScalar Which>
Ref fill_scalar(Ref self, const AnnotationValues& values, std::string_view style) {
    Ref texts[3];
    if (!value_texts(values, texts)) return {};
    Ref style_name = Ref::steal(style_text(style));
    if (!style_name) return {};
    ScalarAnnotation* a = scalar_annotation<Which>(self.get());
    a->file = texts[0].release();
    a->source_tag = texts[1].release();
    a->source_target = texts[2].release();
    a->style = style_name.release();
    set_positions(*a, values);
    return self;
}

}  // namespace

Ref create_annotated_str(Ref value, const AnnotationValues& values, std::string_view style) {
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
Ref create_compact_str(std::string_view text, const AnnotationValues& values, std::string_view style,
                       AnnotationTexts& shared) {
    PyTypeObject* cls = scalar_class(AnnotatedScalar::Str);
    if (cls == nullptr) return {};
    const CompactForm form = compact_form(text.size(), values);
    std::uint32_t head_word = 0;
    std::size_t words = sizeof(CompactWords);
    const std::optional<std::uint32_t> style_at = style_number(style);
    if (form != CompactForm::Full && style_at && values.line <= compact_low_bits && !values.file &&
        !values.source_tag && !values.source_target) {
        // The style's name must exist before any instance that reads it from its cell.
        if (kept_style(*style_at) == nullptr) return {};
        const std::uint32_t code =
            static_cast<std::uint32_t>(CompactForm::Bare) + 2 * *style_at + (form == CompactForm::QuotedSpan ? 1u : 0u);
        head_word = code << compact_form_shift | values.line;
        words = compact_bare_size;
    } else {
        const std::uint32_t texts = shared.index(values, style);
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
    texts_table().hold(compact_texts_index(*w));
    PyObject_Init(self, cls);
    return Ref::steal(self);
}

bool text_is(PyObject* item, const std::optional<std::string_view>& text) noexcept {
    if (!text) return item == Py_None;
    if (item == Py_None) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();  // never for the texts made here, from valid UTF-8
        return false;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size)) == *text;
}

}  // namespace

AnnotationTexts::~AnnotationTexts() {
    for (std::uint32_t index : indices_) texts_table().release(index);
}

std::uint32_t AnnotationTexts::index(const AnnotationValues& values, std::optional<std::string_view> style) {
    Views views;
    const std::optional<std::string_view>* texts_in_order[4] = {&values.file, &style, &values.source_tag,
                                                                &values.source_target};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& text = *texts_in_order[i];
        views.data[i] = text ? text->data() : nullptr;
        views.size[i] = text ? text->size() : ~std::size_t{0};
    }
    if (indices_[last_] != 0 && views_[last_] == views) return indices_[last_];
    for (std::size_t i = 0; i < kept; ++i) {
        if (indices_[i] != 0 && views_[i] == views) {
            last_ = i;
            return indices_[i];
        }
    }
    // The same texts read from elsewhere still share the entry.
    for (std::uint32_t index : indices_) {
        PyObject* texts = texts_table().texts(index);
        if (texts != nullptr && text_is(PyTuple_GET_ITEM(texts, style_item), style) &&
            text_is(PyTuple_GET_ITEM(texts, file_item), values.file) &&
            text_is(PyTuple_GET_ITEM(texts, source_tag_item), values.source_tag) &&
            text_is(PyTuple_GET_ITEM(texts, source_target_item), values.source_target))
            return index;
    }
    Ref texts[3];
    if (!value_texts(values, texts)) return 0;
    Ref style_name = style ? Ref::steal(style_text(*style)) : Ref::borrow(Py_None);
    if (!style_name) return 0;
    auto or_none = [](const Ref& text) { return text ? text.get() : Py_None; };
    PyObject* made = PyTuple_Pack(4, or_none(texts[0]), style_name.get(), or_none(texts[1]), or_none(texts[2]));
    if (made == nullptr) return 0;
    const std::uint32_t index = texts_table().add(made);
    if (index == 0) return 0;
    texts_table().release(indices_[next_]);
    indices_[next_] = index;
    views_[next_] = views;
    last_ = next_;
    next_ = (next_ + 1) % kept;
    return index;
}

namespace {

bool fits_compact(const AnnotationValues& values) noexcept {
    constexpr std::uint64_t u32_max = 0xFFFF'FFFFu;
    return known_str_layout && values.offset <= u32_max && values.end_offset <= u32_max;
}

}  // namespace

Ref create_annotated_str_utf8(std::string_view text, const AnnotationValues& values, std::string_view style,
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

Ref create_annotated_float(double value, const AnnotationValues& values, std::string_view style) {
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

PyObject* detail::make_annotated_class(ClassId which) {
    if (which == ClassId::AnnotatedDict) {
        return make<ClassId::AnnotatedDict>("corvane.CorvaneAnnotatedDict", dict_doc, dict_methods);
    }
    return make<ClassId::AnnotatedList>("corvane.CorvaneAnnotatedList", list_doc, list_methods);
}

Ref create_annotated_dict_object(const AnnotationValues& values, PyTypeObject* cls, AnnotationTexts* shared) {
    return create_annotated(ClassId::AnnotatedDict, values, cls, shared);
}

Ref create_annotated_list_object(const AnnotationValues& values, PyTypeObject* cls, AnnotationTexts* shared) {
    return create_annotated(ClassId::AnnotatedList, values, cls, shared);
}

bool reserve_list_items(PyObject* list, Py_ssize_t count) noexcept {
    // A build without a GIL keeps list items behind a header of its own; there the
    // appends do the growing.
#ifndef Py_GIL_DISABLED
    auto* items = reinterpret_cast<PyListObject*>(list);
    if (count <= items->allocated) return true;
    // The allocator the list's own growing and release use.
    auto* room =
        static_cast<PyObject**>(PyMem_Realloc(items->ob_item, static_cast<std::size_t>(count) * sizeof(PyObject*)));
    if (room == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    items->ob_item = room;
    items->allocated = count;
#else
    (void)list;
    (void)count;
#endif
    return true;
}

bool is_include_tag(std::optional<std::string_view> tag) noexcept {
    if (!tag) return false;
    for (std::string_view include : {"!include", "!include_dir_list", "!include_dir_named", "!include_dir_merge_list",
                                     "!include_dir_merge_named"}) {
        if (*tag == include) return true;
    }
    return false;
}

}  // namespace corvane::ffi
