// Annotated and plain results of node trees. The annotated scalar classes live in
// the Python package, outside the extension: they are looked up on first need and
// kept for the process, so a text without strings never imports the package.
#include "ffi/convert/annotate.hpp"

#include <array>
#include <atomic>

#include "decode/decoder.hpp"
#include "ffi/runtime.hpp"
#include "ffi/stack.hpp"
#include "ffi/types.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/values.hpp"

namespace corvane::ffi {

using roundtrip::MappingEntry;
using roundtrip::NodeKind;
using scanner::ScalarStyle;

bool is_custom_tag(std::string_view tag) noexcept {
    return decode::is_custom_tag(tag) && !resolver::verbatim_standard_tag(tag);
}

namespace {

enum class ScalarClass : std::size_t { Str, Int, Float };
constexpr std::array<const char*, 3> scalar_class_names = {"CorvaneAnnotatedStr", "CorvaneAnnotatedInt",
                                                           "CorvaneAnnotatedFloat"};
std::array<std::atomic<PyObject*>, 3> scalar_class_cells{};

// Borrowed; a failed lookup raises and is tried again next time.
PyObject* scalar_class(ScalarClass which) {
    auto& cell = scalar_class_cells[static_cast<std::size_t>(which)];
    if (PyObject* known = cell.load(std::memory_order_acquire)) return known;
    Ref package = Ref::steal(PyImport_ImportModule("corvane"));
    if (!package) return nullptr;
    Ref cls = Ref::steal(PyObject_GetAttrString(package.get(), scalar_class_names[static_cast<std::size_t>(which)]));
    if (!cls) return nullptr;
    PyObject* expected = nullptr;
    // Two threads may both look it up; the first stored class is kept for good.
    if (cell.compare_exchange_strong(expected, cls.get(), std::memory_order_acq_rel)) return cls.release();
    return expected;
}

const char* style_name(ScalarStyle style) noexcept {
    switch (style) {
        case ScalarStyle::Plain:
            return "plain";
        case ScalarStyle::SingleQuoted:
            return "single";
        case ScalarStyle::DoubleQuoted:
            return "double";
        case ScalarStyle::Literal:
            return "literal";
        case ScalarStyle::Folded:
            return "folded";
    }
    return "plain";
}

AnnotationValues annotation_of(const YamlNode& node, const AnnotateContext& ctx) {
    AnnotationValues values;
    if (node.span.file_id < ctx.files.size()) values.file = ctx.files[node.span.file_id];
    values.line = node.span.line + 1;
    values.column = node.span.column + 1;
    values.end_line = node.end_line + 1;
    values.end_column = node.end_column + 1;
    values.offset = node.span.offset;
    values.end_offset = node.end_offset;
    if (const auto& source = node.source()) {
        values.source_tag = source->tag;
        values.source_target = source->target;
    } else if (const auto& tag = node.tag(); tag && is_custom_tag(*tag)) {
        values.source_tag = *tag;
    }
    return values;
}

Ref optional_str(const std::optional<std::string_view>& text) { return text ? new_str(*text) : Ref::borrow(Py_None); }

Ref annotated_scalar(ScalarClass which, Ref value, const YamlNode& node, const AnnotateContext& ctx) {
    PyObject* cls = scalar_class(which);
    if (cls == nullptr || !value) return {};
    AnnotationValues a = annotation_of(node, ctx);
    Ref args[11] = {
        std::move(value),
        Ref::steal(PyLong_FromUnsignedLong(a.line)),
        Ref::steal(PyLong_FromUnsignedLong(a.column)),
        optional_str(a.file),
        Ref::steal(PyLong_FromUnsignedLong(a.end_line)),
        Ref::steal(PyLong_FromUnsignedLong(a.end_column)),
        Ref::steal(PyUnicode_InternFromString(style_name(node.scalar_style()))),
        optional_str(a.source_tag),
        optional_str(a.source_target),
        Ref::steal(PyLong_FromUnsignedLongLong(a.offset)),
        Ref::steal(PyLong_FromUnsignedLongLong(a.end_offset)),
    };
    PyObject* raw[11];
    for (std::size_t i = 0; i < 11; ++i) {
        if (!args[i]) return {};
        raw[i] = args[i].get();
    }
    return Ref::steal(PyObject_Vectorcall(cls, raw, 11, nullptr));
}

// One walk for both results; `Annotated` chooses the containers and scalars.
template <bool Annotated>
class Walker {
public:
    explicit Walker(AnnotateContext& ctx) noexcept
        : ctx_(ctx), node_ctx_{ctx.mode, ctx.timestamps, ctx.table, ctx.objects} {}

    Ref guarded(const YamlNode& node) {
        return py_guarded([&] { return convert(node); });
    }

private:
    Ref convert(const YamlNode& node) {
        if (node.kind() == NodeKind::Alias) return alias(node);
        Ref result;
        switch (node.kind()) {
            case NodeKind::Sequence:
                result = sequence(node);
                break;
            case NodeKind::Mapping:
                result = mapping(node);
                break;
            case NodeKind::Scalar:
                if constexpr (Annotated) {
                    // A timestamp is a plain date; an impossible one fails.
                    NodeScalar read = read_node_scalar(node, node_ctx_);
                    result = read.timestamp ? timestamp_to_py(*read.timestamp) : scalar(node, read.value);
                } else {
                    result = node_to_py_guarded(node, node_ctx_);
                }
                break;
            default:
                result = node_to_py_guarded(node, node_ctx_);
                break;
        }
        result = apply_standard_tag(node, std::move(result), node_ctx_);
        if (!result) return {};
        if (const auto& tag = node.tag();
            tag && is_custom_tag(*tag) && decode::is_handed_tag(ctx_.mode, *tag, !node.is_collection())) {
            result = apply_tag(*tag, std::move(result), ctx_.options);
            if (!result) return {};
        }
        if (node.anchor()) ctx_.objects.remember(*node.anchor(), result);
        return result;
    }

    Ref alias(const YamlNode& node) {
        if (PyObject* made = ctx_.objects.find(node.text())) return Ref::borrow(made);
        const YamlNode* copy = ctx_.table.find_for(node);
        if (copy == nullptr) return Ref::borrow(Py_None);
        auto& cache = ctx_.objects.copy_values;
        if (auto cached = cache.find(copy); cached != cache.end()) return cached->second;
        Ref made = guarded(*copy);
        if (made) cache.emplace(copy, made);
        return made;
    }

    Ref scalar(const YamlNode& node, const resolver::ScalarValue& value) {
        switch (value.kind) {
            case resolver::ScalarKind::Str:
                return annotated_scalar(ScalarClass::Str, scalar_to_py(value), node, ctx_);
            case resolver::ScalarKind::Int:
                if (ctx_.annotate_numbers) return annotated_scalar(ScalarClass::Int, scalar_to_py(value), node, ctx_);
                break;
            case resolver::ScalarKind::Float:
                if (ctx_.annotate_numbers) return annotated_scalar(ScalarClass::Float, scalar_to_py(value), node, ctx_);
                break;
            default:
                break;
        }
        return scalar_to_py(value);
    }

    Ref sequence(const YamlNode& node) {
        Ref list;
        if constexpr (Annotated) {
            list = create_annotated_list_object(annotation_of(node, ctx_));
        } else {
            list = Ref::steal(PyList_New(0));
        }
        if (!list) return {};
        for (const YamlNode& item : node.items()) {
            Ref value = guarded(item);
            if (!value || PyList_Append(list.get(), value.get()) < 0) return {};
        }
        return list;
    }

    Ref mapping(const YamlNode& node) {
        Ref dict;
        if constexpr (Annotated) {
            dict = create_annotated_dict_object(annotation_of(node, ctx_));
        } else {
            dict = Ref::steal(PyDict_New());
        }
        if (!dict) return {};
        DictMerge map(dict.get());
        decode::MergeBuilder<DictMerge> builder(map);
        for (const MappingEntry& entry : node.entries()) {
            Ref value = guarded(entry.value);
            if (!value) return {};
            if (roundtrip::is_merge_key(entry.key)) {
                auto slot_key = [&](Ref& key) { return static_cast<bool>(key = guarded(entry.key)); };
                if (!builder.merge_entry(std::move(value), slot_key)) return {};
                continue;
            }
            // Collection keys become tuples; scalar keys convert as values do, so string
            // keys of the annotated result are annotated strings.
            Ref key = roundtrip::node_is_collection(entry.key, ctx_.table) ? node_to_py_key(entry.key, node_ctx_)
                                                                           : guarded(entry.key);
            if (!key || !builder.explicit_entry(std::move(key), std::move(value))) return {};
        }
        return dict;
    }

    AnnotateContext& ctx_;
    NodeContext node_ctx_;
};

}  // namespace

Ref annotate_guarded(const YamlNode& node, AnnotateContext& ctx) {
    Walker<true> walker(ctx);
    return walker.guarded(node);
}

Ref node_to_plain_guarded(const YamlNode& node, AnnotateContext& ctx) {
    Walker<false> walker(ctx);
    return walker.guarded(node);
}

}  // namespace corvane::ffi
