// Entry assignment and deletion for documents, views and node handles. Every edit is
// checked before it is made: one that would leave an alias with no anchor before it
// is refused and the tree stays as it was.
#include <string>
#include <utility>
#include <vector>

#include "ffi/document.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

namespace {

// ValueError when the previewed edit would strand an alias.
bool refuse_stranding(const DocumentRecord& record, const roundtrip::EditPreview& preview, bool deletion) {
    // stranded_alias checks every root against the previewed edit and returns the name of an alias
    // that would be left with no anchor before it. When there is none, the edit may go on. The
    // `deletion` flag is passed to the message builder so the error text names the kind of edit.
    auto name = roundtrip::stranded_alias(record.roots, preview);
    if (!name) return true;
    PyErr_SetString(PyExc_ValueError, roundtrip::stranded_alias_message(*name, deletion).c_str());
    return false;
}

// Removes a sequence item by index, or every entry of a mapping whose scalar key equals `key`. On
// any failure it returns false with an exception set, before the container is touched.
bool delete_child(DocumentRecord& record, YamlNode& container, PyObject* key, const AnchorTable& table) {
    if (container.kind() == NodeKind::Sequence) {
        // py_index refuses negative numbers, because PyLong_AsUnsignedLongLong raises
        // OverflowError for them. So `del seq[-1]` fails instead of removing the last item.
        auto index = py_index(key);
        if (!index) return false;
        auto& items = container.items();
        if (*index >= items.size()) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        // The preview lists the item as removed while it is still in the tree, so the stranding
        // check sees the edit before it is made.
        roundtrip::EditPreview preview;
        preview.removed.push_back(&items[*index]);
        if (!refuse_stranding(record, preview, true)) return false;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*index));
        // Later items moved: the anchor table may point at them.
        roundtrip::note_anchor_edit(record);
        container.comments.modified = true;
        container.comments.content_edited = true;
        return true;
    }
    if (container.kind() != NodeKind::Mapping) {
        PyErr_SetString(PyExc_TypeError, "node is not a mapping or sequence");
        return false;
    }
    auto& entries = container.entries();
    // Decide every match first: a failed check must leave the mapping whole.
    std::vector<bool> remove(entries.size(), false);
    roundtrip::EditPreview preview;
    // Every equal key is removed, not just the last. A mapping holding `a` twice loses both
    // entries. Entries with non-scalar keys are never matched.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key.kind() != NodeKind::Scalar) continue;
        if (key_node_equals(record, entries[i].key, key, table)) {
            remove[i] = true;
            preview.removed.push_back(&entries[i].key);
            preview.removed.push_back(&entries[i].value);
        }
        // A comparison failure left pending, such as a MemoryError, stops the deletion here,
        // before any entry is moved.
        if (PyErr_Occurred()) return false;
    }
    if (preview.removed.empty()) {
        // KeyError carries the key object itself, not its str.
        PyErr_SetObject(PyExc_KeyError, key);
        return false;
    }
    if (!refuse_stranding(record, preview, true)) return false;
    std::vector<roundtrip::MappingEntry> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!remove[i]) kept.push_back(std::move(entries[i]));
    }
    // The removed entries stay alive in `dropped` until the function returns, after the anchor
    // table has been told of the edit.
    std::vector<roundtrip::MappingEntry> dropped = std::exchange(entries, std::move(kept));
    roundtrip::note_anchor_edit(record);
    // The kept entries have new positions, so the container's key index is dropped. assign_child,
    // which only appends, extends the index with index_appended_entry instead.
    roundtrip::drop_key_index(container);
    container.comments.modified = true;
    container.comments.content_edited = true;
    return true;
}

}  // namespace

// The replacement is prepared before the check, so the stranding check judges exactly the node
// that put_in_place will install. The anchor table is told of the edit only when the slot lies
// inside an anchored subtree or itself carries an anchor or alias.
bool replace_node(DocumentRecord& record, YamlNode& slot, YamlNode fresh, bool through_handle, bool inside_anchor) {
    YamlNode prepared = roundtrip::prepared_replacement(slot, std::move(fresh), record.resolver_mode);
    roundtrip::EditPreview preview;
    preview.replaced = &slot;
    preview.replacement = &prepared;
    if (!refuse_stranding(record, preview, false)) return false;
    if (inside_anchor || roundtrip::carries_anchor_or_alias(slot)) roundtrip::note_anchor_edit(record);
    roundtrip::put_in_place(slot, std::move(prepared), through_handle);
    return true;
}

// A sequence slot can only be overwritten; assigning index 3 of a 3-item sequence raises
// IndexError. In a mapping, an equal key gets its value replaced, otherwise a new entry is
// appended at the end.
bool assign_child(DocumentRecord& record, YamlNode& container, PyObject* key, PyObject* value, const AnchorTable& table,
                  bool inside_anchor) {
    if (container.kind() == NodeKind::Sequence) {
        auto index = py_index(key);
        if (!index) return false;
        if (*index >= container.items().size()) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        auto fresh = python_to_node(record, value);
        if (!fresh) return false;
        return replace_node(record, container.items()[*index], std::move(*fresh), false, inside_anchor);
    }
    if (container.kind() != NodeKind::Mapping) {
        PyErr_SetString(PyExc_TypeError, "node is not a mapping or sequence");
        return false;
    }
    // The value is converted before the lookup, so a value that cannot become a node leaves the
    // mapping unchanged.
    auto fresh = python_to_node(record, value);
    if (!fresh) return false;
    auto found = find_matching_entry(record, container, key, table);
    // find_matching_entry returns nothing both for "absent" and for a failure; the pending
    // exception tells them apart.
    if (PyErr_Occurred()) return false;
    if (found) return replace_node(record, container.entries()[*found].value, std::move(*fresh), false, inside_anchor);
    // The new key node is built from the Python key through the same conversion as values.
    auto key_node = python_to_node(record, key);
    if (!key_node) return false;
    key_node->comments.modified = true;
    fresh->comments.modified = true;
    auto& entries = container.entries();
    // A growing vector moves its entries, which the anchor table may point at.
    if (inside_anchor || entries.size() == entries.capacity()) roundtrip::note_anchor_edit(record);
    entries.push_back({std::move(*key_node), std::move(*fresh)});
    roundtrip::index_appended_entry(container);
    container.comments.content_edited = true;
    return true;
}

// The path is resolved afresh on every call. A path that no longer leads to a node gives KeyError,
// and `view` only picks the message wording.
bool anchor_safe_delete(DocumentRecord& record, std::size_t root_index, const Path& path, PyObject* key,
                        const AnchorTable& table, bool view) {
    YamlNode* container = roundtrip::resolve_path(std::span<YamlNode>(record.roots), root_index, path);
    if (container == nullptr) {
        PyErr_SetString(PyExc_KeyError, view ? "stale view" : "stale node");
        return false;
    }
    return delete_child(record, *container, key, table);
}

}  // namespace corvane::ffi
