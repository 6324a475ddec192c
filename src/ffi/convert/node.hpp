// Round-trip nodes and Python values, both ways: resolved Python values of node
// trees (merge keys applied, an anchor and its aliases sharing one object), and new
// nodes built from Python values, quoted so that they read back as written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "decode/merge.hpp"
#include "ffi/pyref.hpp"
#include "ffi/stack.hpp"
#include "resolver/resolve.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/node.hpp"

namespace corvane::ffi {

using resolver::ResolveMode;
using roundtrip::AnchorTable;
using roundtrip::YamlNode;

// The objects made during one conversion of a node tree. `by_name` is what an alias
// met later means (the most recent definition). The copy caches hold what a table
// copy converted to, so that many aliases of one large anchor whose definition was
// not converted here cost one conversion of the copy, not one per alias; values and
// keys (tuples for collections) are cached apart since they differ.
struct AnchorObjects {
    std::unordered_map<std::string, Ref, TextHash, std::equal_to<>> by_name;
    std::unordered_map<const YamlNode*, Ref> copy_values;
    std::unordered_map<const YamlNode*, Ref> copy_keys;

    // The object of the most recent definition of `name`, borrowed, or nullptr.
    PyObject* find(std::string_view name) const;
    void remember(std::string_view name, const Ref& object);
};

// What a node-to-Python conversion reads; fixed for the whole conversion.
struct NodeContext {
    ResolveMode mode = ResolveMode::Yaml12;
    bool timestamps = false;
    const AnchorTable& table;
    AnchorObjects& objects;
    // The nodes the aliases met so far stand for, charged as a plain load charges them.
    std::uint64_t alias_nodes = 0;
};

// Charges an alias met by the conversion against the alias budget; false, with the
// exception set, once the budget is spent.
bool charge_alias(const YamlNode& alias, NodeContext& ctx);
// The table's copy of what `alias` names (nullptr when it names nothing); nothing,
// with the exception set, when the copy came out short (it would put nulls in place
// of data).
std::optional<const YamlNode*> usable_copy(const AnchorTable& table, const YamlNode& alias);

// The Python value of a subtree; empty with the exception set on failure.
Ref node_to_py_guarded(const YamlNode& node, NodeContext& ctx);
// The value of a mapping key, always hashable: collections become tuples (a mapping
// a tuple of (key, value) pairs), aliases are followed through the table.
Ref node_to_py_key(const YamlNode& node, NodeContext& ctx);
// What a scalar node reads as: its verdict under the rules, its tag read as
// roundtrip::tag_meaning says, and the timestamp a string verdict means where one is read.
struct NodeScalar {
    resolver::ScalarValue value;
    std::optional<resolver::TimestampValue> timestamp;
};
NodeScalar read_node_scalar(const YamlNode& node, const NodeContext& ctx);
// The same for a scalar's text, style and tag as written.
NodeScalar read_scalar_text(std::string_view text, scanner::ScalarStyle style,
                            const std::optional<std::string>& written_tag, ResolveMode mode, bool timestamps);
// The value of a node under a standard tag the compatible mode builds (bytes, a set,
// pairs) from `value`, the node's value without it; `value` itself otherwise.
Ref apply_standard_tag(const YamlNode& node, Ref value, const NodeContext& ctx);
// One owned resolved scalar as a Python object.
Ref scalar_to_py(const resolver::ScalarValue& value);

// True when some entry key of the mapping is a merge key.
bool has_merge_key(const YamlNode& mapping);
// Python dicts under construction, for the merge-key rule of decode/merge.hpp: keys
// meet as the dict meets them, and the values merged are the source's own objects.
class DictMerge {
public:
    using Key = Ref;
    using Value = Ref;

    explicit DictMerge(PyObject* dict) noexcept : dict_(dict) {}

    static decode::MergeSourceKind kind(const Ref& value) noexcept;
    bool has(const Ref& key, bool& present) const;
    bool add(Ref&& key, Ref&& value);
    bool put(Ref&& key, Ref&& value) { return add(std::move(key), std::move(value)); }
    template <class F>
    bool each_pair(Ref&& source, F&& f) {
        Ref items = Ref::steal(PyDict_Items(source.get()));
        if (!items) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            if (!f(Ref::borrow(PyTuple_GET_ITEM(pair, 0)), Ref::borrow(PyTuple_GET_ITEM(pair, 1)))) return false;
        }
        return true;
    }
    template <class F>
    bool each_item(Ref&& source, F&& f) {
        // A snapshot, so a source list changed by a hashing callback cannot move under us.
        Ref items = Ref::steal(PyList_GetSlice(source.get(), 0, PyList_GET_SIZE(source.get())));
        if (!items) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i)
            if (!f(Ref::borrow(PyList_GET_ITEM(items.get(), i)))) return false;
        return true;
    }
    template <class F>
    bool nested(F&& f) {
        return py_guarded(std::forward<F>(f));
    }
    static bool new_list(std::vector<Ref>&& items, Ref& out);
    static bool is_slot_key(const Ref& key) noexcept;
    bool add_slot(Ref&& key, Ref&& value);
    bool extend_slot(Ref&& more);

private:
    PyObject* dict_;
    Ref slot_key_;
};

// A new node for a Python value; nullopt with the exception set on failure.
// `timestamps`: the target document reads plain timestamps as dates.
std::optional<YamlNode> py_to_node_guarded(PyObject* object, bool prefer_double_quotes, ResolveMode mode,
                                           bool timestamps, std::uint32_t depth);

// Test support behind the module's hidden functions: _py_to_node(obj, /, *, mode,
// double_quotes, timestamps) gives the debug text of the new node; _node_value(data, /,
// *, mode, key) converts the first document, or one entry's value alone.
PyObject* py_to_node_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* node_value_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::ffi
