// What the document, its views and its node handles share: borrow failures, keys to
// path segments, the lookups that give plain values or views, the leaf walk, and entry
// assignment and deletion.
#include <string>
#include <utility>
#include <vector>

#include "common/recursion.hpp"
#include "ffi/document.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"
#include "roundtrip/passes.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::ffi {

void raise_inside_borrow_refused(bool shared_wanted) noexcept {
    raise_internal_error(shared_wanted ? "Already mutably borrowed" : "Already borrowed");
}

void raise_own_borrow_refused(bool shared_wanted) noexcept {
    PyErr_SetString(PyExc_RuntimeError, shared_wanted ? "Already mutably borrowed" : "Already borrowed");
}

DocumentArgument::DocumentArgument(PyObject* object, const char* function) noexcept {
    if (!downcast_document(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'doc' must be CorvaneDocument, not %T", function, object);
        add_argument_note("doc");
        return;
    }
    auto* document = as_document(object);
    if (!try_borrow_shared(document->borrow)) {
        raise_own_borrow_refused(true);
        add_argument_note("doc");
        return;
    }
    document_ = document;
    record_ = document->record;
}

DocumentArgument::~DocumentArgument() {
    if (document_ != nullptr) release_shared(document_->borrow);
}

std::optional<std::string> render_document(const DocumentRecord& record) {
    std::optional<std::string_view> source;
    if (record.source_text) source = *record.source_text;
    auto text = roundtrip::render_document_checked(record.roots, source, record.upgraded, record.null_style,
                                                   record.resolver_mode);
    if (!text) {
        PyErr_SetString(PyExc_ValueError, text.error().c_str());
        return std::nullopt;
    }
    return std::move(*text);
}

Ref range_tuple(const YamlNode& node) {
    return Ref::steal(Py_BuildValue(
        "(kkkk)", static_cast<unsigned long>(node.span.line) + 1, static_cast<unsigned long>(node.span.column) + 1,
        static_cast<unsigned long>(node.end_line) + 1, static_cast<unsigned long>(node.end_column) + 1));
}

std::optional<std::uint64_t> py_index(PyObject* key) {
    Ref index = Ref::steal(PyNumber_Index(key));
    if (!index) return std::nullopt;
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<PathSegment> py_to_path_segment(PyObject* key) {
    if (auto index = py_index(key)) return PathSegment::make_index(static_cast<std::size_t>(*index));
    PyErr_Clear();
    if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) return std::nullopt;
        return PathSegment::make_key(std::string(utf8, static_cast<std::size_t>(size)));
    }
    PyErr_SetString(PyExc_TypeError, "mapping keys must be str or int");
    return std::nullopt;
}

void missing_child_error(const YamlNode& node, PyObject* key) {
    if (node.kind() == NodeKind::Sequence) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return;
    }
    Ref text = Ref::steal(PyObject_Str(key));
    if (!text) return;
    PyErr_SetObject(PyExc_KeyError, text.get());
}

namespace {

// Conversions report "not built" as NotImplementedError; that one must not be
// swallowed as a mismatch, or lookups would answer KeyError for every key.
bool conversion_unavailable() { return PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_NotImplementedError); }

std::optional<std::size_t> find_matching_entry(const DocumentRecord& record, const YamlNode& mapping, PyObject* key,
                                               const AnchorTable& table) {
    const auto& entries = mapping.entries();
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].key.kind() != NodeKind::Scalar) continue;
        Ref value = node_to_python(record, entries[i].key, table);
        if (!value) {
            if (conversion_unavailable()) return std::nullopt;
            PyErr_Clear();
            continue;
        }
        int equal = PyObject_RichCompareBool(value.get(), key, Py_EQ);
        if (equal < 0) {
            PyErr_Clear();
            continue;
        }
        if (equal == 1) return i;
    }
    return std::nullopt;
}

void walk_into(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table, std::vector<Ref>& keys,
               std::vector<std::pair<Ref, Ref>>& leaves, bool& failed) {
    guarded([&] {
        if (failed) return;
        switch (node.kind()) {
            case NodeKind::Sequence:
                for (std::size_t i = 0; i < node.items().size() && !failed; ++i) {
                    Ref index = Ref::steal(PyLong_FromSize_t(i));
                    if (!index) {
                        failed = true;
                        return;
                    }
                    keys.push_back(std::move(index));
                    walk_into(record, node.items()[i], table, keys, leaves, failed);
                    keys.pop_back();
                }
                return;
            case NodeKind::Mapping:
                for (const auto& entry : node.entries()) {
                    if (failed) return;
                    if (entry.key.kind() != NodeKind::Scalar) continue;
                    Ref key = node_to_python(record, entry.key, table);
                    if (!key) {
                        failed = true;
                        return;
                    }
                    keys.push_back(std::move(key));
                    walk_into(record, entry.value, table, keys, leaves, failed);
                    keys.pop_back();
                }
                return;
            default: {
                Ref path = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(keys.size())));
                Ref value = path ? node_to_python(record, node, table) : Ref{};
                if (!path || !value) {
                    failed = true;
                    return;
                }
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    PyTuple_SET_ITEM(path.get(), static_cast<Py_ssize_t>(i), Ref(keys[i]).release());
                }
                leaves.emplace_back(std::move(path), std::move(value));
                return;
            }
        }
    });
}

}  // namespace

Ref make_view_or_value(PyObject* document, std::size_t root_index, Path path, const YamlNode& node,
                       const AnchorTable& table) {
    const YamlNode* target = &node;
    if (node.kind() == NodeKind::Alias) {
        target = table.find_for(node);
        if (target == nullptr) return Ref::borrow(Py_None);
        // A view must address a node of the tree, not the table's copy: it follows
        // the alias to the definition it means, so edits through it land there.
        if (target->is_collection()) {
            const DocumentRecord& record = *as_document(document)->record;
            auto anchored = roundtrip::alias_target_path(record.roots[root_index], node);
            if (anchored) return new_view_object(std::move(*anchored), root_index, document);
        }
    }
    if (target->is_collection()) return new_view_object(std::move(path), root_index, document);
    return node_to_python(*as_document(document)->record, *target, table);
}

Ref lookup_child(PyObject* document, std::size_t root_index, const Path& path, const YamlNode& node, PyObject* key,
                 const AnchorTable& table) {
    const DocumentRecord& record = *as_document(document)->record;
    if (node.kind() == NodeKind::Mapping) {
        auto found = find_matching_entry(record, node, key, table);
        if (!found) {
            if (!PyErr_Occurred()) missing_child_error(node, key);
            return Ref{};
        }
        auto segment = PathSegment::make_key(std::string(node.entries()[*found].key.text()));
        const YamlNode* child = roundtrip::resolve_path_step(node, segment);
        Path child_path = path;
        child_path.push_back(std::move(segment));
        return make_view_or_value(document, root_index, std::move(child_path), *child, table);
    }
    auto segment = py_to_path_segment(key);
    if (!segment) return Ref{};
    const YamlNode* child = roundtrip::resolve_path_step(node, *segment);
    if (child == nullptr) {
        missing_child_error(node, key);
        return Ref{};
    }
    Path child_path = path;
    child_path.push_back(std::move(*segment));
    return make_view_or_value(document, root_index, std::move(child_path), *child, table);
}

std::optional<std::size_t> unique_mapping_key_count(const DocumentRecord& record, const YamlNode& mapping,
                                                    const AnchorTable& table) {
    Ref keys = unique_mapping_keys(record, mapping, table);
    if (!keys) return std::nullopt;
    return static_cast<std::size_t>(PyList_GET_SIZE(keys.get()));
}

bool mapping_contains_key(const YamlNode& node, PyObject* key) {
    if (node.kind() != NodeKind::Mapping || !PyUnicode_Check(key)) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    std::string_view text(utf8, static_cast<std::size_t>(size));
    for (const auto& entry : node.entries()) {
        if (entry.key.kind() == NodeKind::Scalar && entry.key.text() == text) return true;
    }
    return false;
}

Ref walk_leaves(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table) {
    std::vector<Ref> keys;
    std::vector<std::pair<Ref, Ref>> leaves;
    bool failed = false;
    walk_into(record, node, table, keys, leaves, failed);
    if (failed) return Ref{};
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(leaves.size())));
    if (!list) return Ref{};
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        PyObject* pair = PyTuple_Pack(2, leaves[i].first.get(), leaves[i].second.get());
        if (pair == nullptr) return Ref{};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

bool assign_child(const DocumentRecord& record, YamlNode& container, PyObject* key, PyObject* value,
                  const AnchorTable& table) {
    if (container.kind() == NodeKind::Sequence) {
        auto index = py_index(key);
        if (!index) return false;
        if (*index >= container.items().size()) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        auto fresh = python_to_node(record, value);
        if (!fresh) return false;
        roundtrip::replace_keeping_trivia(container.items()[*index], std::move(*fresh));
        return true;
    }
    if (container.kind() != NodeKind::Mapping) {
        PyErr_SetString(PyExc_TypeError, "node is not a mapping or sequence");
        return false;
    }
    auto fresh = python_to_node(record, value);
    if (!fresh) return false;
    auto found = find_matching_entry(record, container, key, table);
    if (PyErr_Occurred()) return false;
    if (found) {
        roundtrip::replace_keeping_trivia(container.entries()[*found].value, std::move(*fresh));
        return true;
    }
    auto key_node = python_to_node(record, key);
    if (!key_node) return false;
    key_node->comments.modified = true;
    fresh->comments.modified = true;
    container.entries().push_back({std::move(*key_node), std::move(*fresh)});
    return true;
}

namespace {

bool delete_child(const DocumentRecord& record, YamlNode& container, PyObject* key, const AnchorTable& table) {
    if (container.kind() == NodeKind::Sequence) {
        auto index = py_index(key);
        if (!index) return false;
        auto& items = container.items();
        if (*index >= items.size()) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*index));
        container.comments.modified = true;
        return true;
    }
    if (container.kind() != NodeKind::Mapping) {
        PyErr_SetString(PyExc_TypeError, "node is not a mapping or sequence");
        return false;
    }
    auto& entries = container.entries();
    // Decide every match first: a conversion that cannot run must leave the mapping whole.
    std::vector<bool> remove(entries.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key.kind() != NodeKind::Scalar) continue;
        Ref value = node_to_python(record, entries[i].key, table);
        if (!value) {
            if (conversion_unavailable()) return false;
            PyErr_Clear();
            continue;
        }
        int equal = PyObject_RichCompareBool(value.get(), key, Py_EQ);
        if (equal < 0) PyErr_Clear();
        if (equal == 1) {
            remove[i] = true;
            any = true;
        }
    }
    if (!any) {
        PyErr_SetObject(PyExc_KeyError, key);
        return false;
    }
    std::vector<roundtrip::MappingEntry> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!remove[i]) kept.push_back(std::move(entries[i]));
    }
    std::vector<roundtrip::MappingEntry> dropped = std::exchange(entries, std::move(kept));
    container.comments.modified = true;
    return true;
}

}  // namespace

bool anchor_safe_delete(DocumentRecord& record, std::size_t root_index, const Path& path, PyObject* key,
                        const AnchorTable& table, bool view) {
    std::optional<std::vector<YamlNode>> snapshot;
    std::set<std::string, std::less<>> before;
    if (!roundtrip::alias_names(record.roots).empty()) {
        snapshot.emplace();
        snapshot->reserve(record.roots.size());
        for (const YamlNode& root : record.roots) snapshot->push_back(root.clone());
        before = roundtrip::dangling_alias_names(record.roots);
    }
    YamlNode* container = roundtrip::resolve_path(std::span<YamlNode>(record.roots), root_index, path);
    if (container == nullptr) {
        PyErr_SetString(PyExc_KeyError, view ? "stale view" : "stale node");
        return false;
    }
    if (!delete_child(record, *container, key, table)) return false;
    if (!snapshot) return true;
    for (const std::string& name : roundtrip::dangling_alias_names(record.roots)) {
        if (before.contains(name)) continue;
        std::vector<YamlNode> edited = std::exchange(record.roots, std::move(*snapshot));
        PyErr_SetString(PyExc_ValueError, roundtrip::dangling_anchor_message(name).c_str());
        return false;
    }
    return true;
}

}  // namespace corvane::ffi

namespace corvane::ffi {

Ref unique_mapping_keys(const DocumentRecord& record, const YamlNode& mapping, const AnchorTable& table) {
    Ref seen = Ref::steal(PySet_New(nullptr));
    Ref list = Ref::steal(PyList_New(0));
    if (!seen || !list) return Ref{};
    for (const auto& entry : mapping.entries()) {
        Ref hashable = node_to_python_key(record, entry.key, table);
        if (!hashable) return Ref{};
        int present = PySet_Contains(seen.get(), hashable.get());
        if (present < 0) return Ref{};
        if (present == 1) continue;
        if (PySet_Add(seen.get(), hashable.get()) < 0) return Ref{};
        Ref value = node_to_python(record, entry.key, table);
        if (!value || PyList_Append(list.get(), value.get()) < 0) return Ref{};
    }
    return list;
}

bool bind_arguments(const char* function, std::span<const char* const> names, std::size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
    if (static_cast<std::size_t>(nargs) > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)", function, n, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        std::size_t slot = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (PyUnicode_CompareWithASCIIString(name, names[i]) == 0) slot = i;
        }
        if (slot == n) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, name);
            return false;
        }
        if (out[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[slot]);
            return false;
        }
        out[slot] = args[nargs + k];
    }
    for (std::size_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names[i], i + 1);
            return false;
        }
    }
    return true;
}

std::optional<std::optional<std::string>> optional_str_argument(PyObject* value, const char* function,
                                                                const char* name) {
    if (value == nullptr || value == Py_None) return std::optional<std::string>{};
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or None, not %T", function, name, value);
        add_argument_note(name);
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) {
        add_argument_note(name);
        return std::nullopt;
    }
    return std::optional<std::string>(std::string(utf8, static_cast<std::size_t>(size)));
}

Ref path_text(std::string_view bytes) {
    return Ref::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

}  // namespace corvane::ffi
