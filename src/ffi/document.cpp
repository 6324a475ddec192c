// CorvaneDocument: the object a round-trip load returns. It owns the trees and the
// texts of the load; reads take a shared borrow, item assignment and deletion the
// exclusive one, so a conflicting use fails at once instead of waiting.
#include "ffi/document.hpp"

#include <array>
#include <utility>

#include "directives/write_back.hpp"
#include "ffi/convert/node.hpp"
#include "ffi/handle_access.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"
#include "roundtrip/atomic_file.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::ffi {

// Each call starts from an empty AnchorObjects, so whatever it gathers while converting lasts for
// this one conversion only. The conversion runs through the guarded entry point, unlike the key
// conversion below.
Ref node_to_python(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table) {
    AnchorObjects objects;
    NodeContext context{record.resolver_mode, record.timestamps, table, objects};
    return node_to_py_guarded(node, context);
}

// This is the key counterpart of node_to_python, with the same per-call AnchorObjects. It calls
// node_to_py_key directly rather than through a guarded wrapper.
Ref node_to_python_key(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table) {
    AnchorObjects objects;
    NodeContext context{record.resolver_mode, record.timestamps, table, objects};
    return node_to_py_key(node, context);
}

std::optional<YamlNode> python_to_node(const DocumentRecord& record, PyObject* value) {
    // A view of this very document is copied node by node, under the borrow the edit
    // already holds (read as a Python mapping it would need a borrow the edit
    // excludes); the copy keeps each node's directive and comments, and its aliases
    // become what they name, so no anchor is defined twice.
    if (downcast_view(value) && as_document(as_handle(value)->document)->record == &record) {
        // The view's own root index and path locate the node among this record's roots.
        const HandleObject* handle = as_handle(value);
        const YamlNode* node = roundtrip::resolve_path(record.roots, handle->root_index, *handle->path);
        // A view whose path no longer resolves, for example after its key was deleted, is refused
        // with KeyError rather than copied.
        if (node == nullptr) {
            PyErr_SetString(PyExc_KeyError, "stale view");
            return std::nullopt;
        }
        // The copy is checked against the anchor definitions of every root, not only the view's
        // own. A refusal's text becomes the ValueError message.
        auto copy = roundtrip::checked_copy(*node, roundtrip::definitions_of(record.roots), false);
        if (!copy) {
            PyErr_SetString(PyExc_ValueError, copy.error().c_str());
            return std::nullopt;
        }
        return std::move(*copy);
    }
    // Any other Python value is built into a fresh node, following the record's quoting
    // preference, resolver mode and timestamp setting.
    return py_to_node_guarded(value, record.prefer_double_quotes, record.resolver_mode, record.timestamps, 0);
}

namespace {

// This can be null when the class object is unavailable; downcast_document below handles that
// case.
PyObject* document_type() { return reinterpret_cast<PyObject*>(class_object(ClassId::Document)); }

// Runs `body(record)` under a shared borrow of the document. A refusal is raised as the
// receiver's own, or with `inside` as a borrow taken inside the operation (a panic).
template <class F>
PyObject* read_document_as(PyObject* self, bool inside, F&& body) {
    // The nullptr passed here is what the call returns when the borrow is refused. The Python
    // error is then already set.
    return in_frame(self, Frame{false, Hold::Shared, Hold::None, inside}, static_cast<PyObject*>(nullptr),
                    std::forward<F>(body));
}

template <class F>
PyObject* read_document(PyObject* self, F&& body) {
    // Refusal here is reported as the receiver's own borrow conflict.
    return read_document_as(self, false, std::forward<F>(body));
}

// Operations whose document borrow counts as taken inside (a panic when refused).
template <class F>
PyObject* read_document_inside(PyObject* self, F&& body) {
    // Used by lookup, locate and anchors, which build views on this document.
    return read_document_as(self, true, std::forward<F>(body));
}

template <class F>
int edit_document(PyObject* self, F&& body) {
    // The exclusive hold refuses to run while any read or other edit is in progress. It returns
    // -1, the failure value of the int-returning assignment slots.
    return in_frame(self, Frame{false, Hold::Exclusive, Hold::None, false}, -1, std::forward<F>(body));
}

// Instances of this heap type keep a reference to their type. It is dropped only after tp_free,
// because the type is still needed until then.
void document_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* document = as_document(self);
    delete document->record;  // before the text it may view
    document->record = nullptr;
    Py_CLEAR(document->source_owner);
    type->tp_free(self);
    Py_DECREF(type);
}

// Item access: by key on a single document, by index over a stream.
PyObject* document_lookup(PyObject* self, PyObject* key) {
    // With one root, the key is looked up inside that root. With a stream, the key must be an
    // integer selecting a whole document. For example, doc[1] on three documents yields a view or
    // value for the second root, with root index 1.
    return read_document_inside(self, [&](DocumentRecord& record) -> PyObject* {
        // The anchor table lets the lookup follow aliases to what they name.
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        if (record.roots.size() == 1) return lookup_child(self, 0, {}, record.roots[0], key, table).release();
        auto index = py_index(key);
        if (!index) {
            PyErr_SetString(PyExc_KeyError, "multi-document access requires an integer index");
            return nullptr;
        }
        if (*index >= record.roots.size()) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return nullptr;
        }
        return make_view_or_value(self, static_cast<std::size_t>(*index), {}, record.roots[*index], table).release();
    });
}

// The sequence-protocol path boxes the index and reuses the mapping lookup, so both give the same
// results and errors.
PyObject* document_item(PyObject* self, Py_ssize_t i) {
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? document_lookup(self, key.get()) : nullptr;
}

// With no internal error class available, nothing counts as internal.
bool is_internal_error() {
    PyObject* internal = internal_error_class();
    return internal != nullptr && PyErr_ExceptionMatches(internal);
}

// Both arguments are required. Every lookup failure except the internal error class is cleared and
// replaced by the default. So a missing key, an out-of-range index and a non-integer key on a
// stream all return default.
PyObject* document_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr MethodSignature<2> signature = {"get", {"key", "default"}, 2};
    std::array<PyObject*, 2> a;
    if (!parse_method_arguments(signature, args, nargs, kwnames, a)) return nullptr;
    PyObject* found = document_lookup(self, a[0]);
    if (found != nullptr || is_internal_error()) return found;
    PyErr_Clear();
    return Py_NewRef(a[1]);
}

// The root mapping's distinct keys come back in document order, so a key repeated in the text
// appears once.
PyObject* document_keys(PyObject* self, PyObject*) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        if (record.roots.size() != 1) {
            PyErr_SetString(PyExc_TypeError, "keys() is only available on a single mapping document");
            return nullptr;
        }
        if (record.roots[0].kind() != NodeKind::Mapping) {
            PyErr_SetString(PyExc_TypeError, "node is not a mapping");
            return nullptr;
        }
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        return unique_mapping_keys(record, record.roots[0], table).release();
    });
}

// A stream reports its number of documents, whatever they hold. A single mapping reports its
// distinct key count, a sequence its item count, and a scalar 1. The lambda returns Py_None only
// as a non-null success marker; the length travels through result.
Py_ssize_t document_length(PyObject* self) {
    Py_ssize_t result = -1;
    PyObject* ok = read_document(self, [&](DocumentRecord& record) -> PyObject* {
        if (record.roots.size() != 1) {
            result = static_cast<Py_ssize_t>(record.roots.size());
        } else if (record.roots[0].kind() == NodeKind::Mapping) {
            const AnchorTable& table = roundtrip::anchor_table_of(record);
            auto count = unique_mapping_key_count(record, record.roots[0], table);
            // An empty count means the counting raised, so the frame returns nullptr and the slot
            // returns -1.
            if (!count) return nullptr;
            result = static_cast<Py_ssize_t>(*count);
        } else if (record.roots[0].kind() == NodeKind::Sequence) {
            result = static_cast<Py_ssize_t>(record.roots[0].items().size());
        } else {
            result = 1;
        }
        return Py_None;
    });
    return ok == nullptr ? -1 : result;
}

// Membership is only checked on a single document, so a stream of several documents never contains
// any key.
int document_contains(PyObject* self, PyObject* key) {
    int result = -1;
    PyObject* ok = read_document(self, [&](DocumentRecord& record) -> PyObject* {
        result = record.roots.size() == 1 && mapping_contains_key(record.roots[0], key) ? 1 : 0;
        return Py_None;
    });
    return ok == nullptr ? -1 : result;
}

// A null value means deletion, as the assignment slots use it. On a single document the key is
// removed inside the root; on a stream the integer selects a whole document to remove.
int document_assign(PyObject* self, PyObject* key, PyObject* value) {
    return edit_document(self, [&](DocumentRecord& record) -> int {
        if (value == nullptr) {
            if (record.roots.size() == 1) {
                const AnchorTable& table = roundtrip::anchor_table_of(record);
                // Deletion goes through the anchor-aware path, which is given the anchor table.
                return anchor_safe_delete(record, 0, {}, key, table, false) ? 0 : -1;
            }
            auto index = py_index(key);
            if (!index) return -1;
            if (*index >= record.roots.size()) {
                PyErr_SetString(PyExc_IndexError, "index out of range");
                return -1;
            }
            // The removed root is moved out before the erase, so pass_on_version can still read it
            // once later roots shift down to this index.
            YamlNode removed = std::move(record.roots[*index]);
            record.roots.erase(record.roots.begin() + static_cast<std::ptrdiff_t>(*index));
            roundtrip::pass_on_version(removed, record.roots, *index);
            roundtrip::note_anchor_edit(record);
            // The stored input text no longer matches the roots. Dropping it stops to_yaml from
            // returning it unchanged.
            record.source_text.reset();
            return 0;
        }
        if (record.roots.size() == 1) {
            const AnchorTable& table = roundtrip::anchor_table_of(record);
            // Whether the root itself carries an anchor is passed along with the assignment.
            const bool inside_anchor = record.roots[0].anchor().has_value();
            return assign_child(record, record.roots[0], key, value, table, inside_anchor) ? 0 : -1;
        }
        auto index = py_index(key);
        if (!index) return -1;
        if (*index >= record.roots.size()) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return -1;
        }
        // Replacing a whole document converts the value, or copies a view of this document,
        // through python_to_node.
        auto fresh = python_to_node(record, value);
        if (!fresh) return -1;
        // The new root is flagged as modified in its comments.
        fresh->comments.modified = true;
        YamlNode replaced = std::exchange(record.roots[*index], std::move(*fresh));
        roundtrip::note_anchor_edit(record);
        return 0;
    });
}

// This boxes the index and defers to document_assign, so deletion by index takes the same path.
int document_assign_item(PyObject* self, Py_ssize_t i, PyObject* value) {
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? document_assign(self, key.get(), value) : -1;
}

// Only the first document is walked; an empty stream gives an empty list.
PyObject* document_walk(PyObject* self, PyObject*) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        if (record.roots.empty()) return PyList_New(0);
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        return walk_leaves(record, record.roots[0], table).release();
    });
}

// The range covers the first document's root; an empty stream gives None.
PyObject* document_range(PyObject* self, PyObject*) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        if (record.roots.empty()) Py_RETURN_NONE;
        return range_tuple(record.roots[0]).release();
    });
}

// The path is collected from the iterable before the borrow is taken, so the iterator's own code
// runs while no borrow is held.
PyObject* document_locate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr MethodSignature<1> signature = {"locate", {"path"}, 1};
    std::array<PyObject*, 1> a;
    if (!parse_method_arguments(signature, args, nargs, kwnames, a)) return nullptr;
    return call_guarded(
        [&]() -> PyObject* {
            // A str is refused explicitly. It is itself iterable, so it would otherwise become one
            // segment per character.
            if (PyUnicode_Check(a[0])) {
                PyErr_SetString(PyExc_TypeError, "locate() takes a sequence of str/int path segments, not a str");
                return nullptr;
            }
            Ref iterator = Ref::steal(PyObject_GetIter(a[0]));
            if (!iterator) return nullptr;
            Path path;
            while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
                auto segment = py_to_path_segment(item.get());
                if (!segment) return nullptr;
                path.push_back(std::move(*segment));
            }
            if (PyErr_Occurred()) return nullptr;
            return read_document_inside(self, [&](DocumentRecord& record) -> PyObject* {
                // The path is resolved from root 0 only. A path that leads nowhere gives None
                // rather than an error.
                if (roundtrip::resolve_path(std::span<const YamlNode>(record.roots), 0, path) == nullptr) {
                    Py_RETURN_NONE;
                }
                // The resolved path is moved into the new node object, which refers to this
                // document.
                return new_node_object(std::move(path), 0, self).release();
            });
        },
        static_cast<PyObject*>(nullptr));
}

// A single document becomes its plain value; a stream becomes a list with one value per document,
// in order.
PyObject* document_to_dict(PyObject* self, PyObject*) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        if (record.roots.size() == 1) return node_to_python(record, record.roots[0], table).release();
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const YamlNode& root : record.roots) {
            Ref value = node_to_python(record, root, table);
            if (!value || PyList_Append(list.get(), value.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

// The rendered text is returned as bytes, not str.
PyObject* document_to_yaml(PyObject* self, PyObject*) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        auto text = render_document(record);
        if (!text) return nullptr;
        return PyBytes_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    });
}

// Only a str is accepted here. None is refused by the type check, even though save() accepts
// path=None.
PyObject* document_set_origin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr MethodSignature<1> signature = {"set_origin", {"path"}, 1};
    std::array<PyObject*, 1> a;
    if (!parse_method_arguments(signature, args, nargs, kwnames, a)) return nullptr;
    if (!PyUnicode_Check(a[0])) {
        PyErr_Format(PyExc_TypeError, "set_origin() argument 'path' must be str, not %T", a[0]);
        add_argument_note("path");
        return nullptr;
    }
    auto path = optional_str_argument(a[0], "set_origin", "path");
    if (!path) return nullptr;
    int done = edit_document(self, [&](DocumentRecord& record) -> int {
        record.origin = std::move(*path);
        // What the file is now is what a save must still find there.
        Detached detached;
        // The origin is stamped while still under the exclusive hold, right after it is replaced.
        roundtrip::stamp_origin(record);
        return 0;
    });
    if (done < 0) return nullptr;
    Py_RETURN_NONE;
}

// The save runs under a shared borrow. Refusals and write errors are kept in optionals and raised
// only after the Detached scope has closed.
PyObject* document_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr MethodSignature<1> signature = {"save", {"path"}, 0};
    std::array<PyObject*, 1> a;
    if (!parse_method_arguments(signature, args, nargs, kwnames, a)) return nullptr;
    auto path = optional_str_argument(a[0], "save", "path");
    if (!path) return nullptr;
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        std::optional<std::vector<directives::PathWriteBack>> plan;
        std::optional<directives::WriteBackError> refused;
        std::optional<roundtrip::FilesWriteError> failed;
        {
            // Every check and every text before the first write; the writes themselves
            // are pure I/O.
            Detached detached;
            auto planned = directives::plan_save(record, *path);
            if (!planned) {
                refused = std::move(planned.error());
            } else {
                plan = std::move(*planned);
                if (auto written = directives::write_plan(*plan, std::nullopt, record); !written)
                    failed = std::move(written.error());
            }
        }
        if (refused) return raise_write_back_error(*refused);
        // failed is only ever set after plan was assigned, so dereferencing plan here is always
        // valid.
        if (failed) return raise_files_write_error(*plan, *failed, PyExc_OSError);
        Ref written = Ref::steal(PyList_New(0));
        if (!written) return nullptr;
        // The result lists the planned files' paths in plan order, which is also the set of files
        // written.
        for (const auto& file : *plan) {
            Ref shown = path_text(file.path);
            if (!shown || PyList_Append(written.get(), shown.get()) < 0) return nullptr;
        }
        return written.release();
    });
}

// This getter takes no borrow; it only builds a node object for root 0 with an empty path.
PyObject* document_node(PyObject* self, void*) {
    return call_guarded([&] { return new_node_object({}, 0, self).release(); }, static_cast<PyObject*>(nullptr));
}

// The origin is read under a shared borrow, so a concurrent edit makes it fail instead of reading
// a half-set value.
PyObject* document_origin(PyObject* self, void*) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        if (!record.origin) Py_RETURN_NONE;
        return new_str(*record.origin).release();
    });
}

// Only anchors in the first document are collected; an empty stream gives an empty dict. If a name
// is found twice, the later path overwrites the earlier entry.
PyObject* document_anchors(PyObject* self, void*) {
    return read_document_inside(self, [&](DocumentRecord& record) -> PyObject* {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        if (record.roots.empty()) return dict.release();
        std::vector<std::pair<std::string, Path>> found;
        roundtrip::collect_anchor_paths(record.roots[0], {}, found);
        for (auto& [name, path] : found) {
            Ref node = new_node_object(std::move(path), 0, self);
            if (!node) return nullptr;
            Ref key = new_str(name);
            if (!key || PyDict_SetItem(dict.get(), key.get(), node.get()) < 0) return nullptr;
        }
        return dict.release();
    });
}

// The repr shows only the number of documents.
PyObject* document_repr(PyObject* self) {
    return read_document(self, [&](DocumentRecord& record) -> PyObject* {
        return PyUnicode_FromFormat("CorvaneDocument(documents=%zu)", record.roots.size());
    });
}

// Each docstring starts with a "$self, ...\n--\n\n" header, which CPython reads as the method's
// text signature.
PyDoc_STRVAR(get_doc, "get($self, key, default)\n--\n\nThe value or view at key, or default when there is none.");
PyDoc_STRVAR(keys_doc, "keys($self)\n--\n\nThe distinct keys of the root mapping, in document order.");
PyDoc_STRVAR(walk_doc, "walk($self)\n--\n\nEvery leaf of the first document as a (path tuple, value) pair.");
PyDoc_STRVAR(range_doc, "range($self)\n--\n\n(line, column, end_line, end_column) of the first document, 1-based.");
PyDoc_STRVAR(locate_doc,
             "locate($self, path)\n--\n\nThe CorvaneNode a sequence of keys and indexes leads to, or None.");
PyDoc_STRVAR(to_dict_doc, "to_dict($self)\n--\n\nThe document as plain Python objects.");
PyDoc_STRVAR(to_yaml_doc, "to_yaml($self)\n--\n\nThe document text: the input itself until something is edited.");
PyDoc_STRVAR(set_origin_doc, "set_origin($self, path)\n--\n\nThe file save() writes when given no path.");
PyDoc_STRVAR(save_doc,
             "save($self, path=None)\n--\n\nWrites the edited included files and the root file; returns the paths "
             "written.");

// The fastcall functions are cast through void (*)() to fit the PyCFunction field. Their
// METH_FASTCALL | METH_KEYWORDS flags tell CPython their real signature.
PyMethodDef document_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(document_get)), METH_FASTCALL | METH_KEYWORDS,
     get_doc},
    {"keys", document_keys, METH_NOARGS, keys_doc},
    {"walk", document_walk, METH_NOARGS, walk_doc},
    {"range", document_range, METH_NOARGS, range_doc},
    {"locate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(document_locate)),
     METH_FASTCALL | METH_KEYWORDS, locate_doc},
    {"to_dict", document_to_dict, METH_NOARGS, to_dict_doc},
    {"to_yaml", document_to_yaml, METH_NOARGS, to_yaml_doc},
    {"set_origin", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(document_set_origin)),
     METH_FASTCALL | METH_KEYWORDS, set_origin_doc},
    {"save", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(document_save)), METH_FASTCALL | METH_KEYWORDS,
     save_doc},
    {nullptr, nullptr, 0, nullptr},
};

// No setters are given, so all three attributes are read-only.
PyGetSetDef document_getset[] = {
    {"node", document_node, nullptr, PyDoc_STR("The CorvaneNode of the first document's root."), nullptr},
    {"origin", document_origin, nullptr, PyDoc_STR("The path save() writes by default, or None."), nullptr},
    {"anchors", document_anchors, nullptr, PyDoc_STR("Anchor name to the CorvaneNode that defines it."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// A failure to fetch the class is cleared and treated as "not a document", so this check never
// leaves an error set.
bool downcast_document(PyObject* object) noexcept {
    PyObject* type = document_type();
    if (type == nullptr) {
        PyErr_Clear();
        return false;
    }
    return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type)) != 0;
}

// The record stays in a unique_ptr until tp_alloc succeeds, so a failed allocation still frees it.
// The borrow count starts at zero, meaning nothing holds the document.
Ref create_document_object(DocumentRecord record, PyObject* source_owner) {
    PyTypeObject* type = class_object(ClassId::Document);
    if (type == nullptr) return Ref{};
    auto owned = std::make_unique<DocumentRecord>(std::move(record));
    Ref object = Ref::steal(type->tp_alloc(type, 0));
    if (!object) return Ref{};
    auto* document = as_document(object.get());
    document->borrow = 0;
    document->record = owned.release();
    // source_owner may be null. The reference taken here is released in document_dealloc, after
    // the record is deleted.
    Py_XINCREF(source_owner);
    document->source_owner = source_owner;
    return object;
}

// The mapping and sequence slots share the same lookup, length and assignment functions. Integer
// indexing and len() therefore behave the same through either protocol.
PyObject* detail::make_document_type() {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(document_repr)},
        {Py_tp_methods, document_methods},
        {Py_tp_getset, document_getset},
        {Py_mp_subscript, reinterpret_cast<void*>(document_lookup)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(document_assign)},
        {Py_mp_length, reinterpret_cast<void*>(document_length)},
        {Py_sq_length, reinterpret_cast<void*>(document_length)},
        {Py_sq_item, reinterpret_cast<void*>(document_item)},
        {Py_sq_ass_item, reinterpret_cast<void*>(document_assign_item)},
        {Py_sq_contains, reinterpret_cast<void*>(document_contains)},
        {0, nullptr},
    };
    // The slots are registered under ClassId::Document with the DocumentObject size.
    return detail::make_handle_class_from(ClassId::Document, sizeof(DocumentObject), slots);
}

}  // namespace corvane::ffi
