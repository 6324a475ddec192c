// CorvaneAnnotatedDict and CorvaneAnnotatedList: genuine dict and list subclasses
// with the source location of their node kept in the per-type data area, so the
// base class's layout and behaviour stay untouched. Copy and pickle go through
// __reduce__/__setstate__ with the 9-tuple state, keeping the annotation.
#include <array>
#include <cstddef>
#include <cstdint>

#include "ffi/annotation_texts.hpp"
#include "ffi/borrow.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {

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

// Stores the line and column positions of a container annotation; its offsets go
// with set_offsets.
void set_lines(Annotation& a, std::uint32_t line, std::uint32_t column, std::uint32_t end_line,
               std::uint32_t end_column) noexcept {
    a.line = line;
    a.column = column;
    a.end_line = end_line;
    a.end_column = end_column;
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

}  // namespace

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

}  // namespace corvane::ffi
