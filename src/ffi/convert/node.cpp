// Node trees to Python values and Python values to new nodes. Scalars resolve through
// the same owned resolver as every other reader; aliases take the object of the most
// recent definition converted before them, or the table copy of what they mean.
#include "ffi/convert/node.hpp"

#include <array>
#include <vector>

#include "common/limits.hpp"
#include "encode/float_text.hpp"
#include "ffi/convert/decode.hpp"
#include "ffi/convert/encode.hpp"
#include "ffi/errors.hpp"
#include "ffi/runtime.hpp"
#include "ffi/stack.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/scalar_style.hpp"
#include "roundtrip/values.hpp"
#include "walk/rules.hpp"

namespace corvane::ffi {

using roundtrip::MappingEntry;
using roundtrip::NodeKind;
using scanner::ScalarStyle;

// Looks up through the map's transparent hash and equality, so a string_view finds a std::string
// key without building one; the pointer is borrowed from the map's Ref and stays valid only while
// that entry is neither replaced nor erased.
PyObject* AnchorObjects::find(std::string_view name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second.get();
}

// A name defined again replaces its object, so an alias converted after a second `&a` gets the
// second definition's object; a new std::string key is made only the first time a name is seen.
void AnchorObjects::remember(std::string_view name, const Ref& object) {
    auto it = by_name.find(name);
    if (it != by_name.end()) {
        it->second = object;
        return;
    }
    by_name.emplace(std::string(name), object);
}

// Null and Bool give the interpreter's singletons; Int, Float and Str make new objects, and a
// failed allocation leaves an empty Ref with the exception set. BigInt goes through its decimal
// text, since the value does not fit in a long long.
Ref scalar_to_py(const resolver::ScalarValue& value) {
    using resolver::ScalarKind;
    switch (value.kind) {
        case ScalarKind::Null:
            return Ref::borrow(Py_None);
        case ScalarKind::Bool:
            return Ref::borrow(value.boolean ? Py_True : Py_False);
        case ScalarKind::Int:
            return Ref::steal(PyLong_FromLongLong(value.integer));
        case ScalarKind::BigInt:
            return bigint_to_py(value.text);
        case ScalarKind::Float:
            return Ref::steal(PyFloat_FromDouble(value.floating));
        case ScalarKind::Str:
            return Ref::steal(str_from_utf8(value.text));
    }
    // Reached only when `kind` holds a value outside the enumerators listed above.
    raise_internal_error("resolved scalar of an unknown kind");
    return {};
}

// ---- merge keys ---------------------------------------------------------------------

decode::MergeSourceKind DictMerge::kind(const Ref& value) noexcept {
    // Classifies a merge source for decode::MergeBuilder. PyDict_Check and PyList_Check also
    // accept subclasses, so a dict or list subclass counts as a mapping or a sequence.
    if (value.get() == Py_None) return decode::MergeSourceKind::Null;
    if (PyDict_Check(value.get())) return decode::MergeSourceKind::Mapping;
    if (PyList_Check(value.get())) return decode::MergeSourceKind::Sequence;
    return decode::MergeSourceKind::Other;
}

// PyDict_Contains gives -1 when hashing or comparing the key raises, for example for an unhashable
// key. The result is false only in that case; `present` is filled either way.
bool DictMerge::has(const Ref& key, bool& present) const {
    int found = PyDict_Contains(dict_, key.get());
    present = found == 1;
    return found >= 0;
}

// PyDict_SetItem takes its own references, so the caller's Refs still own theirs and drop them as
// usual. A key already present has its value overwritten.
bool DictMerge::add(Ref&& key, Ref&& value) { return PyDict_SetItem(dict_, key.get(), value.get()) == 0; }

// The list is made at its final size and PyList_SET_ITEM steals each released reference, so
// nothing can fail once PyList_New succeeds. If PyList_New fails, `items` keeps its references and
// releases them.
bool DictMerge::new_list(std::vector<Ref>&& items, Ref& out) {
    out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!out) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), items[i].release());
    return true;
}

// Only a str (or str subclass) whose text is exactly `<<` counts as a slot key.
bool DictMerge::is_slot_key(const Ref& key) noexcept {
    return PyUnicode_Check(key.get()) && PyUnicode_CompareWithASCIIString(key.get(), "<<") == 0;
}

// Keeps its own reference to the key object so that extend_slot later finds the same slot, even
// after `key` has been handed on to add.
bool DictMerge::add_slot(Ref&& key, Ref&& value) {
    slot_key_ = Ref::borrow(key.get());
    return add(std::move(key), std::move(value));
}

// PyDict_GetItemRef returns a new reference, 0 when the key is absent and -1 on error. A single
// value in the slot is first wrapped in a one-item list and stored back, so the slot grows in
// place. For example, slot A, then more = [B, C] gives [A, B, C], then more = D gives [A, B, C,
// D].
bool DictMerge::extend_slot(Ref&& more) {
    PyObject* held = nullptr;
    int found = PyDict_GetItemRef(dict_, slot_key_.get(), &held);
    if (found < 0) return false;
    if (found == 0) {
        raise_internal_error("preserved `<<` slot is populated");
        return false;
    }
    Ref existing = Ref::steal(held);
    if (!PyList_Check(existing.get())) {
        Ref list = Ref::steal(PyList_New(0));
        if (!list || PyList_Append(list.get(), existing.get()) < 0) return false;
        if (PyDict_SetItem(dict_, slot_key_.get(), list.get()) < 0) return false;
        existing = std::move(list);
    }
    if (PyList_Check(more.get())) {
        Py_ssize_t end = PyList_GET_SIZE(existing.get());
        // A slice assignment with equal bounds inserts, so this splices the items of `more` onto
        // the end instead of appending the list as one item.
        return PyList_SetSlice(existing.get(), end, end, more.get()) == 0;
    }
    return PyList_Append(existing.get(), more.get()) == 0;
}

// ---- node to Python --------------------------------------------------------------------

bool charge_alias(const YamlNode& alias, NodeContext& ctx) {
    // An alias whose definition cannot be resolved, or whose definition has no counted size in
    // `expanded_nodes`, costs nothing. Otherwise the definition's node count is added to
    // ctx.alias_nodes, and the budget's message is raised as a Parse error.
    const auto& definitions = ctx.table.definitions();
    const YamlNode* definition = definitions.resolve(alias);
    if (definition == nullptr) return true;
    auto counted = definitions.expanded_nodes.find(definition);
    if (counted == definitions.expanded_nodes.end()) return true;
    auto failure = walk::charge_alias(ctx.alias_nodes, counted->second, alias.span);
    if (!failure) return true;
    raise_error(ErrorClass::Parse, failure->message);
    return false;
}

// There are three outcomes: nullopt with a ValueError set when the copy was cut, an optional
// holding nullptr when the alias names nothing, or the copy itself.
std::optional<const YamlNode*> usable_copy(const AnchorTable& table, const YamlNode& alias) {
    const YamlNode* copy = table.find_for(alias);
    if (copy == nullptr) return copy;
    if (auto cut = table.cut_of(copy); cut != roundtrip::CopyCut::None) {
        PyErr_SetString(PyExc_ValueError, roundtrip::copy_cut_message(cut).c_str());
        return std::nullopt;
    }
    return copy;
}

// Lets mapping_to_py take its plain path when no merge keys are present.
bool has_merge_key(const YamlNode& mapping) {
    for (const MappingEntry& entry : mapping.entries()) {
        if (roundtrip::is_merge_key(entry.key)) return true;
    }
    return false;
}

// The meaning of a written tag is kept in `meaning`, which lives until both resolver calls below
// return; `tag` is assigned from it. An untagged scalar passes an empty OptionalTag.
NodeScalar read_scalar_text(std::string_view text, ScalarStyle style, const std::optional<std::string>& written_tag,
                            ResolveMode mode, bool timestamps) {
    std::string meaning;
    resolver::OptionalTag tag;
    if (written_tag) tag = meaning = roundtrip::tag_meaning(*written_tag);
    NodeScalar read{resolver::resolve_plain_owned(mode, text, style, tag), std::nullopt};
    // A timestamp is looked for only when the scalar resolved to a string; string_timestamp still
    // gets the mode, the flag, the style and the tag to decide.
    if (read.value.kind == resolver::ScalarKind::Str)
        read.timestamp = resolver::string_timestamp(mode, timestamps, text, style, tag);
    return read;
}

NodeScalar read_node_scalar(const YamlNode& node, const NodeContext& ctx) {
    return read_scalar_text(node.text(), node.scalar_style(), node.tag(), ctx.mode, ctx.timestamps);
}

// This passes through an empty `value`, so a failed conversion keeps its exception. Only the
// compatible mode constructs standard tags, and only for a tagged node whose tag meaning
// resolver::constructed_tag recognises.
Ref apply_standard_tag(const YamlNode& node, Ref value, const NodeContext& ctx) {
    if (!value || ctx.mode != ResolveMode::Yaml11Compat || !node.tag()) return value;
    auto kind = resolver::constructed_tag(roundtrip::tag_meaning(*node.tag()));
    if (kind == resolver::ConstructedTag::None) return value;
    return construct_standard_tag(kind, std::move(value));
}

namespace {

// When timestamp_to_py fails, its exception is cleared before falling back, so the string verdict
// is not returned with an error still pending.
Ref scalar_node_to_py(const YamlNode& node, NodeContext& ctx) {
    NodeScalar read = read_node_scalar(node, ctx);
    if (read.timestamp) {
        // An impossible date stays text.
        if (Ref made = timestamp_to_py(*read.timestamp)) return made;
        PyErr_Clear();
    }
    return scalar_to_py(read.value);
}

// An untagged null is None. A tagged one resolves the empty plain text under the tag's meaning, so
// the tag decides what the empty value becomes, as it would for any scalar.
Ref null_node_to_py(const YamlNode& node, NodeContext& ctx) {
    const auto& tag = node.tag();
    if (!tag) return Ref::borrow(Py_None);
    std::string meaning = roundtrip::tag_meaning(*tag);
    return scalar_to_py(resolver::resolve_plain_owned(ctx.mode, "", ScalarStyle::Plain, std::string_view(meaning)));
}

// The alias is charged before any cache is consulted, so every alias counts against the budget.
// The object of a definition already converted in this run is shared as is. Otherwise the table
// copy is converted once per copy and cached, so three aliases of an unconverted anchor convert it
// once.
Ref alias_to_py(const YamlNode& node, NodeContext& ctx) {
    if (!charge_alias(node, ctx)) return {};
    if (PyObject* made = ctx.objects.find(node.text())) return Ref::borrow(made);
    auto found = usable_copy(ctx.table, node);
    if (!found) return {};
    const YamlNode* copy = *found;
    if (copy == nullptr) return Ref::borrow(Py_None);
    auto cached = ctx.objects.copy_values.find(copy);
    if (cached != ctx.objects.copy_values.end()) return cached->second;
    Ref made = node_to_py_guarded(*copy, ctx);
    if (made) ctx.objects.copy_values.emplace(copy, made);
    return made;
}

// Without merge keys, each entry converts its key and then its value, and a repeated key
// overwrites the earlier value. With merge keys, the work goes through decode::MergeBuilder over
// this dict, and the compatible mode is passed as its flag.
Ref mapping_to_py(const YamlNode& node, NodeContext& ctx) {
    const auto& entries = node.entries();
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    if (!has_merge_key(node)) {
        for (const MappingEntry& entry : entries) {
            Ref key = node_to_py_key(entry.key, ctx);
            if (!key) return {};
            Ref value = node_to_py_guarded(entry.value, ctx);
            if (!value) return {};
            if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
        }
        return dict;
    }
    DictMerge map(dict.get());
    decode::MergeBuilder<DictMerge> builder(map, ctx.mode == ResolveMode::Yaml11Compat);
    for (const MappingEntry& entry : entries) {
        // On this path each value is converted before its key.
        Ref value = node_to_py_guarded(entry.value, ctx);
        if (!value) return {};
        if (roundtrip::is_merge_key(entry.key)) {
            // The merge key itself is converted only if the builder asks for it to keep a `<<`
            // slot; the lambda returns false when that conversion fails.
            auto slot_key = [&](Ref& key) { return static_cast<bool>(key = node_to_py_key(entry.key, ctx)); };
            if (!builder.merge_entry(std::move(value), slot_key)) return {};
            continue;
        }
        Ref key = node_to_py_key(entry.key, ctx);
        if (!key || !builder.explicit_entry(std::move(key), std::move(value))) return {};
    }
    // Merging can leave work pending until every entry has been seen, so the dict is complete only
    // after finish succeeds.
    if (!builder.finish()) return {};
    return dict;
}

// An alias returns at once: it gets no tag constructor, and it is not remembered under any name.
Ref node_to_py(const YamlNode& node, NodeContext& ctx) {
    Ref result;
    switch (node.kind()) {
        case NodeKind::Alias:
            return alias_to_py(node, ctx);
        case NodeKind::Scalar:
            result = scalar_node_to_py(node, ctx);
            break;
        case NodeKind::Null:
            result = null_node_to_py(node, ctx);
            break;
        case NodeKind::Sequence: {
            const auto& items = node.items();
            // The list is made at full size and each item is stolen into its slot. If a child
            // fails midway, dropping `list` frees a list whose remaining slots are still empty.
            Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
            if (!list) return {};
            for (std::size_t i = 0; i < items.size(); ++i) {
                Ref item = node_to_py_guarded(items[i], ctx);
                if (!item) return {};
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
            }
            result = std::move(list);
            break;
        }
        case NodeKind::Mapping:
            result = mapping_to_py(node, ctx);
            break;
    }
    // The tag is applied before the anchor is remembered, so later aliases share the constructed
    // object. The anchor is remembered only after the whole subtree is built, so an alias inside
    // its own definition does not find it in `by_name`.
    result = apply_standard_tag(node, std::move(result), ctx);
    if (result && node.anchor()) ctx.objects.remember(*node.anchor(), result);
    return result;
}

// Keys must be hashable, so an alias key is served from the table copy and never from `by_name`,
// whose dicts and lists could not be keys. With an empty table, an alias key falls to the Alias
// case below and becomes None. For example, the key `[a, {b: 1}]` becomes ('a', (('b', 1),)).
Ref key_to_py(const YamlNode& node, NodeContext& ctx) {
    const YamlNode* target = &node;
    if (!ctx.table.empty() && node.kind() == NodeKind::Alias) {
        if (!charge_alias(node, ctx)) return {};
        auto found = usable_copy(ctx.table, node);
        if (!found) return {};
        target = *found;
        if (target == nullptr) return Ref::borrow(Py_None);
        // Copies hold no aliases; a collection copy is turned into its tuple once.
        if (target->is_collection()) {
            auto cached = ctx.objects.copy_keys.find(target);
            if (cached != ctx.objects.copy_keys.end()) return cached->second;
            Ref made = key_to_py(*target, ctx);
            if (made) ctx.objects.copy_keys.emplace(target, made);
            return made;
        }
    }
    switch (target->kind()) {
        case NodeKind::Sequence: {
            const auto& items = target->items();
            Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
            if (!tuple) return {};
            for (std::size_t i = 0; i < items.size(); ++i) {
                Ref item = py_guarded([&] { return key_to_py(items[i], ctx); });
                if (!item) return {};
                PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
            }
            return tuple;
        }
        case NodeKind::Mapping: {
            const auto& entries = target->entries();
            Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(entries.size())));
            if (!tuple) return {};
            for (std::size_t i = 0; i < entries.size(); ++i) {
                Ref key = py_guarded([&] { return key_to_py(entries[i].key, ctx); });
                if (!key) return {};
                Ref value = py_guarded([&] { return key_to_py(entries[i].value, ctx); });
                if (!value) return {};
                // PyTuple_Pack makes a new pair tuple, and PyTuple_SET_ITEM steals that reference
                // into its slot.
                PyObject* pair = PyTuple_Pack(2, key.get(), value.get());
                if (pair == nullptr) return {};
                PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), pair);
            }
            return tuple;
        }
        case NodeKind::Alias:
            return Ref::borrow(Py_None);
        // Scalars and nulls are converted as values are, so their tags and anchors take effect
        // here too.
        default:
            return node_to_py_guarded(*target, ctx);
    }
}

}  // namespace

Ref node_to_py_guarded(const YamlNode& node, NodeContext& ctx) {
    return py_guarded([&] { return node_to_py(node, ctx); });
}

// Only the children inside key tuples go through py_guarded; the key's top level is converted
// directly.
Ref node_to_py_key(const YamlNode& node, NodeContext& ctx) { return key_to_py(node, ctx); }

// ---- Python to node --------------------------------------------------------------------

namespace {

// Holds the settings for one Python-to-node conversion; `depth` is passed down explicitly rather
// than stored.
struct NodeMaker {
    bool prefer_double_quotes;
    ResolveMode mode;
    bool timestamps;

    static std::optional<YamlNode> plain(std::string text) {
        return YamlNode::scalar(std::move(text), ScalarStyle::Plain);
    }

    // NumPy's boolean is recognised by its type name, so numpy does not have to be imported to
    // check for it.
    static bool is_numpy_bool(PyObject* object) {
        std::string_view name = Py_TYPE(object)->tp_name;
        return name == "numpy.bool" || name == "numpy.bool_";
    }

    // A date or datetime becomes the timestamp its isoformat() spells, which reads back
    // as the same value where timestamps are read; nothing (no error) for other objects.
    std::optional<YamlNode> timestamp_of(PyObject* object) const {
        // An object without isoformat, or whose isoformat does not return a str, yields nullopt
        // with its error cleared.
        Ref method = Ref::steal(PyObject_GetAttrString(object, "isoformat"));
        if (!method) {
            PyErr_Clear();
            return std::nullopt;
        }
        Ref text = Ref::steal(PyObject_CallNoArgs(method.get()));
        if (!text || !PyUnicode_Check(text.get())) {
            PyErr_Clear();
            return std::nullopt;
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
        // A failed UTF-8 encoding returns with its exception still set, and make checks for that
        // after calling this.
        if (utf8 == nullptr) return std::nullopt;
        std::string spelled(utf8, static_cast<std::size_t>(size));
        auto rules = mode == ResolveMode::Yaml11Compat ? resolver::TimestampRules::PyyamlImplicit
                                                       : resolver::TimestampRules::Yaml11;
        // The spelled text is kept only if it parses as a timestamp under the target mode's rules.
        // Otherwise nullopt is returned with no error, and make goes on to raise TypeError.
        if (!resolver::parse_timestamp(spelled, rules)) return std::nullopt;
        return plain(std::move(spelled));
    }

    // The order of the checks matters. Bool comes before int because bool is an int subclass. The
    // float attempt runs for every remaining object before the str, list and dict checks, so
    // anything convertible to float is written as a number.
    std::optional<YamlNode> make(PyObject* object, std::uint32_t depth) {
        if (depth >= limits::max_assign_depth) {
            PyErr_SetString(PyExc_ValueError, "value is too deeply nested to assign (possible self-reference)");
            return std::nullopt;
        }
        // None becomes a default node marked synthetic, with no text.
        if (object == Py_None) {
            YamlNode node;
            node.synthetic = true;
            return node;
        }
        if (PyBool_Check(object) || is_numpy_bool(object)) {
            int truth = PyObject_IsTrue(object);
            if (truth < 0) return std::nullopt;
            return plain(truth ? "true" : "false");
        }
        // PyLong_AsLongLong also accepts objects with __index__; a return of -1 with no error
        // pending is a genuine -1. An int too large for a long long is written from its decimal
        // digits. An __index__ object that overflows falls through to the float attempt.
        if (PyLong_Check(object) || PyIndex_Check(object)) {
            long long number = PyLong_AsLongLong(object);
            if (number != -1 || !PyErr_Occurred()) return plain(std::to_string(number));
            PyErr_Clear();
            if (PyLong_Check(object)) {
                auto digits = int_decimal_text(object);
                if (!digits) return std::nullopt;
                return plain(std::move(*digits));
            }
        }
        if (PyFloat_CheckExact(object)) return plain(encode::format_float(PyFloat_AS_DOUBLE(object)));
        {
            // Strings, lists and dicts have no __float__, so for them the TypeError raised here is
            // cleared and the checks below decide.
            double number = PyFloat_AsDouble(object);
            if (number != -1.0 || !PyErr_Occurred()) return plain(encode::format_float(number));
            PyErr_Clear();
        }
        if (PyUnicode_Check(object)) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
            if (utf8 == nullptr) return std::nullopt;
            std::string_view text(utf8, static_cast<std::size_t>(size));
            // The style is chosen from the text, the quote preference, the mode and the timestamp
            // flag, so the string reads back as a string in the target document.
            return YamlNode::scalar(std::string(text),
                                    roundtrip::string_scalar_style(text, prefer_double_quotes, mode, timestamps));
        }
        if (PyList_Check(object)) {
            std::vector<YamlNode> items;
            // Index by index with a fresh length: a __float__ or __str__ run meanwhile may change the list.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i) {
                // The borrowed item gets its own reference, so it stays alive even if code run
                // during its conversion removes it from the list.
                Ref item = Ref::borrow(PyList_GET_ITEM(object, i));
                auto node = child(item.get(), depth);
                if (!node) return std::nullopt;
                items.push_back(std::move(*node));
            }
            return YamlNode::sequence(std::move(items));
        }
        if (PyDict_Check(object)) {
            // PyDict_Items returns a list of pairs made at this moment, so code run while
            // converting a key or value cannot change what the loop walks. Keys become full nodes,
            // collections included.
            Ref pairs = Ref::steal(PyDict_Items(object));
            if (!pairs) return std::nullopt;
            std::vector<MappingEntry> entries;
            entries.reserve(static_cast<std::size_t>(PyList_GET_SIZE(pairs.get())));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
                PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
                auto key = child(PyTuple_GET_ITEM(pair, 0), depth);
                if (!key) return std::nullopt;
                auto value = child(PyTuple_GET_ITEM(pair, 1), depth);
                if (!value) return std::nullopt;
                entries.push_back(MappingEntry{std::move(*key), std::move(*value)});
            }
            return YamlNode::mapping(std::move(entries));
        }
        if (auto stamp = timestamp_of(object)) return stamp;
        // Reports an error left pending by timestamp_of, rather than the TypeError below.
        if (PyErr_Occurred()) return std::nullopt;
        Ref shown = Ref::steal(PyObject_Repr(object));
        if (!shown) return std::nullopt;
        PyErr_Format(PyExc_TypeError, "cannot convert %U to a YAML node", shown.get());
        return std::nullopt;
    }

    // Each nesting level adds one to `depth`, so a self-referencing list hits max_assign_depth
    // instead of recursing without end.
    std::optional<YamlNode> child(PyObject* object, std::uint32_t depth) {
        return py_guarded([&] { return make(object, depth + 1); });
    }
};

}  // namespace

std::optional<YamlNode> py_to_node_guarded(PyObject* object, bool prefer_double_quotes, ResolveMode mode,
                                           bool timestamps, std::uint32_t depth) {
    NodeMaker maker{prefer_double_quotes, mode, timestamps};
    return py_guarded([&] { return maker.make(object, depth); });
}

}  // namespace corvane::ffi

// ---- test entry points -------------------------------------------------------------------

namespace corvane::ffi {

namespace {
// One positional argument and three keyword names. The argument array holds them in that order,
// and an absent keyword stays nullptr.
constexpr Signature<1, 3> py_to_node_signature = {"_py_to_node", {"obj"}, {"mode", "double_quotes", "timestamps"}};
constexpr Signature<1, 2> node_value_signature = {"_node_value", {"data"}, {"mode", "key"}};

// What a test needs of a new node: ("Null", synthetic), (style name, text), a list of
// item shapes, or a list of (key shape, value shape) pairs; every node made here is
// otherwise blank, which the shape checks as well.
Ref node_shape(const YamlNode& node) {
    // Nodes built by NodeMaker have no position, anchor, tag or modified comments, and use block
    // style. Anything else is reported as "not blank" instead of as its shape.
    bool blank = node.span.offset == 0 && node.span.line == 0 && node.end_offset == 0 && !node.anchor() &&
                 !node.tag() && !node.comments.modified && node.style == roundtrip::CollectionStyle::Block;
    if (!blank) return Ref::steal(PyUnicode_FromString("not blank"));
    switch (node.kind()) {
        case NodeKind::Null:
            return Ref::steal(Py_BuildValue("(sO)", "Null", node.synthetic ? Py_True : Py_False));
        case NodeKind::Scalar: {
            // This table is indexed by the ScalarStyle value, so it must follow that enum's order.
            static constexpr const char* styles[] = {"Plain", "SingleQuoted", "DoubleQuoted", "Literal", "Folded"};
            return Ref::steal(Py_BuildValue("(ss#)", styles[static_cast<int>(node.scalar_style())], node.text().data(),
                                            static_cast<Py_ssize_t>(node.text().size())));
        }
        case NodeKind::Sequence: {
            Ref list = Ref::steal(PyList_New(0));
            for (const YamlNode& item : node.items()) {
                Ref shape = node_shape(item);
                if (!list || !shape || PyList_Append(list.get(), shape.get()) < 0) return {};
            }
            return list;
        }
        case NodeKind::Mapping: {
            Ref list = Ref::steal(PyList_New(0));
            for (const MappingEntry& entry : node.entries()) {
                Ref key = node_shape(entry.key);
                Ref value = node_shape(entry.value);
                if (!list || !key || !value) return {};
                Ref pair = Ref::steal(PyTuple_Pack(2, key.get(), value.get()));
                if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
            }
            return list;
        }
        default:
            return Ref::steal(PyUnicode_FromString("unexpected kind"));
    }
}

std::optional<ResolveMode> mode_argument(PyObject* value) {
    auto mode = u64_argument(value, "mode");
    if (!mode) return std::nullopt;
    // Values above 2 are clamped, so mode=7 is read the same as mode=2.
    return resolver::resolve_mode_from_byte(static_cast<std::uint8_t>(*mode > 2 ? 2 : *mode));
}
}  // namespace

PyObject* py_to_node_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 4> a;
    if (!parse_arguments(py_to_node_signature, args, nargs, kwnames, a)) return nullptr;
    auto mode = mode_argument(a[1]);
    if (!mode) return nullptr;
    // An absent keyword means false; only a PyObject_IsTrue result of exactly 1 counts as true.
    bool double_quotes = a[2] != nullptr && PyObject_IsTrue(a[2]) == 1;
    bool timestamps = a[3] != nullptr && PyObject_IsTrue(a[3]) == 1;
    auto node = py_to_node_guarded(a[0], double_quotes, *mode, timestamps, 0);
    if (!node) return nullptr;
    // The node itself is dropped after its shape is taken, so a test sees only the shape.
    return node_shape(*node).release();
}

PyObject* node_value_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 3> a;
    if (!parse_arguments(node_value_signature, args, nargs, kwnames, a)) return nullptr;
    auto mode = mode_argument(a[1]);
    if (!mode) return nullptr;
    Py_ssize_t size = 0;
    // A non-str argument gets the TypeError below. A str that fails to encode keeps the exception
    // from PyUnicode_AsUTF8AndSize.
    const char* utf8 = PyUnicode_Check(a[0]) ? PyUnicode_AsUTF8AndSize(a[0], &size) : nullptr;
    if (utf8 == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "data must be a str");
        return nullptr;
    }
    auto roots = roundtrip::parse_roundtrip(std::string_view(utf8, static_cast<std::size_t>(size)));
    if (!roots) {
        PyErr_SetString(PyExc_ValueError, roots.error().message.c_str());
        return nullptr;
    }
    // An input with no documents gives None.
    if (roots->empty()) Py_RETURN_NONE;
    AnchorTable table = roundtrip::build_anchor_table(*roots);
    AnchorObjects objects;
    // Timestamps are read only in the compatible mode. The anchor table covers every document,
    // while only the first is converted.
    NodeContext ctx{*mode, *mode == ResolveMode::Yaml11Compat, table, objects};
    const YamlNode* node = &roots->front();
    if (a[2] != nullptr) {
        // One entry's value alone: its aliases can only be served by the table.
        const char* key = PyUnicode_AsUTF8(a[2]);
        if (key == nullptr) return nullptr;
        node = nullptr;
        if (roots->front().kind() == NodeKind::Mapping) {
            for (const MappingEntry& entry : roots->front().entries()) {
                if (entry.key.kind() == NodeKind::Scalar && entry.key.text() == key) node = &entry.value;
            }
        }
        if (node == nullptr) {
            PyErr_SetString(PyExc_KeyError, key);
            return nullptr;
        }
    }
    return node_to_py_guarded(*node, ctx).release();
}

}  // namespace corvane::ffi
