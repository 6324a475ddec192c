// The Python half of editable documents: the instance layouts of CorvaneDocument,
// CorvaneDocumentView and CorvaneNode, the borrows every operation takes, and the
// lookups the document and its views share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "directives/write_back.hpp"
#include "ffi/borrow.hpp"
#include "ffi/pyref.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/atomic_file.hpp"
#include "roundtrip/document.hpp"

namespace corvane::ffi {

using roundtrip::AnchorTable;
using roundtrip::DocumentRecord;
using roundtrip::NodeKind;
using roundtrip::Path;
using roundtrip::PathSegment;
using roundtrip::YamlNode;

struct DocumentObject {
    PyObject_HEAD BorrowCounter borrow;
    DocumentRecord* record;
    PyObject* source_owner;  // the object whose storage record->source_text views, or nullptr
};

// A node handle or a view: the document and the path from the root it starts at.
// `root_index` is 0 except for views of a later document of a stream.
// `identity` is that of the node the handle was made for: an edit through the handle
// must reach that node, never another one the path has come to lead to.
struct HandleObject {
    PyObject_HEAD BorrowCounter borrow;
    Path* path;
    std::size_t root_index;
    PyObject* document;
    std::uint64_t identity;
};

// A new CorvaneDocument owning `record`, and holding `source_owner` (when given) for
// as long as the record views its storage.
Ref create_document_object(DocumentRecord record, PyObject* source_owner = nullptr);
// Instances of the class or of a subclass.
bool downcast_document(PyObject* object) noexcept;
bool downcast_view(PyObject* object) noexcept;
inline DocumentObject* as_document(PyObject* object) noexcept { return reinterpret_cast<DocumentObject*>(object); }
inline HandleObject* as_handle(PyObject* object) noexcept { return reinterpret_cast<HandleObject*>(object); }

enum class ClassId : std::uint8_t;
Ref new_handle_object(ClassId which, Path path, std::size_t root_index, PyObject* document);
void handle_dealloc_slot(PyObject* self);
// "Class(kind)" for a repr.
std::string format_kind(std::string_view class_name, NodeKind kind);
Ref new_node_object(Path path, std::size_t root_index, PyObject* document);
Ref new_view_object(Path path, std::size_t root_index, PyObject* document);

// The panic raised when a borrow taken inside an operation is refused.
void raise_inside_borrow_refused(bool shared_wanted) noexcept;
// The RuntimeError raised when the receiver's own borrow is refused.
void raise_own_borrow_refused(bool shared_wanted) noexcept;

// The `doc` argument of dump_includes and dump_includes_map, borrowed shared while
// the guard lives; nullptr with the argument failure raised.
class DocumentArgument {
public:
    DocumentArgument(PyObject* object, const char* function) noexcept;
    ~DocumentArgument();
    DocumentArgument(const DocumentArgument&) = delete;
    DocumentArgument& operator=(const DocumentArgument&) = delete;
    DocumentRecord* get() const noexcept { return record_; }

private:
    DocumentObject* document_ = nullptr;
    DocumentRecord* record_ = nullptr;
};

// The document text (unchanged source, or regenerated from the tree); nothing, with
// ValueError raised, when the tree has no text that reads back.
std::optional<std::string> render_document(const DocumentRecord& record);

// (line, column, end_line, end_column), 1-based, end exclusive.
Ref range_tuple(const YamlNode& node);
// The segment a Python key names when it is not matched by value.
std::optional<PathSegment> py_to_path_segment(PyObject* key);
// A non-negative 64-bit index through __index__; its failure stays raised.
std::optional<std::uint64_t> py_index(PyObject* key);
// IndexError for a sequence, KeyError(str(key)) otherwise.
void missing_child_error(const YamlNode& node, PyObject* key);

// Node values in Python and back, with the document's settings.
Ref node_to_python(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table);
// The hashable form of a mapping key node (collections as tuples).
Ref node_to_python_key(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table);
std::optional<YamlNode> python_to_node(const DocumentRecord& record, PyObject* value);

// Lookups shared by documents and views (document_lookups.cpp). The entry whose key
// equals `key` (the last one of several), or nothing (with an exception set only when
// one is pending).
std::optional<std::size_t> find_matching_entry(const DocumentRecord& record, const YamlNode& mapping, PyObject* key,
                                               const AnchorTable& table);
// Whether the key node, read as a Python value, equals `key`; nothing, with the
// exception set, when reading or comparing it failed (an edit must not go on as if the
// key were absent, or it would add a second entry for it).
std::optional<bool> key_node_equals(const DocumentRecord& record, const YamlNode& key_node, PyObject* key,
                                    const AnchorTable& table);
Ref lookup_child(PyObject* document, std::size_t root_index, const Path& path, const YamlNode& node, PyObject* key,
                 const AnchorTable& table);
Ref make_view_or_value(PyObject* document, std::size_t root_index, Path path, const YamlNode& node,
                       const AnchorTable& table);
Ref unique_mapping_keys(const DocumentRecord& record, const YamlNode& mapping, const AnchorTable& table);
std::optional<std::size_t> unique_mapping_key_count(const DocumentRecord& record, const YamlNode& mapping,
                                                    const AnchorTable& table);
bool mapping_contains_key(const YamlNode& node, PyObject* key);
Ref walk_leaves(const DocumentRecord& record, const YamlNode& node, const AnchorTable& table);

// Edits (document_edits.cpp); false with an exception set, the tree unchanged.
// `slot` replaced by `fresh`, keeping its trivia, unless that would strand an alias;
// `through_handle`: the handle that made the edit stays valid for the new node;
// `inside_anchor`: the slot lies inside an anchored subtree.
bool replace_node(DocumentRecord& record, YamlNode& slot, YamlNode fresh, bool through_handle, bool inside_anchor);
// The entry `key` of `container` set to `value` (`inside_anchor`: the container lies
// inside an anchored subtree or carries an anchor itself).
bool assign_child(DocumentRecord& record, YamlNode& container, PyObject* key, PyObject* value, const AnchorTable& table,
                  bool inside_anchor);
// Deletion of the entry `key` of the node at `path`; refused when it would strand an alias.
bool anchor_safe_delete(DocumentRecord& record, std::size_t root_index, const Path& path, PyObject* key,
                        const AnchorTable& table, bool view);

// A str argument (or None / absent: empty inside); nullopt with the failure raised.
std::optional<std::optional<std::string>> optional_str_argument(PyObject* value, const char* function,
                                                                const char* name);
// A path's bytes as str, invalid UTF-8 replaced.
Ref path_text(std::string_view bytes);

// A refused write-back raised: the include conflict error, or ValueError. nullptr.
PyObject* raise_write_back_error(const directives::WriteBackError& error);
// `type`("cannot write <path>: <reason>"). nullptr.
PyObject* raise_file_write_error(std::string_view path, const roundtrip::FileWriteError& error, PyObject* type);
// The failure of a write of several files, naming the file that failed and, when
// files renamed before it were put back or could not be, those files.
PyObject* raise_files_write_error(std::span<const directives::PathWriteBack> files,
                                  const roundtrip::FilesWriteError& error, PyObject* type);

namespace detail {
PyObject* make_document_type();
PyObject* make_view_type();
PyObject* make_node_type();
}  // namespace detail

}  // namespace corvane::ffi
