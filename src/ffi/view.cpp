// CorvaneDocumentView: a live proxy on a nested mapping or sequence. It answers like a
// dict or list with plain values for scalars and further views for containers, and
// reads the tree afresh each time, so it always shows the document as it is now.
#include <array>
#include <utility>

#include "ffi/document.hpp"
#include "ffi/handle_access.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::ffi {

namespace {

// The message raised when a view's handle no longer leads to a node in the document.
constexpr const char* stale_view = "stale view";

template <class F>
PyObject* with_node(PyObject* self, bool own_inside, F&& body) {
    return with_handle_node(self, own_inside, stale_view, std::forward<F>(body));
}

// This one lookup serves subscripting, sq_item and get. A scalar child comes back as a plain value
// and a container as a further view, located by the handle's document, root index and path.
PyObject* view_lookup(PyObject* self, PyObject* key) {
    return with_node(self, true, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        auto* handle = as_handle(self);
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        return lookup_child(handle->document, handle->root_index, *handle->path, node, key, table).release();
    });
}

// The index is turned into an int key so that sequence access goes down the same path as mapping
// subscripts.
PyObject* view_item(PyObject* self, Py_ssize_t i) {
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? view_lookup(self, key.get()) : nullptr;
}

PyObject* view_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr MethodSignature<2> signature = {"get", {"key", "default"}, 2};
    std::array<PyObject*, 2> a;
    if (!parse_method_arguments(signature, args, nargs, kwnames, a)) return nullptr;
    // On success the value or view is returned directly.
    PyObject* found = view_lookup(self, a[0]);
    if (found != nullptr) return found;
    PyObject* internal = internal_error_class();
    // Only the module's internal error is passed on. Any other failure, whatever its class, is
    // cleared and the default is returned, so get with a missing key or index gives default
    // instead of raising.
    if (internal != nullptr && PyErr_ExceptionMatches(internal)) return nullptr;
    PyErr_Clear();
    return Py_NewRef(a[1]);
}

PyObject* view_keys(PyObject* self, PyObject*) {
    return with_node(self, false, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        // keys is defined only for mappings; a sequence or scalar view raises TypeError.
        if (node.kind() != NodeKind::Mapping) {
            PyErr_SetString(PyExc_TypeError, "node is not a mapping");
            return nullptr;
        }
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        return unique_mapping_keys(record, node, table).release();
    });
}

// A key written twice in a mapping counts once, the same as in keys(). A sequence counts its
// items, and anything else counts as 1.
Py_ssize_t view_length(PyObject* self) {
    Py_ssize_t result = -1;
    PyObject* ok = with_node(self, false, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        if (node.kind() == NodeKind::Mapping) {
            const AnchorTable& table = roundtrip::anchor_table_of(record);
            auto count = unique_mapping_key_count(record, node, table);
            if (!count) return nullptr;
            result = static_cast<Py_ssize_t>(*count);
        } else if (node.kind() == NodeKind::Sequence) {
            result = static_cast<Py_ssize_t>(node.items().size());
        } else {
            result = 1;
        }
        // Py_None only marks success as non-null; the count itself travels through result.
        return Py_None;
    });
    return ok == nullptr ? -1 : result;
}

int view_contains(PyObject* self, PyObject* key) {
    int result = -1;
    PyObject* ok = with_node(self, false, [&](DocumentRecord&, const YamlNode& node) -> PyObject* {
        // The key test is handed to mapping_contains_key whatever kind the node is.
        result = mapping_contains_key(node, key) ? 1 : 0;
        return Py_None;
    });
    return ok == nullptr ? -1 : result;
}

// Both unwrap and to_dict come here and convert the whole subtree into plain Python objects, using
// the document's anchor table.
PyObject* view_to_dict(PyObject* self, PyObject*) {
    return with_node(self, false, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        return node_to_python(record, node, table).release();
    });
}

PyObject* view_range(PyObject* self, PyObject*) {
    return with_node(self, false, [](DocumentRecord&, const YamlNode& node) { return range_tuple(node).release(); });
}

PyObject* view_walk(PyObject* self, PyObject*) {
    return with_node(self, false, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        return walk_leaves(record, node, table).release();
    });
}

PyObject* view_to_yaml(PyObject* self, PyObject*) {
    return with_node(self, false, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        // Written alone, an alias whose anchor lies outside the view would name
        // nothing: such aliases are written as the content they name.
        auto alone = roundtrip::checked_copy(node, roundtrip::definitions_of(record.roots), true);
        // checked_copy can refuse the subtree, and its message becomes a ValueError.
        if (!alone) {
            PyErr_SetString(PyExc_ValueError, alone.error().c_str());
            return nullptr;
        }
        // The writer uses the document's own null style, so nulls are written the way the document
        // writes them.
        roundtrip::RoundTripWriter writer(record.null_style);
        // A view of a node that began with a byte order mark keeps the mark at the front of its
        // output.
        if (node.leading_bom) writer.out.append("\xEF\xBB\xBF");
        roundtrip::emit_document(writer, *alone);
        // The output is returned as bytes, not str.
        return PyBytes_FromStringAndSize(writer.out.data(), static_cast<Py_ssize_t>(writer.out.size()));
    });
}

PyObject* view_node(PyObject* self, void*) {
    auto* handle = as_handle(self);
    return call_guarded(
        [&]() -> PyObject* {
            // Unlike the readers above, this getter checks only the handle's own borrow. It then
            // builds a CorvaneNode with the same path, root and document.
            SharedBorrow own(handle->borrow);
            if (!own.held()) {
                raise_own_borrow_refused(true);
                return nullptr;
            }
            return new_node_object(*handle->path, handle->root_index, handle->document).release();
        },
        static_cast<PyObject*>(nullptr));
}

PyObject* view_repr(PyObject* self) { return handle_repr(self, "CorvaneDocumentView"); }

int view_assign(PyObject* self, PyObject* key, PyObject* value) {
    // Writes and deletes hold the document exclusively. Mapping assignment and sequence assignment
    // both arrive here, and a null value means del view[key].
    return in_frame(self, Frame{true, Hold::Exclusive, Hold::Exclusive, false}, -1, [&](DocumentRecord& record) -> int {
        auto* handle = as_handle(self);
        YamlNode* node = resolve_for_edit(self, record, stale_view);
        if (node == nullptr) return -1;
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        if (value == nullptr) {
            return anchor_safe_delete(record, handle->root_index, *handle->path, key, table, true) ? 0 : -1;
        }
        // The child is told whether the view's path passes through an anchor, since the anchored
        // content may be shared with aliases.
        const bool inside_anchor = roundtrip::path_crosses_anchor(record.roots, handle->root_index, *handle->path);
        return assign_child(record, *node, key, value, table, inside_anchor) ? 0 : -1;
    });
}

// As with view_item, the index becomes an int key so both protocols share one assignment path.
int view_assign_item(PyObject* self, Py_ssize_t i, PyObject* value) {
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? view_assign(self, key.get(), value) : -1;
}

PyDoc_STRVAR(get_doc, "get($self, key, default)\n--\n\nThe value or view at key, or default when there is none.");
PyDoc_STRVAR(keys_doc, "keys($self)\n--\n\nThe distinct keys of the mapping, in document order.");
PyDoc_STRVAR(unwrap_doc, "unwrap($self)\n--\n\nThe container as plain Python objects.");
PyDoc_STRVAR(to_dict_doc, "to_dict($self)\n--\n\nThe container as plain Python objects.");
PyDoc_STRVAR(range_doc, "range($self)\n--\n\n(line, column, end_line, end_column) of the container, 1-based.");
PyDoc_STRVAR(walk_doc, "walk($self)\n--\n\nEvery leaf below the container as a (path tuple, value) pair.");
PyDoc_STRVAR(to_yaml_doc, "to_yaml($self)\n--\n\nThe container written as a YAML document of its own.");

PyMethodDef view_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(view_get)), METH_FASTCALL | METH_KEYWORDS,
     get_doc},
    {"keys", view_keys, METH_NOARGS, keys_doc},
    {"unwrap", view_to_dict, METH_NOARGS, unwrap_doc},
    {"to_dict", view_to_dict, METH_NOARGS, to_dict_doc},
    {"range", view_range, METH_NOARGS, range_doc},
    {"walk", view_walk, METH_NOARGS, walk_doc},
    {"to_yaml", view_to_yaml, METH_NOARGS, to_yaml_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef view_getset[] = {
    {"node", view_node, nullptr, PyDoc_STR("The CorvaneNode of the container."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// This answers only yes or no: a failure to get the class is cleared and reported as false.
// Subclass instances also pass the check.
bool downcast_view(PyObject* object) noexcept {
    PyTypeObject* type = class_object(ClassId::DocumentView);
    if (type == nullptr) {
        PyErr_Clear();
        return false;
    }
    return PyObject_TypeCheck(object, type) != 0;
}

Ref new_view_object(Path path, std::size_t root_index, PyObject* document) {
    return new_handle_object(ClassId::DocumentView, std::move(path), root_index, document);
}

// Mapping and sequence slots are both filled, so len(), in, indexing and assignment work on either
// kind of container. view_length serves both length slots.
PyObject* detail::make_view_type() {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(handle_dealloc_slot)},
        {Py_tp_repr, reinterpret_cast<void*>(view_repr)},
        {Py_tp_methods, view_methods},
        {Py_tp_getset, view_getset},
        {Py_mp_subscript, reinterpret_cast<void*>(view_lookup)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(view_assign)},
        {Py_mp_length, reinterpret_cast<void*>(view_length)},
        {Py_sq_length, reinterpret_cast<void*>(view_length)},
        {Py_sq_item, reinterpret_cast<void*>(view_item)},
        {Py_sq_ass_item, reinterpret_cast<void*>(view_assign_item)},
        {Py_sq_contains, reinterpret_cast<void*>(view_contains)},
        {0, nullptr},
    };
    // Views use the shared HandleObject layout, so handle_dealloc_slot and as_handle apply to
    // them.
    return detail::make_handle_class_from(ClassId::DocumentView, sizeof(HandleObject), slots);
}

}  // namespace corvane::ffi
