// The frame node handles and views share when they read: the handle's own shared
// borrow, then the document's, and finding the handle's node again in the tree.
#pragma once
#include <span>

#include "ffi/document.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

// Runs `body(record)` with both shared borrows held; a refused borrow is raised as the
// caller's own (or, with `own_inside`, as one taken inside the operation).
template <class F>
PyObject* read_handle(PyObject* self, bool own_inside, F&& body) {
    auto* handle = as_handle(self);
    return call_guarded(
        [&]() -> PyObject* {
            SharedBorrow own(handle->borrow);
            if (!own.held()) {
                own_inside ? raise_inside_borrow_refused(true) : raise_own_borrow_refused(true);
                return nullptr;
            }
            DocumentObject* document = as_document(handle->document);
            SharedBorrow inside(document->borrow);
            if (!inside.held()) {
                raise_inside_borrow_refused(true);
                return nullptr;
            }
            return body(*document->record);
        },
        static_cast<PyObject*>(nullptr));
}

// The handle's node, or nullptr with KeyError(`stale`) raised.
inline const YamlNode* resolve_handle(PyObject* self, const DocumentRecord& record, const char* stale) {
    auto* handle = as_handle(self);
    const YamlNode* node =
        roundtrip::resolve_path(std::span<const YamlNode>(record.roots), handle->root_index, *handle->path);
    if (node == nullptr) PyErr_SetString(PyExc_KeyError, stale);
    return node;
}

// The handle's node for an edit: the node its path leads to, provided it is the node
// the handle was made for; nullptr with KeyError(`stale`) raised otherwise.
inline YamlNode* resolve_for_edit(PyObject* self, DocumentRecord& record, const char* stale) {
    auto* handle = as_handle(self);
    YamlNode* node = roundtrip::resolve_path(std::span<YamlNode>(record.roots), handle->root_index, *handle->path);
    if (node == nullptr || (handle->identity != 0 && node->identity() != handle->identity)) {
        PyErr_SetString(PyExc_KeyError, stale);
        return nullptr;
    }
    return node;
}

// Runs `body(record, node)` on the handle's node under the read frame.
template <class F>
PyObject* with_handle_node(PyObject* self, bool own_inside, const char* stale, F&& body) {
    return read_handle(self, own_inside, [&](DocumentRecord& record) -> PyObject* {
        const YamlNode* node = resolve_handle(self, record, stale);
        if (node == nullptr) return nullptr;
        return body(record, *node);
    });
}

// "Class(kind)", or "Class(<stale>)" once the node is gone.
PyObject* handle_repr(PyObject* self, const char* class_name);

}  // namespace corvane::ffi
