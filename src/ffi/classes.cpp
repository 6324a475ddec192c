// The class registry and the three document classes. Class names carry a module
// prefix in their specs: without one the interpreter warns that __module__ is
// missing. "builtins." keeps the module the interpreter would report for a class
// that names none; the annotated containers name "corvane" so pickle finds them.
#include <array>
#include <atomic>
#include <vector>

#include "ffi/document.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {
constexpr std::array<const char*, class_count> names = {
    "CorvaneDocument", "CorvaneDocumentView",  "CorvaneNode",
    "CorvaneTag",      "CorvaneAnnotatedDict", "CorvaneAnnotatedList",
};

std::array<std::atomic<PyObject*>, class_count> cells{};

// Class creation runs at import, under the import lock; two threads racing here
// anyway would each build one and keep the first, which is harmless.
PyObject* make_class(ClassId which) {
    switch (which) {
        case ClassId::Document:
        case ClassId::DocumentView:
        case ClassId::Node:
            return detail::make_document_class(which);
        case ClassId::Tag:
            return detail::make_tag_class();
        case ClassId::AnnotatedDict:
        case ClassId::AnnotatedList:
            return detail::make_annotated_class(which);
    }
    return nullptr;
}

PyDoc_STRVAR(document_doc,
             "A YAML document that keeps its structure, returned by loads(..., option=OPT_ROUND_TRIP).\n\n"
             "It keeps comments, blank lines, scalar styles, anchors, tags and include boundaries, so that "
             "unchanged parts are written back exactly as they were read.");
PyDoc_STRVAR(document_view_doc,
             "A live view onto a nested mapping or sequence of a CorvaneDocument, addressed by its path.\n\n"
             "Reads and edits go straight to the document; the path is resolved again on every access.");
PyDoc_STRVAR(node_doc,
             "A handle onto one node of a CorvaneDocument and its metadata: comments, source position, "
             "style, anchor and tag.");
}  // namespace

const char* class_name(ClassId which) noexcept { return names[static_cast<std::size_t>(which)]; }

PyTypeObject* class_object(ClassId which) noexcept {
    PyObject* cls = kept_once(cells[static_cast<std::size_t>(which)], [&] {
        return call_guarded([&] { return make_class(which); }, static_cast<PyObject*>(nullptr));
    });
    return reinterpret_cast<PyTypeObject*>(cls);
}

PyObject* detail::make_document_class(ClassId which) {
    return which == ClassId::Document       ? make_document_type()
           : which == ClassId::DocumentView ? make_view_type()
                                            : make_node_type();
}

PyObject* detail::make_handle_class_from(ClassId which, std::size_t basicsize, const PyType_Slot* behaviour) {
    const char* spec_name = which == ClassId::Document       ? "builtins.CorvaneDocument"
                            : which == ClassId::DocumentView ? "builtins.CorvaneDocumentView"
                                                             : "builtins.CorvaneNode";
    const char* doc = which == ClassId::Document       ? document_doc
                      : which == ClassId::DocumentView ? document_view_doc
                                                       : node_doc;
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
    for (const PyType_Slot* slot = behaviour; slot->slot != 0; ++slot) slots.push_back(*slot);
    slots.push_back({0, nullptr});
    // Only the library makes these: a handle without its document means nothing.
    PyType_Spec spec = {spec_name, static_cast<int>(basicsize), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                        slots.data()};
    return PyType_FromSpec(&spec);
}

}  // namespace corvane::ffi
