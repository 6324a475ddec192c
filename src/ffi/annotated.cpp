// CorvaneAnnotatedDict and CorvaneAnnotatedList: genuine dict and list subclasses
// with the source location of their node kept in the per-type data area, so the
// base class's layout and behaviour stay untouched. Copy and pickle go through
// __reduce__/__setstate__ with the 9-tuple state, keeping the annotation.
#include <array>
#include <cstdint>

#include "ffi/borrow.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {

// Zero-filled by the interpreter's allocation: that is the empty annotation.
struct Annotation {
    PyObject* file;  // str or nullptr, like the two below
    PyObject* source_tag;
    PyObject* source_target;
    std::uint64_t offset;
    std::uint64_t end_offset;
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t end_line;
    std::uint32_t end_column;
    BorrowCounter borrow;
};

PyTypeObject* base_of(ClassId which) noexcept { return which == ClassId::AnnotatedDict ? &PyDict_Type : &PyList_Type; }

// Which of our two classes `self` is (or derives from).
ClassId family(PyObject* self) noexcept { return PyDict_Check(self) ? ClassId::AnnotatedDict : ClassId::AnnotatedList; }

Annotation* annotation(PyObject* self) noexcept {
    PyTypeObject* cls = class_object(family(self));
    return static_cast<Annotation*>(PyObject_GetTypeData(self, cls));
}

void drop_texts(Annotation* a) noexcept {
    Py_CLEAR(a->file);
    Py_CLEAR(a->source_tag);
    Py_CLEAR(a->source_target);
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
    drop_texts(annotation(self));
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
template <std::uint64_t Annotation::*Field>
PyObject* get_u64(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return PyLong_FromUnsignedLongLong(a.*Field); });
}
template <PyObject* Annotation::*Field>
PyObject* get_text(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return optional_text(a.*Field); });
}
PyObject* get_is_secret(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return PyBool_FromLong(is_exactly(a.source_tag, "!secret")); });
}
PyObject* get_is_env_var(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) { return PyBool_FromLong(is_exactly(a.source_tag, "!env_var")); });
}
PyObject* get_is_include(PyObject* self, void*) noexcept {
    return read_annotation(self, [](Annotation& a) {
        bool include = false;
        if (a.source_tag != nullptr) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(a.source_tag, &size);
            if (utf8 == nullptr) return static_cast<PyObject*>(nullptr);
            include = is_include_tag(std::string_view(utf8, static_cast<std::size_t>(size)));
        }
        return PyBool_FromLong(include);
    });
}

PyGetSetDef annotated_getset[] = {
    {"__line__", get_u32<&Annotation::line>, nullptr, PyDoc_STR("1-based line where the node starts."), nullptr},
    {"__column__", get_u32<&Annotation::column>, nullptr, PyDoc_STR("1-based column where the node starts."), nullptr},
    {"__file__", get_text<&Annotation::file>, nullptr, PyDoc_STR("Path of the node's source file, or None."), nullptr},
    {"__end_line__", get_u32<&Annotation::end_line>, nullptr,
     PyDoc_STR("1-based line of the end position, just past the node's last character."), nullptr},
    {"__end_column__", get_u32<&Annotation::end_column>, nullptr,
     PyDoc_STR("1-based column of the end position, just past the node's last character."), nullptr},
    {"__offset__", get_u64<&Annotation::offset>, nullptr,
     PyDoc_STR("0-based byte offset of the node's first source character; with __end_offset__ it gives the "
               "exact source byte range."),
     nullptr},
    {"__end_offset__", get_u64<&Annotation::end_offset>, nullptr,
     PyDoc_STR("0-based byte offset just past the node's last source character."), nullptr},
    {"__source_tag__", get_text<&Annotation::source_tag>, nullptr,
     PyDoc_STR("The configuration or custom tag that produced the node (such as '!secret', '!env_var', an "
               "include tag or a custom tag), or None."),
     nullptr},
    {"__source_target__", get_text<&Annotation::source_target>, nullptr,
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
    return Py_BuildValue("(kkNkkNNKK)", static_cast<unsigned long>(a.line), static_cast<unsigned long>(a.column),
                         optional_text(a.file), static_cast<unsigned long>(a.end_line),
                         static_cast<unsigned long>(a.end_column), optional_text(a.source_tag),
                         optional_text(a.source_target), static_cast<unsigned long long>(a.offset),
                         static_cast<unsigned long long>(a.end_offset));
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

PyObject* annotated_setstate(PyObject* self, PyObject* state) noexcept {
    Annotation* a = annotation(self);
    if (!try_borrow_exclusive(a->borrow)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return nullptr;
    }
    struct Release {
        BorrowCounter& counter;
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
    constexpr std::uint64_t u32_max = 0xFFFF'FFFFu;
    constexpr std::uint64_t u64_max = ~std::uint64_t{0};
    std::uint64_t numbers[6] = {};
    // Items 0, 1, 3, 4 are 32-bit positions; 7 and 8 are 64-bit offsets.
    constexpr std::array<Py_ssize_t, 6> number_items = {0, 1, 3, 4, 7, 8};
    for (std::size_t i = 0; i < number_items.size(); ++i) {
        std::uint64_t limit = number_items[i] >= 7 ? u64_max : u32_max;
        if (!state_u64(PyTuple_GET_ITEM(state, number_items[i]), limit, numbers[i])) return fail();
    }
    PyObject* texts[3] = {};
    constexpr std::array<Py_ssize_t, 3> text_items = {2, 5, 6};
    for (std::size_t i = 0; i < text_items.size(); ++i) {
        if (!state_text(PyTuple_GET_ITEM(state, text_items[i]), texts[i])) {
            for (PyObject* t : texts) Py_XDECREF(t);
            return fail();
        }
    }
    // Everything converted: only now is the old annotation replaced, all at once.
    drop_texts(a);
    a->line = static_cast<std::uint32_t>(numbers[0]);
    a->column = static_cast<std::uint32_t>(numbers[1]);
    a->end_line = static_cast<std::uint32_t>(numbers[2]);
    a->end_column = static_cast<std::uint32_t>(numbers[3]);
    a->offset = numbers[4];
    a->end_offset = numbers[5];
    a->file = texts[0];
    a->source_tag = texts[1];
    a->source_target = texts[2];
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

Ref create_annotated(ClassId which, const AnnotationValues& values, PyTypeObject* cls) {
    if (cls == nullptr) cls = class_object(which);
    if (cls == nullptr) return {};
    Ref texts[3];
    const std::optional<std::string_view>* sources[3] = {&values.file, &values.source_tag, &values.source_target};
    for (int i = 0; i < 3; ++i) {
        if (!*sources[i]) continue;
        texts[i] = new_str(**sources[i]);
        if (!texts[i]) return {};
    }
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return {};
    Ref self = Ref::steal(base_of(which)->tp_new(cls, empty.get(), nullptr));
    if (!self) return {};
    Annotation* a = annotation(self.get());
    a->file = texts[0].release();
    a->source_tag = texts[1].release();
    a->source_target = texts[2].release();
    a->offset = values.offset;
    a->end_offset = values.end_offset;
    a->line = values.line;
    a->column = values.column;
    a->end_line = values.end_line;
    a->end_column = values.end_column;
    return self;
}

}  // namespace

PyObject* detail::make_annotated_class(ClassId which) {
    if (which == ClassId::AnnotatedDict) {
        return make<ClassId::AnnotatedDict>("corvane.CorvaneAnnotatedDict", dict_doc, dict_methods);
    }
    return make<ClassId::AnnotatedList>("corvane.CorvaneAnnotatedList", list_doc, list_methods);
}

Ref create_annotated_dict_object(const AnnotationValues& values, PyTypeObject* cls) {
    return create_annotated(ClassId::AnnotatedDict, values, cls);
}

Ref create_annotated_list_object(const AnnotationValues& values, PyTypeObject* cls) {
    return create_annotated(ClassId::AnnotatedList, values, cls);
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
