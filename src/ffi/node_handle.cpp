// CorvaneNode: a handle on one node, kept as the document and a path. Every access
// finds the node again, so a handle whose node was removed says "stale node" instead
// of reaching freed memory.
#include <array>
#include <utility>

#include "ffi/document.hpp"
#include "ffi/handle_access.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

namespace {

// The one message used whenever the handle's path no longer leads to a node. It is passed to the
// resolve helpers and also set directly on the KeyError raised in this file.
constexpr const char* stale_node = "stale node";

// Edits: the handle's shared borrow and the document's exclusive one.
template <class F>
PyObject* edit_handle(PyObject* self, bool own_inside, F&& body) {
    // The body returns nullptr with a Python exception set to fail, and any non-null result counts
    // as success. own_inside is passed straight through: node_detach sets it and the setters do
    // not.
    return in_frame(self, Frame{true, Hold::Shared, Hold::Exclusive, own_inside}, static_cast<PyObject*>(nullptr),
                    std::forward<F>(body));
}

// Fixes the stale message for edit lookups; every caller treats nullptr as an error already raised
// and returns at once.
YamlNode* resolve_mut(PyObject* self, DocumentRecord& record) { return resolve_for_edit(self, record, stale_node); }

// The node whose lines above hold this node's comment, or nullptr with KeyError raised.
YamlNode* comment_target_of(PyObject* self, DocumentRecord& record) {
    // Resolving first means a stale handle fails the same way as every other edit, before the
    // comment target is looked up.
    if (resolve_mut(self, record) == nullptr) return nullptr;
    auto* handle = as_handle(self);
    // comment_target picks, from the root index and path, the node whose head comments appear
    // above this one, which need not be the node the path itself resolves to.
    YamlNode* target = roundtrip::comment_target(std::span<YamlNode>(record.roots), handle->root_index, *handle->path);
    // The handle's own node resolved but no comment target was found, so the same stale KeyError
    // is raised.
    if (target == nullptr) PyErr_SetString(PyExc_KeyError, stale_node);
    return target;
}

template <class F>
PyObject* node_getter(PyObject* self, F&& body) {
    // Read-only lookup: the body gets the record and the resolved node, and a path that no longer
    // resolves raises with stale_node instead.
    return with_handle_node(self, false, stale_node, std::forward<F>(body));
}

PyObject* optional_text(const std::optional<std::string>& text) {
    // An absent value becomes None; an engaged string, even an empty one, becomes a str.
    if (!text) Py_RETURN_NONE;
    return new_str(*text).release();
}

PyObject* joined_lines(const std::vector<std::string>& lines) {
    // No comment lines and no comment read back the same: both give None.
    if (lines.empty()) Py_RETURN_NONE;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The separator goes only between lines, so {"a", "b"} gives "a\nb" with no trailing
        // newline.
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return new_str(text).release();
}

// A custom tag is provenance of its own; standard tags are not.
std::optional<std::string_view> source_tag(const YamlNode& node) {
    // A directive source wins over the written tag, so a !secret node reports "!secret" whatever
    // its tag() holds.
    if (node.source()) return std::string_view(node.source()->tag);
    if (!node.tag()) return std::nullopt;
    std::string_view tag = *node.tag();
    // Standard tags are filtered out in both spellings: "!!str" and "tag:yaml.org,2002:str" give
    // nullopt, while "!custom" is returned as written.
    if (tag.starts_with("!!") || tag.starts_with("tag:yaml.org,2002:")) return std::nullopt;
    return tag;
}

// Comments above or after a secret's content would stand in the secrets file, which
// is never written: refused at once rather than dropped at save. False with the
// exception set when refused.
bool refuse_inside_secret(const YamlNode& node) {
    // Walks the layers from outer to inner through `inner`, so an include whose inner layer is a
    // !secret is refused too. A node with no source passes at once.
    for (const roundtrip::IncludeSource* layer = node.source() ? &*node.source() : nullptr; layer != nullptr;
         layer = layer->inner.get()) {
        if (layer->tag != "!secret") continue;
        PyErr_SetString(PyExc_ValueError,
                        "the comment would stand inside a !secret's value, which is never written back");
        return false;
    }
    return true;
}

std::string_view style_word(const YamlNode& node) {
    switch (node.kind()) {
        case NodeKind::Scalar:
            switch (node.scalar_style()) {
                case roundtrip::ScalarStyle::Plain:
                    return "plain";
                case roundtrip::ScalarStyle::SingleQuoted:
                    return "single";
                case roundtrip::ScalarStyle::DoubleQuoted:
                    return "double";
                case roundtrip::ScalarStyle::Literal:
                    return "literal";
                case roundtrip::ScalarStyle::Folded:
                    return "folded";
            }
            // Fallback for a scalar style outside the five listed cases.
            return "plain";
        case NodeKind::Sequence:
        case NodeKind::Mapping:
            // Any collection style other than Flow reads as "block".
            return node.style == roundtrip::CollectionStyle::Flow ? "flow" : "block";
        case NodeKind::Alias:
            return "alias";
        case NodeKind::Null:
            return "null";
    }
    // Fallback for a kind outside the listed cases.
    return "null";
}

PyObject* get_value(PyObject* self, void*) {
    return node_getter(self, [&](DocumentRecord& record, const YamlNode& node) -> PyObject* {
        const AnchorTable& table = roundtrip::anchor_table_of(record);
        // The anchor table comes from the whole record, not from the node alone, and is handed to
        // node_to_python with the node.
        return node_to_python(record, node, table).release();
    });
}
PyObject* get_line(PyObject* self, void*) {
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyLong_FromUnsignedLong(n.span.line + 1ul); });
}
PyObject* get_column(PyObject* self, void*) {
    // Same 0-to-1-based shift as line: stored column 4 is reported as 5.
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyLong_FromUnsignedLong(n.span.column + 1ul); });
}
PyObject* get_offset(PyObject* self, void*) {
    // Offsets are returned as stored, 0-based bytes, with no shift.
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyLong_FromUnsignedLongLong(n.span.offset); });
}
PyObject* get_end_offset(PyObject* self, void*) {
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyLong_FromUnsignedLongLong(n.end_offset); });
}
PyObject* get_file(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord& record, const YamlNode& n) -> PyObject* {
        // A file_id with no entry in record.files gives None instead of indexing past the end.
        if (n.span.file_id >= record.files.size()) Py_RETURN_NONE;
        return path_text(record.files[n.span.file_id]).release();
    });
}
PyObject* get_comment(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) { return optional_text(n.inline_comment()); });
}
PyObject* get_comment_before(PyObject* self, void*) {
    // Goes through read_handle rather than node_getter because the head comments are read from the
    // comment target, not from the node the path resolves to.
    return read_handle(self, false, [&](DocumentRecord& record) -> PyObject* {
        const YamlNode* target = comment_target_of(self, record);
        if (target == nullptr) return nullptr;
        return joined_lines(target->head_comments());
    });
}
PyObject* get_comment_after(PyObject* self, void*) {
    // Foot comments are read from the node itself; only comment_before uses the separate comment
    // target.
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) { return joined_lines(n.foot_comments()); });
}
PyObject* get_style(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) { return new_str(style_word(n)).release(); });
}
PyObject* get_anchor(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) { return optional_text(n.anchor()); });
}
// Unlike source_tag, this reports every written tag, standard ones included, and knows nothing of
// directive sources.
PyObject* get_tag(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) { return optional_text(n.tag()); });
}
PyObject* get_source_tag(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) -> PyObject* {
        auto tag = source_tag(n);
        if (!tag) Py_RETURN_NONE;
        return new_str(*tag).release();
    });
}
PyObject* get_source_target(PyObject* self, void*) {
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) -> PyObject* {
        // Only a directive source has a target; a node with just a custom tag gives None.
        if (!n.source()) Py_RETURN_NONE;
        return new_str(n.source()->target).release();
    });
}
PyObject* get_is_secret(PyObject* self, void*) {
    // A missing source tag is nullopt, which compares unequal to "!secret", so the result is
    // False.
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyBool_FromLong(source_tag(n) == "!secret"); });
}
PyObject* get_is_env_var(PyObject* self, void*) {
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyBool_FromLong(source_tag(n) == "!env_var"); });
}
PyObject* get_is_include(PyObject* self, void*) {
    return node_getter(
        self, [](DocumentRecord&, const YamlNode& n) { return PyBool_FromLong(is_include_tag(source_tag(n))); });
}
PyObject* get_is_alias(PyObject* self, void*) {
    return node_getter(self,
                       [](DocumentRecord&, const YamlNode& n) { return PyBool_FromLong(n.kind() == NodeKind::Alias); });
}
PyObject* get_target(PyObject* self, void*) {
    return node_getter(self, [&](DocumentRecord& record, const YamlNode& n) -> PyObject* {
        auto* handle = as_handle(self);
        // Only an alias has a target, and a root index past the end of roots gives None rather
        // than an out-of-range read.
        if (n.kind() != NodeKind::Alias || handle->root_index >= record.roots.size()) Py_RETURN_NONE;
        // The definition this alias means: the most recent one before it.
        auto path = roundtrip::alias_target_path(record.roots[handle->root_index], n,
                                                 roundtrip::anchor_table_of(record).definitions());
        // No matching definition gives None rather than an error.
        if (!path) Py_RETURN_NONE;
        // The result is a new handle in the same root and document, pointing at the definition's
        // path.
        return new_node_object(std::move(*path), handle->root_index, handle->document).release();
    });
}
PyObject* get_aliases(PyObject* self, void*) {
    return node_getter(self, [&](DocumentRecord& record, const YamlNode& n) -> PyObject* {
        // If the list cannot be allocated, release() on the line below returns nullptr with the
        // allocation error already set.
        Ref list = Ref::steal(PyList_New(0));
        // A node without an anchor has no aliases, so the list stays empty.
        if (!list || !n.anchor()) return list.release();
        std::vector<Path> paths;
        // The search starts from an empty path and covers only the first root, and each handle
        // below is made with root_index 0 to match.
        roundtrip::collect_alias_paths(record.roots[0], *n.anchor(), {}, paths);
        for (Path& path : paths) {
            Ref node = new_node_object(std::move(path), 0, as_handle(self)->document);
            // On any failure the partly filled list is dropped when its Ref goes out of scope, and
            // nullptr is returned with the error set.
            if (!node || PyList_Append(list.get(), node.get()) < 0) return nullptr;
        }
        return list.release();
    });
}

PyObject* node_range(PyObject* self, PyObject*) {
    // Read-only like the getters; the tuple layout is the one given in range_doc.
    return node_getter(self, [](DocumentRecord&, const YamlNode& n) { return range_tuple(n).release(); });
}

// Indexing an alias continues inside the node it names.
Path base_path(PyObject* self, const DocumentRecord& record) {
    // When the handle's node is an alias whose definition is found, the definition's path is
    // returned. Otherwise, including a stale handle, the handle's own path is returned and the
    // caller detects staleness itself.
    auto* handle = as_handle(self);
    const YamlNode* node =
        roundtrip::resolve_path(std::span<const YamlNode>(record.roots), handle->root_index, *handle->path);
    // Example: a handle at ["b"], where b is *x and &x sits at ["a"], gives ["a"]; then h["k"]
    // builds ["a", "k"].
    if (node != nullptr && node->kind() == NodeKind::Alias && handle->root_index < record.roots.size()) {
        const auto& definitions = roundtrip::anchor_table_of(record).definitions();
        if (auto anchored = roundtrip::alias_target_path(record.roots[handle->root_index], *node, definitions))
            return *anchored;
    }
    return *handle->path;
}

PyObject* node_subscript(PyObject* self, PyObject* key) {
    // The base path, not the handle's own path, is resolved, so indexing an alias reads into its
    // definition.
    return read_handle(self, true, [&](DocumentRecord& record) -> PyObject* {
        auto* handle = as_handle(self);
        Path path = base_path(self, record);
        const YamlNode* node =
            roundtrip::resolve_path(std::span<const YamlNode>(record.roots), handle->root_index, path);
        if (node == nullptr) {
            PyErr_SetString(PyExc_KeyError, stale_node);
            return nullptr;
        }
        // The Python key is converted to a path segment here; on failure the conversion has
        // already set the error.
        auto segment = py_to_path_segment(key);
        if (!segment) return nullptr;
        // The child must exist now: a missing key or index raises through missing_child_error
        // instead of producing a handle that would be stale from the start.
        if (roundtrip::resolve_path_step(*node, *segment) == nullptr) {
            missing_child_error(*node, key);
            return nullptr;
        }
        // The child's path extends the base path, so a child reached through an alias points into
        // the anchored node, not at the alias.
        path.push_back(std::move(*segment));
        return new_node_object(std::move(path), handle->root_index, handle->document).release();
    });
}

PyObject* node_item(PyObject* self, Py_ssize_t i) {
    // Wraps the index as a Python int so sequence indexing goes through the same lookup and errors
    // as subscripting.
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    return key ? node_subscript(self, key.get()) : nullptr;
}

int node_contains(PyObject* self, PyObject* key) {
    // Stays -1 unless the body reaches the membership test.
    int result = -1;
    PyObject* ok = read_handle(self, false, [&](DocumentRecord& record) -> PyObject* {
        Path path = base_path(self, record);
        const YamlNode* node =
            roundtrip::resolve_path(std::span<const YamlNode>(record.roots), as_handle(self)->root_index, path);
        if (node == nullptr) {
            PyErr_SetString(PyExc_KeyError, stale_node);
            return nullptr;
        }
        result = mapping_contains_key(*node, key) ? 1 : 0;
        // Py_None serves only as a non-null marker of success; the answer itself travels in
        // `result`.
        return Py_None;
    });
    // A null result means an exception is set, so -1 is returned as sq_contains requires.
    return ok == nullptr ? -1 : result;
}

// Shares handle_repr, which shows stale handles instead of raising.
PyObject* node_repr(PyObject* self) { return handle_repr(self, "CorvaneNode"); }

// Setters ----------------------------------------------------------------------------

int no_deleter(PyObject* value) {
    // Python calls a setter with a null value for `del`; every setter here refuses that with
    // AttributeError.
    if (value != nullptr) return 0;
    PyErr_SetString(PyExc_AttributeError, "property has no deleter");
    return -1;
}

// ValueError for a comment text no reader would take back as that comment.
bool valid_comment(const std::optional<std::string>& text, bool single_line) {
    // None always passes: it clears the comment. single_line is set only for the inline comment.
    if (!text) return true;
    if (auto error = roundtrip::comment_text_error(*text, single_line)) {
        PyErr_SetString(PyExc_ValueError, error->c_str());
        return false;
    }
    return true;
}

// A setter taking a str or None: the argument checks, then `body(record, text)` under
// the edit borrows.
template <class F>
int text_setter(PyObject* self, PyObject* value, const char* attribute, const char* argument, F&& body) {
    // Order matters: the deleter check and the argument conversion raise before any borrow on the
    // handle or document is taken.
    if (no_deleter(value) < 0) return -1;
    auto text = optional_str_argument(value, attribute, argument);
    // An empty outer optional means the argument was refused with the error set; the inner
    // optional holds the str or None.
    if (!text) return -1;
    // The text goes to the body as a mutable reference so the body can move the string into the
    // node.
    PyObject* ok = edit_handle(self, false, [&](DocumentRecord& record) -> PyObject* { return body(record, *text); });
    return ok == nullptr ? -1 : 0;
}

int set_value(PyObject* self, PyObject* value, void*) {
    if (no_deleter(value) < 0) return -1;
    PyObject* ok = edit_handle(self, false, [&](DocumentRecord& record) -> PyObject* {
        YamlNode* node = resolve_mut(self, record);
        if (node == nullptr) return nullptr;
        // The new value is converted inside the edit borrow but before anything changes, so a
        // conversion failure leaves the node untouched.
        auto fresh = python_to_node(record, value);
        if (!fresh) return nullptr;
        auto* handle = as_handle(self);
        // The parent is the path minus its last segment, so ["a", 0] gives ["a"]; the root's empty
        // path stays empty instead of underflowing.
        const Path parent(handle->path->begin(), handle->path->end() - (handle->path->empty() ? 0 : 1));
        // Only a non-root handle asks whether its parent path passes through an anchored node; the
        // answer is passed on to replace_node.
        const bool inside_anchor =
            !handle->path->empty() && roundtrip::path_crosses_anchor(record.roots, handle->root_index, parent);
        return replace_node(record, *node, std::move(*fresh), true, inside_anchor) ? Py_None : nullptr;
    });
    return ok == nullptr ? -1 : 0;
}

int set_anchor(PyObject* self, PyObject* value, void*) {
    return text_setter(
        self, value, "anchor", "name", [&](DocumentRecord& record, std::optional<std::string>& name) -> PyObject* {
            if (name) {
                // The name's syntax is checked first. None skips every name check and goes
                // straight to removing the anchor.
                if (auto error = roundtrip::anchor_name_error(*name)) {
                    PyErr_SetString(PyExc_ValueError, error->c_str());
                    return nullptr;
                }
                auto* handle = as_handle(self);
                // An anchor name found in the first root is refused unless that use is this very
                // node (root 0 and the same path), so setting a node's own anchor again succeeds.
                if (!record.roots.empty()) {
                    auto used = roundtrip::anchor_path(record.roots[0], *name);
                    if (used && (handle->root_index != 0 || *used != *handle->path)) {
                        PyErr_Format(PyExc_ValueError, "anchor name '%s' is already used by another node",
                                     name->c_str());
                        return nullptr;
                    }
                }
            }
            // The node is resolved only after the name checks, so a bad name is reported even on a
            // stale handle.
            YamlNode* node = resolve_mut(self, record);
            if (node == nullptr) return nullptr;
            if (name && node->kind() == NodeKind::Alias) {
                PyErr_SetString(PyExc_ValueError, "an alias cannot carry an anchor; detach() it first");
                return nullptr;
            }
            if (name && node->source()) {
                PyErr_SetString(PyExc_ValueError,
                                "a node made by a directive cannot carry an anchor: the directive's file holds it");
                return nullptr;
            }
            // Dry run: stranded_alias tests whether renaming or removing this anchor would leave
            // some alias without an anchor. A refusal leaves the node unchanged; setting None on
            // an anchor that an alias still uses is refused here.
            roundtrip::EditPreview preview;
            preview.reanchored = node;
            preview.new_anchor = name;
            if (auto stranded = roundtrip::stranded_alias(record.roots, preview)) {
                PyErr_SetString(PyExc_ValueError, roundtrip::stranded_alias_message(*stranded, false).c_str());
                return nullptr;
            }
            // Applied only after every check has passed, then the anchor change is noted on the
            // record and the node is flagged as edited.
            node->set_anchor(std::move(name));
            roundtrip::note_anchor_edit(record);
            node->comments.modified = true;
            node->comments.trivia_edited = true;
            return Py_None;
        });
}

int set_comment(PyObject* self, PyObject* value, void*) {
    return text_setter(self, value, "comment", "text",
                       [&](DocumentRecord& record, std::optional<std::string>& text) -> PyObject* {
                           // Inline comments must fit on one line, unlike the before and after
                           // comments.
                           if (!valid_comment(text, true)) return nullptr;
                           YamlNode* node = resolve_mut(self, record);
                           if (node == nullptr) return nullptr;
                           node->set_inline_comment(std::move(text));
                           // The stored spacing before the inline comment is reset along with the
                           // text.
                           node->comments.inline_spaces = 0;
                           node->comments.modified = true;
                           node->comments.trivia_edited = true;
                           return Py_None;
                       });
}

int set_comment_before(PyObject* self, PyObject* value, void*) {
    return text_setter(self, value, "comment_before", "text",
                       [&](DocumentRecord& record, std::optional<std::string>& text) -> PyObject* {
                           // Multi-line text is allowed; it is split into one stored line per
                           // comment line.
                           if (!valid_comment(text, false)) return nullptr;
                           YamlNode* target = comment_target_of(self, record);
                           if (target == nullptr) return nullptr;
                           // The check runs on the comment target, since that is where the lines
                           // are stored.
                           if (!refuse_inside_secret(*target)) return nullptr;
                           // None stores an empty list, which joined_lines reads back as None.
                           target->head_comments_mut() =
                               text ? roundtrip::split_comment_lines(*text) : std::vector<std::string>{};
                           target->comments.modified = true;
                           target->comments.trivia_edited = true;
                           return Py_None;
                       });
}

int set_comment_after(PyObject* self, PyObject* value, void*) {
    return text_setter(
        self, value, "comment_after", "text",
        [&](DocumentRecord& record, std::optional<std::string>& text) -> PyObject* {
            if (!valid_comment(text, false)) return nullptr;
            YamlNode* node = resolve_mut(self, record);
            if (node == nullptr) return nullptr;
            if (!refuse_inside_secret(*node)) return nullptr;
            auto* handle = as_handle(self);
            // True only for a non-empty mapping or sequence in block style; a flow or empty
            // collection does not count.
            bool block_with_children = node->style == roundtrip::CollectionStyle::Block &&
                                       ((node->kind() == NodeKind::Mapping && !node->entries().empty()) ||
                                        (node->kind() == NodeKind::Sequence && !node->items().empty()));
            // The root (empty path) always accepts text, and clearing with None is allowed on any
            // node. Setting text on a scalar at ["a"] raises; setting None there clears it.
            if (text && !handle->path->empty() && !block_with_children) {
                PyErr_SetString(
                    PyExc_ValueError,
                    "comment_after is only supported on a block mapping, a block sequence, or the document root");
                return nullptr;
            }
            node->foot_comments_mut() = text ? roundtrip::split_comment_lines(*text) : std::vector<std::string>{};
            node->comments.modified = true;
            node->comments.trivia_edited = true;
            return Py_None;
        });
}

PyObject* node_make_alias(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr MethodSignature<1> signature = {"make_alias", {"name"}, 1};
    std::array<PyObject*, 1> a;
    if (!parse_method_arguments(signature, args, nargs, kwnames, a)) return nullptr;
    // optional_str_argument also admits None, which make_alias must refuse, so the str check comes
    // first.
    if (!PyUnicode_Check(a[0])) {
        PyErr_Format(PyExc_TypeError, "make_alias() argument 'name' must be str, not %T", a[0]);
        add_argument_note("name");
        return nullptr;
    }
    auto name = optional_str_argument(a[0], "make_alias", "name");
    if (!name) return nullptr;
    return edit_handle(self, false, [&](DocumentRecord& record) -> PyObject* {
        auto* handle = as_handle(self);
        if (resolve_mut(self, record) == nullptr) return nullptr;
        std::optional<std::string> error;
        // A root index past the end of roots cannot hold any anchor, so it gets the same kind of
        // message as an undefined name.
        if (record.roots.size() <= handle->root_index) {
            error = "no anchor '&" + **name + "' is defined in this document";
        } else {
            // Checks the name against the anchors in the handle's root and the handle's position
            // in it, giving a message when no usable anchor exists.
            error = roundtrip::alias_placement_error(record.roots[handle->root_index], *handle->path, **name);
        }
        if (error) {
            PyErr_SetString(PyExc_ValueError, error->c_str());
            return nullptr;
        }
        // Resolved again to get the node to change; the earlier resolution only checked that the
        // handle was not stale.
        YamlNode* node = resolve_mut(self, record);
        if (node == nullptr) return nullptr;
        // The node's content and anchors go: no other alias may be left without its anchor.
        const YamlNode stand_in = YamlNode::alias(**name);
        roundtrip::EditPreview preview;
        preview.replaced = node;
        preview.replacement = &stand_in;
        if (auto stranded = roundtrip::stranded_alias(record.roots, preview)) {
            PyErr_SetString(PyExc_ValueError, roundtrip::stranded_alias_message(*stranded, false).c_str());
            return nullptr;
        }
        // The name is moved in only after every check, so a refusal leaves the node as it was.
        roundtrip::turn_into_alias(*node, std::move(**name));
        roundtrip::note_anchor_edit(record);
        Py_RETURN_NONE;
    });
}

PyObject* node_detach(PyObject* self, PyObject*) {
    // The only edit here that passes own_inside as true.
    return edit_handle(self, true, [&](DocumentRecord& record) -> PyObject* {
        YamlNode* node = resolve_mut(self, record);
        if (node == nullptr) return nullptr;
        if (node->kind() != NodeKind::Alias) {
            PyErr_SetString(PyExc_TypeError, "detach() is only valid on an alias node");
            return nullptr;
        }
        // Definitions are gathered from all roots to find the anchored node this alias names.
        const roundtrip::AnchorDefinitions definitions = roundtrip::definitions_of(record.roots);
        const YamlNode* definition = definitions.resolve(*node);
        if (definition == nullptr) {
            PyErr_Format(PyExc_KeyError, "alias *%s has no anchor to detach", std::string(node->text()).c_str());
            return nullptr;
        }
        // The copy can be refused, with the reason carried as the error text, which becomes a
        // ValueError.
        auto checked = roundtrip::checked_copy(*definition, definitions, false);
        if (!checked) {
            PyErr_SetString(PyExc_ValueError, checked.error().c_str());
            return nullptr;
        }
        YamlNode copy = std::move(*checked);
        // The copy is flagged as edited, since none of its content was read from this position.
        copy.comments.modified = true;
        // A copy that is itself a directive (an alias of a secret) is an edit of the
        // file holding the alias, not of the directive's own content.
        if (copy.source()) copy.comments.trivia_edited = true;
        // The alias is looked up again right before the write instead of reusing the earlier
        // pointer.
        node = resolve_mut(self, record);
        if (node == nullptr) return nullptr;
        // The copy takes over the alias node's identity, so handles marked on the alias still
        // match the node that replaces it.
        copy.take_identity(*node);
        roundtrip::note_anchor_edit(record);
        // The old alias node is moved into `replaced` and lives until the lambda returns.
        YamlNode replaced = std::exchange(*node, std::move(copy));
        auto* handle = as_handle(self);
        // Returns a fresh handle at the same path, now leading to the detached copy.
        return new_node_object(*handle->path, handle->root_index, handle->document).release();
    });
}

void handle_dealloc(PyObject* self) {
    // The type is read before tp_free, because the object's memory cannot be touched afterwards.
    PyTypeObject* type = Py_TYPE(self);
    auto* handle = as_handle(self);
    // The handle owns its path and a strong reference to the document; both are released here.
    delete handle->path;
    Py_XDECREF(handle->document);
    type->tp_free(self);
    // Instances of a heap type hold a reference to their type, dropped last.
    Py_DECREF(type);
}

// The "$self\n--\n\n" prefix is CPython's text-signature form, giving the method a signature for
// introspection.
PyDoc_STRVAR(range_doc,
             "range($self)\n--\n\n(line, column, end_line, end_column) of the node, 1-based, end exclusive.");
PyDoc_STRVAR(make_alias_doc, "make_alias($self, name)\n--\n\nTurns the node into an alias of an earlier anchor.");
PyDoc_STRVAR(detach_doc, "detach($self)\n--\n\nReplaces an alias by an independent copy of what it names.");

// make_alias has the fastcall-with-keywords signature, so it is cast through a plain function
// pointer to fit PyCFunction; the METH_FASTCALL | METH_KEYWORDS flags tell Python how to call it.
PyMethodDef node_methods[] = {
    {"range", node_range, METH_NOARGS, range_doc},
    {"make_alias", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(node_make_alias)),
     METH_FASTCALL | METH_KEYWORDS, make_alias_doc},
    {"detach", node_detach, METH_NOARGS, detach_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Entries with a null setter are read-only attributes; value, comment, comment_before,
// comment_after and anchor can be assigned.
PyGetSetDef node_getset[] = {
    {"value", get_value, set_value, PyDoc_STR("The node's Python value; assigning replaces it, keeping comments."),
     nullptr},
    {"line", get_line, nullptr, PyDoc_STR("1-based line of the node's first character."), nullptr},
    {"column", get_column, nullptr, PyDoc_STR("1-based column of the node's first character."), nullptr},
    {"offset", get_offset, nullptr, PyDoc_STR("0-based byte offset of the node's first character."), nullptr},
    {"end_offset", get_end_offset, nullptr, PyDoc_STR("0-based byte offset just past the node's text."), nullptr},
    {"file", get_file, nullptr, PyDoc_STR("The file the node was read from, when loaded with includes."), nullptr},
    {"comment", get_comment, set_comment, PyDoc_STR("The comment on the node's line, or None."), nullptr},
    {"comment_before", get_comment_before, set_comment_before, PyDoc_STR("Comment lines above the node, or None."),
     nullptr},
    {"comment_after", get_comment_after, set_comment_after, PyDoc_STR("Comment lines after the node, or None."),
     nullptr},
    {"style", get_style, nullptr, PyDoc_STR("Scalar or collection style, \"alias\" or \"null\"."), nullptr},
    {"anchor", get_anchor, set_anchor, PyDoc_STR("The anchor name without '&', or None."), nullptr},
    {"tag", get_tag, nullptr, PyDoc_STR("The tag as written, or None."), nullptr},
    {"source_tag", get_source_tag, nullptr, PyDoc_STR("The directive or custom tag that produced the node."), nullptr},
    {"source_target", get_source_target, nullptr, PyDoc_STR("The directive's argument, or None."), nullptr},
    {"is_secret", get_is_secret, nullptr, PyDoc_STR("Whether !secret produced the node."), nullptr},
    {"is_env_var", get_is_env_var, nullptr, PyDoc_STR("Whether !env_var produced the node."), nullptr},
    {"is_include", get_is_include, nullptr, PyDoc_STR("Whether an include directive produced the node."), nullptr},
    {"is_alias", get_is_alias, nullptr, PyDoc_STR("Whether the node is an alias."), nullptr},
    {"target", get_target, nullptr, PyDoc_STR("For an alias, the CorvaneNode defining its anchor."), nullptr},
    {"aliases", get_aliases, nullptr, PyDoc_STR("CorvaneNodes of the aliases of this node's anchor."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The class name followed by the kind word in parentheses, e.g. "CorvaneNode(" + kind + ")".
std::string format_kind(std::string_view class_name, NodeKind kind) {
    std::string text(class_name);
    text += '(';
    text += roundtrip::kind_word(kind);
    text += ')';
    return text;
}

PyObject* handle_repr(PyObject* self, const char* class_name) {
    return read_handle(self, false, [&](DocumentRecord& record) -> PyObject* {
        auto* handle = as_handle(self);
        const YamlNode* node =
            roundtrip::resolve_path(std::span<const YamlNode>(record.roots), handle->root_index, *handle->path);
        // A stale handle still gets a repr, "<stale>" in parentheses, rather than an exception.
        if (node == nullptr) return new_str(std::string(class_name) + "(<stale>)").release();
        return new_str(format_kind(class_name, node->kind())).release();
    });
}

// Exported wrapper so handle types defined elsewhere can share this deallocator.
void handle_dealloc_slot(PyObject* self) { handle_dealloc(self); }

Ref new_handle_object(ClassId which, Path path, std::size_t root_index, PyObject* document) {
    PyTypeObject* type = class_object(which);
    if (type == nullptr) return Ref{};
    // The path is moved into a unique_ptr before allocation, so it is freed if tp_alloc fails.
    auto owned = std::make_unique<Path>(std::move(path));
    Ref object = Ref::steal(type->tp_alloc(type, 0));
    if (!object) return Ref{};
    auto* handle = as_handle(object.get());
    handle->borrow = 0;
    // Ownership of the path passes to the handle; handle_dealloc deletes it.
    handle->path = owned.release();
    handle->root_index = root_index;
    // A new strong reference keeps the document alive as long as the handle; handle_dealloc
    // releases it.
    handle->document = Py_NewRef(document);
    // The node is marked now, while the path surely leads to it.
    handle->identity = 0;
    DocumentRecord& record = *as_document(document)->record;
    if (YamlNode* node = roundtrip::resolve_path(std::span<YamlNode>(record.roots), root_index, *handle->path))
        handle->identity = node->ensure_identity();
    return object;
}

Ref new_node_object(Path path, std::size_t root_index, PyObject* document) {
    return new_handle_object(ClassId::Node, std::move(path), root_index, document);
}

PyObject* detail::make_node_type() {
    // Both mapping subscript and sequence item are provided; node_item forwards to node_subscript,
    // so the two behave alike.
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(handle_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(node_repr)},
        {Py_tp_methods, node_methods},
        {Py_tp_getset, node_getset},
        {Py_mp_subscript, reinterpret_cast<void*>(node_subscript)},
        {Py_sq_item, reinterpret_cast<void*>(node_item)},
        {Py_sq_contains, reinterpret_cast<void*>(node_contains)},
        {0, nullptr},
    };
    return detail::make_handle_class_from(ClassId::Node, sizeof(HandleObject), slots);
}

}  // namespace corvane::ffi
