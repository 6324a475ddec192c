// Annotated and plain results of node trees.
#include "ffi/convert/annotate.hpp"

#include <array>
#include <atomic>
#include <new>
#include <vector>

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

// CorvaneAnnotatedInt is the one annotated class in the package (int has a
// variable size, so it cannot carry a data area of its own): it is looked up on
// first need and kept for the process. A failed lookup raises and is tried again
// next time.
std::atomic<PyObject*> int_class_cell{nullptr};

PyObject* annotated_int_class() {
    if (PyObject* known = int_class_cell.load(std::memory_order_acquire)) return known;
    Ref package = Ref::steal(PyImport_ImportModule("corvane"));
    if (!package) return nullptr;
    Ref cls = Ref::steal(PyObject_GetAttrString(package.get(), "CorvaneAnnotatedInt"));
    if (!cls) return nullptr;
    PyObject* expected = nullptr;
    // Two threads may both look it up; the first stored class is kept for good.
    if (int_class_cell.compare_exchange_strong(expected, cls.get(), std::memory_order_acq_rel)) return cls.release();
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

// Every argument is made in turn and checked before the next call into the
// interpreter, so a failure (a MemoryError, say) is never carried into another call.
Ref annotated_int(Ref value, const YamlNode& node, const AnnotateContext& ctx) {
    if (!value) return {};
    PyObject* cls = annotated_int_class();
    if (cls == nullptr) return {};
    AnnotationValues a = annotation_of(node, ctx);
    Ref args[11];
    args[0] = std::move(value);
    auto make = [&](std::size_t i, PyObject* made) {
        args[i] = Ref::steal(made);
        return made != nullptr;
    };
    if (!make(1, PyLong_FromUnsignedLong(a.line)) || !make(2, PyLong_FromUnsignedLong(a.column)) ||
        !make(3, optional_str(a.file).release()) || !make(4, PyLong_FromUnsignedLong(a.end_line)) ||
        !make(5, PyLong_FromUnsignedLong(a.end_column)) ||
        !make(6, PyUnicode_InternFromString(style_name(node.scalar_style()))) ||
        !make(7, optional_str(a.source_tag).release()) || !make(8, optional_str(a.source_target).release()) ||
        !make(9, PyLong_FromUnsignedLongLong(a.offset)) || !make(10, PyLong_FromUnsignedLongLong(a.end_offset)))
        return {};
    PyObject* raw[11];
    for (std::size_t i = 0; i < 11; ++i) raw[i] = args[i].get();
    return Ref::steal(PyObject_Vectorcall(cls, raw, 11, nullptr));
}

// One walk for both results; `Annotated` chooses the containers and scalars.
template <bool Annotated>
class Walker {
public:
    explicit Walker(AnnotateContext& ctx) noexcept
        : ctx_(ctx), node_ctx_{ctx.mode, ctx.timestamps, ctx.table, ctx.objects} {}
    ~Walker() {
        for (PyObject* container : untracked_) Py_DECREF(container);
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // Containers are built untracked, so that the collections set off while a
    // large result is made do not walk it again and again (the result holds no
    // cycle while it is built). They are tracked all at once when the result is
    // complete or a callback is about to see them, by the interpreter's own rule:
    // a plain dict holding nothing the collector follows stays untracked. A
    // reference is held meanwhile, so a replaced value cannot be freed untracked.
    void track_pending() noexcept {
        for (PyObject* container : untracked_) {
            if (!PyObject_GC_IsTracked(container) && needs_tracking(container)) PyObject_GC_Track(container);
            Py_DECREF(container);
        }
        untracked_.clear();
    }

    // The stack is checked on every eighth level only, as the plain conversion
    // does: eight of these frames are far smaller than the guard's red zone.
    Ref guarded(const YamlNode& node) {
        struct Level {
            std::uint32_t& depth;
            ~Level() { --depth; }
        } level{++depth_};
        if (depth_ % 8 != 1) return convert(node);
        return py_guarded([&] { return convert(node); });
    }

private:
    static bool may_be_tracked(PyObject* object) noexcept {
        return PyObject_IS_GC(object) && (!PyTuple_CheckExact(object) || PyObject_GC_IsTracked(object));
    }
    static bool needs_tracking(PyObject* container) noexcept {
        if (!PyDict_CheckExact(container)) return true;
        Py_ssize_t at = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(container, &at, &key, &value))
            if (may_be_tracked(key) || may_be_tracked(value)) return true;
        return false;
    }

    bool hold_untracked(PyObject* container) {
        try {
            untracked_.push_back(container);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return false;
        }
        Py_INCREF(container);
        if (PyObject_GC_IsTracked(container)) PyObject_GC_UnTrack(container);
        return true;
    }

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
            if (ctx_.options.tags != nullptr || ctx_.options.tag_handler != nullptr) track_pending();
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
                return create_annotated_str(scalar_to_py(value), annotation_of(node, ctx_),
                                            style_name(node.scalar_style()));
            case resolver::ScalarKind::Int:
                if (ctx_.annotate_numbers) return annotated_int(scalar_to_py(value), node, ctx_);
                break;
            case resolver::ScalarKind::Float:
                if (ctx_.annotate_numbers)
                    return create_annotated_float(value.floating, annotation_of(node, ctx_),
                                                  style_name(node.scalar_style()));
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
        if (!list || !hold_untracked(list.get())) return {};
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
        if (!dict || !hold_untracked(dict.get())) return {};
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
    std::uint32_t depth_ = 0;
    std::vector<PyObject*> untracked_;  // one reference held to each
};

}  // namespace

Ref annotate_guarded(const YamlNode& node, AnnotateContext& ctx) {
    Walker<true> walker(ctx);
    Ref result = walker.guarded(node);
    if (result) walker.track_pending();
    return result;
}

Ref node_to_plain_guarded(const YamlNode& node, AnnotateContext& ctx) {
    Walker<false> walker(ctx);
    Ref result = walker.guarded(node);
    if (result) walker.track_pending();
    return result;
}

}  // namespace corvane::ffi
