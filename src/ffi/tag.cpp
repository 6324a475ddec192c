// CorvaneTag: an immutable pair of a custom tag (kept as UTF-8, as the writer
// needs it) and the already converted inner value. It is garbage-collected
// because the value may contain the tag object itself.
#include <new>
#include <string>

#include "common/text.hpp"
#include "ffi/borrow.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {

// The instance layout of CorvaneTag: make_tag_class sizes the type from it, and each slot reaches
// these fields through as_tag, which only works because PyObject_HEAD comes first.
struct TagObject {
    PyObject_HEAD std::string* tag;  // owned; nullptr only while an instance is being built
    PyObject* value;                 // strong; nullptr after the collector cleared a cycle
    // Each reader below takes a shared borrow of this counter before touching tag or value, and
    // fails instead of reading when the borrow cannot be held.
    BorrowCounter borrow;
};

TagObject* as_tag(PyObject* self) noexcept { return reinterpret_cast<TagObject*>(self); }

// Raises RuntimeError and returns nullptr, so a slot can refuse with a single return.
PyObject* refuse_borrow() noexcept {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return nullptr;
}

PyObject* tag_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) noexcept {
    return call_guarded(
        [&]() -> PyObject* {
            static const char* keywords[] = {"tag", "value", nullptr};
            PyObject* tag = nullptr;
            PyObject* value = nullptr;
            // The "OO" format takes exactly two objects, by position or by the names tag and
            // value; the text after the colon names CorvaneTag in argument errors.
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:CorvaneTag", const_cast<char**>(keywords), &tag,
                                             &value)) {
                return nullptr;
            }
            // PyUnicode_Check is not exact, so a str subclass is accepted as well.
            if (!PyUnicode_Check(tag)) {
                PyErr_Format(PyExc_TypeError, "expected str, got %T", tag);
                add_argument_note("tag");
                return nullptr;
            }
            Py_ssize_t size = 0;
            // This can fail, for example on a str holding a lone surrogate, which has no UTF-8
            // form; the note then points at the tag argument.
            const char* utf8 = PyUnicode_AsUTF8AndSize(tag, &size);
            if (utf8 == nullptr) {
                add_argument_note("tag");
                return nullptr;
            }
            // The text is copied out of the str, so the instance never points into it. If tp_alloc
            // fails, no dealloc will run, so the copy is deleted here by hand.
            auto* text = new std::string(utf8, static_cast<std::size_t>(size));
            PyObject* self = cls->tp_alloc(cls, 0);
            if (self == nullptr) {
                delete text;
                return nullptr;
            }
            as_tag(self)->tag = text;
            // The value is stored as given, unconverted, under a strong reference.
            as_tag(self)->value = Py_NewRef(value);
            return self;
        },
        static_cast<PyObject*>(nullptr));
}

// An instance of a heap type owns a reference to its type, so the type is visited along with the
// value; the UTF-8 text holds no Python objects.
int tag_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_tag(self)->value);
    return 0;
}

// Only the value is dropped. That breaks a cycle such as a tag whose value contains the tag, and
// leaves the text readable.
int tag_clear(PyObject* self) {
    Py_CLEAR(as_tag(self)->value);
    return 0;
}

// Untracking comes first so the collector never walks a half-freed object. The type is released
// last because the instance held a reference to it.
void tag_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    delete as_tag(self)->tag;
    as_tag(self)->tag = nullptr;
    tag_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* tag_repr(PyObject* self) noexcept {
    return call_guarded(
        [&]() -> PyObject* {
            SharedBorrow borrow(as_tag(self)->borrow);
            if (!borrow.held()) return refuse_borrow();
            // The value is never shown: it may be large, or contain this very object.
            std::string_view tag = as_tag(self)->tag ? std::string_view(*as_tag(self)->tag) : std::string_view();
            return new_str(format("CorvaneTag('{}', ...)", tag)).release();
        },
        static_cast<PyObject*>(nullptr));
}

// A tag pointer that is still null reads as an empty str.
PyObject* tag_get_tag(PyObject* self, void*) noexcept {
    SharedBorrow borrow(as_tag(self)->borrow);
    if (!borrow.held()) return refuse_borrow();
    std::string_view tag = as_tag(self)->tag ? std::string_view(*as_tag(self)->tag) : std::string_view();
    return call_guarded([&] { return new_str(tag).release(); }, static_cast<PyObject*>(nullptr));
}

PyObject* tag_get_value(PyObject* self, void*) noexcept {
    SharedBorrow borrow(as_tag(self)->borrow);
    if (!borrow.held()) return refuse_borrow();
    PyObject* value = as_tag(self)->value;
    // After the collector has cleared a cycle, value reads as None instead of a null pointer.
    return Py_NewRef(value != nullptr ? value : Py_None);
}

// Pickle, copy and deepcopy rebuild the pair from its two parts.
PyObject* tag_reduce(PyObject* self, PyObject*) noexcept {
    SharedBorrow borrow(as_tag(self)->borrow);
    if (!borrow.held()) return refuse_borrow();
    return call_guarded(
        [&]() -> PyObject* {
            Ref tag = new_str(tag_text(self));
            if (!tag) return nullptr;
            // The result is (type, (tag, value)), so unpickling calls the class with both parts.
            // Py_TYPE gives the instance's own type, so a subclass is rebuilt as itself; for
            // example CorvaneTag('!x', 1) reduces to (CorvaneTag, ('!x', 1)).
            return Py_BuildValue("(O(OO))", reinterpret_cast<PyObject*>(Py_TYPE(self)), tag.get(), tag_value(self));
        },
        static_cast<PyObject*>(nullptr));
}

// Two tags are equal when their tag texts are and their values compare equal; the
// value decides the hash as it would in a tuple, so an unhashable value makes the
// tag unhashable.
PyObject* tag_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    // Ordering operators and operands that are not tags get NotImplemented. Python then tries the
    // other operand, and for == and != it falls back to identity.
    if ((op != Py_EQ && op != Py_NE) || !is_tag_object(other)) Py_RETURN_NOTIMPLEMENTED;
    SharedBorrow mine(as_tag(self)->borrow);
    if (!mine.held()) return refuse_borrow();
    SharedBorrow theirs(as_tag(other)->borrow);
    if (!theirs.held()) return refuse_borrow();
    // Different texts decide the answer without comparing the values at all.
    if (tag_text(self) != tag_text(other)) return Py_NewRef(op == Py_EQ ? Py_False : Py_True);
    // The values may run Python code; keep them alive whatever it does.
    Ref a = Ref::borrow(tag_value(self));
    Ref b = Ref::borrow(tag_value(other));
    return PyObject_RichCompare(a.get(), b.get(), op);
}

// The hash is taken over the same (text, value) pair that equality compares, so equal tags hash
// alike whenever their values do.
Py_hash_t tag_hash(PyObject* self) noexcept {
    SharedBorrow borrow(as_tag(self)->borrow);
    if (!borrow.held()) {
        refuse_borrow();
        return -1;
    }
    return call_guarded(
        [&]() -> Py_hash_t {
            Ref tag = new_str(tag_text(self));
            if (!tag) return -1;
            Ref pair = Ref::steal(PyTuple_Pack(2, tag.get(), tag_value(self)));
            // If the value is unhashable, PyObject_Hash fails on the tuple and -1 is returned with
            // TypeError set.
            if (!pair) return -1;
            return PyObject_Hash(pair.get());
        },
        static_cast<Py_hash_t>(-1));
}

PyMethodDef tag_methods[] = {
    {"__reduce__", tag_reduce, METH_NOARGS, PyDoc_STR("Rebuilds the tag from its tag text and value.")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef tag_getset[] = {
    {"tag", tag_get_tag, nullptr, PyDoc_STR("The tag as written in the source, for example '!mytag'."), nullptr},
    {"value", tag_get_value, nullptr, PyDoc_STR("The inner value, already converted."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(tag_doc,
             "CorvaneTag(tag, value)\n--\n\n"
             "A value carrying a custom YAML tag.\n\n"
             "loads(..., option=OPT_PASSTHROUGH_TAG) returns one for every custom-tagged node that neither "
             "`tags` nor `tag_handler` handled, and dumps() writes it back as the tag followed by the value. "
             "`tag` is the tag as written; `value` is the resolved inner value.");

}  // namespace

PyObject* detail::make_tag_class() {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(tag_doc)},
        {Py_tp_new, reinterpret_cast<void*>(tag_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(tag_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(tag_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(tag_clear)},
        {Py_tp_repr, reinterpret_cast<void*>(tag_repr)},
        {Py_tp_getset, tag_getset},
        {Py_tp_methods, tag_methods},
        {Py_tp_richcompare, reinterpret_cast<void*>(tag_richcompare)},
        {Py_tp_hash, reinterpret_cast<void*>(tag_hash)},
        {0, nullptr},
    };
    // Under the package's name, so that pickle finds the class again.
    PyType_Spec spec = {"corvane.CorvaneTag", static_cast<int>(sizeof(TagObject)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
                        slots};
    return PyType_FromSpec(&spec);
}

// The value's reference is moved into the instance. On any failure it is released when the Ref
// goes out of scope.
Ref create_tag_object(std::string tag, Ref value) {
    PyTypeObject* cls = class_object(ClassId::Tag);
    // class_object has already set an exception, so the empty Ref is returned with it pending.
    if (cls == nullptr) return {};
    auto* text = new std::string(std::move(tag));
    PyObject* self = cls->tp_alloc(cls, 0);
    if (self == nullptr) {
        delete text;
        return {};
    }
    as_tag(self)->tag = text;
    as_tag(self)->value = value.release();
    return Ref::steal(self);
}

// The result is a plain yes or no: if the class cannot be made, the exception is cleared and the
// object counts as no tag.
bool is_tag_object(PyObject* object) noexcept {
    PyTypeObject* cls = class_object(ClassId::Tag);
    if (cls == nullptr) {
        PyErr_Clear();
        return false;
    }
    return PyObject_TypeCheck(object, cls);
}

// Callers must pass a tag instance; nothing here checks the type.
std::string_view tag_text(PyObject* tag_object) noexcept {
    const std::string* tag = as_tag(tag_object)->tag;
    return tag ? std::string_view(*tag) : std::string_view();
}

PyObject* tag_value(PyObject* tag_object) noexcept {
    PyObject* value = as_tag(tag_object)->value;
    return value != nullptr ? value : Py_None;
}

}  // namespace corvane::ffi
