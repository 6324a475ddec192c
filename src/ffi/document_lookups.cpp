// The lookups documents, views and node handles share: matching a Python key against
// a mapping's keys, plain values or views for children, distinct keys, and the walk
// over every leaf.
#include <string>
#include <utility>
#include <vector>

#include "common/recursion.hpp"
#include "ffi/document.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

// Reads the key node as a Python value and compares it with `key` by ==. Any failure other than
// MemoryError is cleared and counts as no match.
bool key_node_equals(const DocumentRecord& record, const YamlNode& key_node, PyObject* key, const AnchorTable& table) {
    // A key that cannot be read or compared matches nothing; a failed allocation is
    // left raised for the caller, which must not take it for "no such key".
    Ref value = node_to_python(record, key_node, table);
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) PyErr_Clear();
        return false;
    }
    // PyObject_RichCompareBool gives -1, 0 or 1. Only 1 is a match, so a failed comparison is
    // never taken as equal.
    int equal = PyObject_RichCompareBool(value.get(), key, Py_EQ);
    if (equal < 0 && !PyErr_ExceptionMatches(PyExc_MemoryError)) PyErr_Clear();
    return equal == 1;
}

std::optional<std::size_t> find_matching_entry(const DocumentRecord& record, const YamlNode& mapping, PyObject* key,
                                               const AnchorTable& table) {
    const auto& entries = mapping.entries();
    // A str equals only a key that reads as a str, and such a key's text is that str:
    // the key index finds the one candidate, unless several keys share its text.
    if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        // Encoding fails for a str holding lone surrogates. It returns nothing with that error
        // pending.
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) return std::nullopt;
        // `repeated` starts true, so only when the index reports a single holder of the text does
        // the fast path decide. Otherwise the full scan below runs.
        bool repeated = true;
        const roundtrip::MappingEntry* entry =
            roundtrip::find_entry_by_text(mapping, std::string_view(utf8, static_cast<std::size_t>(size)), &repeated);
        if (entry == nullptr) return std::nullopt;
        if (!repeated) {
            // A text match is needed but not enough: the single candidate must still read as a
            // value equal to `key`.
            if (!key_node_equals(record, entry->key, key, table)) return std::nullopt;
            return static_cast<std::size_t>(entry - entries.data());
        }
    }
    // The scan runs backwards so the last of duplicate keys wins. With entries `a: 1` then `a: 2`,
    // index 1 is returned.
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].key.kind() != NodeKind::Scalar) continue;
        if (key_node_equals(record, entries[i].key, key, table)) return i;
        // Only a MemoryError stays pending after key_node_equals. It ends the scan so the caller
        // does not take it for an absent key.
        if (PyErr_Occurred()) return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Depth-first walk. `keys` is the stack of path components down to the current node. Each leaf
// appends (path tuple, value) to `leaves`, and `failed` makes every level stop at once.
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
                    // A non-scalar key is skipped along with its whole value, so no leaves under
                    // it are reported.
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
                // Every kind other than sequence and mapping is a leaf. For `{a: [x, y]}` the leaf
                // `y` gets the path ("a", 1).
                Ref path = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(keys.size())));
                Ref value = path ? node_to_python(record, node, table) : Ref{};
                if (!path || !value) {
                    failed = true;
                    return;
                }
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    // PyTuple_SET_ITEM steals the reference it is given, while the stack must keep
                    // its own for the sibling leaves still to come.
                    PyTuple_SET_ITEM(path.get(), static_cast<Py_ssize_t>(i), Ref(keys[i]).release());
                }
                leaves.emplace_back(std::move(path), std::move(value));
                return;
            }
        }
    });
}

}  // namespace

// Collections come back as views addressing a tree node, other nodes as plain Python values. An
// alias the table cannot resolve gives None.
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
            auto anchored = roundtrip::alias_target_path(record.roots[root_index], node, table.definitions());
            // When alias_target_path finds no definition path, control falls through to a view at
            // the alias's own path.
            if (anchored) return new_view_object(std::move(*anchored), root_index, document);
        }
    }
    if (target->is_collection()) return new_view_object(std::move(path), root_index, document);
    return node_to_python(*as_document(document)->record, *target, table);
}

// A mapping child is matched by value through find_matching_entry, and the path records the
// matched key node's text, not the Python key. Other containers turn the key into an index or text
// segment and step by it.
Ref lookup_child(PyObject* document, std::size_t root_index, const Path& path, const YamlNode& node, PyObject* key,
                 const AnchorTable& table) {
    const DocumentRecord& record = *as_document(document)->record;
    if (node.kind() == NodeKind::Mapping) {
        auto found = find_matching_entry(record, node, key, table);
        if (!found) {
            // The missing-child error is raised only when no error is pending, so a comparison
            // failure is not masked by KeyError.
            if (!PyErr_Occurred()) missing_child_error(node, key);
            return Ref{};
        }
        auto segment = PathSegment::make_key(std::string(node.entries()[*found].key.text()));
        const YamlNode* child = &node.entries()[*found].value;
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

// Builds the whole distinct-key list just to take its length; nothing, with the error raised, on
// failure.
std::optional<std::size_t> unique_mapping_key_count(const DocumentRecord& record, const YamlNode& mapping,
                                                    const AnchorTable& table) {
    Ref keys = unique_mapping_keys(record, mapping, table);
    if (!keys) return std::nullopt;
    return static_cast<std::size_t>(PyList_GET_SIZE(keys.get()));
}

// Matches by text alone, with no value comparison: a key whose text equals the str counts even if
// it reads as another type. Non-str keys are always absent, and an encoding failure is cleared and
// answered False.
bool mapping_contains_key(const YamlNode& node, PyObject* key) {
    if (node.kind() != NodeKind::Mapping || !PyUnicode_Check(key)) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return false;
    }
    std::string_view text(utf8, static_cast<std::size_t>(size));
    return roundtrip::find_entry_by_text(node, text, nullptr) != nullptr;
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
        // PyTuple_Pack takes its own references to both items, and PyList_SET_ITEM hands the
        // pair's reference to the list.
        PyObject* pair = PyTuple_Pack(2, leaves[i].first.get(), leaves[i].second.get());
        if (pair == nullptr) return Ref{};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

// Keys in first-occurrence order, deduplicated by their hashable form, which turns collection keys
// into tuples. Keys `a, b, a` give [a, b]. Unlike the lookups, this covers entries with non-scalar
// keys too.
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

}  // namespace corvane::ffi
