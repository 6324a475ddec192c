// The bodies of dumps and to_json. Plain data is written as it is read, with the
// interpreter attached since the objects are read in place; anything else becomes a
// value tree with the interpreter attached (callbacks run there), and the writer and
// the release of the tree run detached, so other threads go on meanwhile.
#include "ffi/dumps.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/limits.hpp"
#include "common/out_buffer.hpp"
#include "common/recursion.hpp"
#include "decode/value.hpp"
#include "encode/emitter.hpp"
#include "encode/json_writer.hpp"
#include "ffi/convert/encode.hpp"
#include "ffi/convert/json_direct.hpp"
#include "ffi/document.hpp"
#include "ffi/dumps_direct.hpp"
#include "ffi/errors.hpp"
#include "ffi/options.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

namespace {

ConvertOutOptions convert_options(PyObject* default_, PyObject* serializers, std::uint64_t option) noexcept {
    ConvertOutOptions o;
    o.default_ = default_;
    o.serializers = serializers;
    o.serialize_numpy = (option & opt::serialize_numpy) != 0;
    o.omit_microseconds = (option & opt::omit_microseconds) != 0;
    o.naive_utc = (option & opt::naive_utc) != 0;
    o.utc_z = (option & opt::utc_z) != 0;
    o.passthrough_datetime = (option & opt::passthrough_datetime) != 0;
    o.passthrough_dataclass = (option & opt::passthrough_dataclass) != 0;
    return o;
}

// The tree of one dumps or to_json call. Its lists, dicts and tuples are carved
// from a region of its own; when nothing in it reached the heap (no collection grown
// or built elsewhere, no owned text, no tag box), it is let go of with the region
// instead of node by node. The conversion makes every text it keeps or borrows it
// from a str: it shares none with another tree, which would escape that count.
class CallTree {
public:
    CallTree() = default;
    CallTree(const CallTree&) = delete;
    CallTree& operator=(const CallTree&) = delete;
    ~CallTree() { release(); }

    // False with the exception set.
    bool convert(PyObject* object, ConvertOutOptions& options) {
        options.region = &region_;
        const std::uint64_t before = decode::detail::NodeRegion::heap_made();
        std::optional<decode::YamlValue> made = py_to_value_guarded(object, options);
        if (decode::detail::NodeRegion::heap_made() != before) region_.mark_owns_heap();
        if (!made) return false;
        // Into the empty root in place: nothing of it can be part of what comes in.
        std::destroy_at(&tree_);
        std::construct_at(&tree_, std::move(*made));
        return true;
    }
    const decode::YamlValue& tree() const noexcept { return tree_; }
    void release() noexcept { decode::release_in_region(std::span<decode::YamlValue>(&tree_, 1), region_); }

private:
    decode::detail::NodeRegion region_;  // declared first: dropped after the tree
    decode::YamlValue tree_;
};

std::optional<encode::EmitterSettings> emitter_settings(std::uint64_t option, std::uint64_t width) {
    encode::EmitterSettings s;
    s.indent = (option & opt::indent_4) != 0 ? 4 : 2;
    s.width = width;
    bool keyword = (option & opt::null_as_keyword) != 0;
    bool tilde = (option & opt::null_as_tilde) != 0;
    if (keyword && tilde) {
        PyErr_SetString(PyExc_ValueError, "OPT_NULL_AS_KEYWORD and OPT_NULL_AS_TILDE are mutually exclusive");
        return std::nullopt;
    }
    s.null_style = keyword ? encode::NullStyle::Keyword : tilde ? encode::NullStyle::Tilde : encode::NullStyle::Blank;
    s.mode = (option & opt::pyyaml_compat) != 0 ? encode::ResolveMode::Yaml11Compat
             : (option & opt::yaml_1_1) != 0    ? encode::ResolveMode::Yaml11
                                                : encode::ResolveMode::Yaml12;
    s.sort_keys = (option & opt::sort_keys) != 0;
    s.flow_style = (option & opt::flow_style) != 0;
    s.explicit_start = (option & opt::explicit_start) != 0;
    s.explicit_end = (option & opt::explicit_end) != 0;
    s.prefer_double_quotes = (option & opt::single_quotes) == 0;
    s.indentless_sequences = (option & opt::indentless_sequences) != 0;
    return s;
}

bool check_serializers(PyObject* serializers) {
    if (serializers == nullptr || PyDict_Check(serializers)) return true;
    PyErr_Format(PyExc_TypeError, "dumps() argument 'serializers' must be dict, not %T", serializers);
    add_argument_note("serializers");
    return false;
}

// The whole text of `out`, lines set aside included.
PyObject* bytes_of(const OutBuffer& out) {
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(out.size()));
    if (bytes != nullptr) out.copy_to(PyBytes_AS_STRING(bytes));
    return bytes;
}

// The first stretch of the direct roads' text, on the caller's stack.
constexpr std::size_t direct_first_room = 4096;
// From this size on (the C library's first threshold for mapping a block of its
// own) a direct road's result keeps its room past the text; see
// GrowingResult::finish. Grown in place without it, a result went back to the
// system at every call on config data (its last step asked for more than the
// heap had room for, a fresh mapping the result's release unmapped); set aside
// in blocks and copied once into a result of its size instead, a large text
// faulted in twice its size of fresh pages at every call.
constexpr Py_ssize_t kept_room_from = 128 * 1024;

// The bytes that `write(OutBuffer&)` writes, into a result of `hint` bytes made
// first (none when 0) and cut to size after; when they outgrow it they move to the
// buffer's own storage and are copied once. `write` returns false with the
// exception set.
template <class Write>
PyObject* written_into_bytes(std::size_t hint, Write&& write) {
    Ref result = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(hint)));
    if (!result) return nullptr;
    OutBuffer out;
    if (hint != 0) out.use_external(PyBytes_AS_STRING(result.get()), hint);
    if (!write(out)) return nullptr;
    if (!out.external()) return bytes_of(out);
    PyObject* object = result.release();
    if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(out.size())) < 0) return nullptr;
    return object;
}

// The result a text is written into as it grows: first a stretch on the caller's
// stack (`first`, `first_size` bytes), then a bytes object resized as it fills,
// which becomes the result with no copy at the end. Each byte of the text is
// written once, into memory the result keeps: a large result costs the pages it
// holds and no others. A second buffer set aside and copied in at the end made a
// large text touch twice its size of fresh memory at each call, and freeing the
// two together handed it back to the system, to be faulted in again at the next
// call. The room doubles as the buffer asks for it; a large object is resized by
// remapping its pages, not copying them, and room never written costs address
// space only.
struct GrowingResult {
    char* first;
    std::size_t first_size;
    Ref bytes;

    static char* regrow(void* context, std::size_t& capacity) {
        auto& self = *static_cast<GrowingResult*>(context);
        const auto size = static_cast<Py_ssize_t>(capacity);
        if (!self.bytes) {
            self.bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, size));
            if (!self.bytes) throw std::bad_alloc();
            if (self.first_size != 0) std::memcpy(PyBytes_AS_STRING(self.bytes.get()), self.first, self.first_size);
        } else {
            PyObject* object = self.bytes.release();
            // On failure the object is gone, the bytes with it.
            if (_PyBytes_Resize(&object, size) < 0) throw std::bad_alloc();
            self.bytes = Ref::steal(object);
        }
        return PyBytes_AS_STRING(self.bytes.get());
    }

    // The result: the bytes object cut to the text's size, or a new one when the
    // text never left the first stretch. A large one keeps its room past the text
    // (never written, so never faulted in where it was freshly mapped): cut, it
    // would be freed at a size below the one the next call of its size grows
    // through, and the allocator, which judges by the sizes freed what to map
    // afresh and what to keep, would map fresh pages for every such call and
    // fault them in again, at a cost on the order of the writing itself.
    PyObject* finish(const OutBuffer& out) {
        if (!bytes) return bytes_of(out);
        PyObject* object = bytes.release();
        const auto size = static_cast<Py_ssize_t>(out.size());
        if (PyBytes_GET_SIZE(object) >= kept_room_from) {
            // The same object with a shorter text: only its length and the
            // terminating zero change, as a cut in place would leave them.
            Py_SET_SIZE(object, size);
            PyBytes_AS_STRING(object)[size] = '\0';
            return object;
        }
        if (_PyBytes_Resize(&object, size) < 0) return nullptr;
        return object;
    }
};

// The text that `write(OutBuffer&)` writes, grown in its result; its first stretch
// into `first_size` bytes at `first` (none when 0). `write` returns false with
// the exception set.
template <class Write>
PyObject* grown_result(char* first, std::size_t first_size, Write&& write) {
    GrowingResult result{first, first_size, {}};
    OutBuffer out;
    out.use_external(first, first_size, GrowingResult::regrow, &result);
    if (!write(out)) return nullptr;
    return result.finish(out);
}

// The same with its first stretch on the stack: a small result costs no
// allocation but its own. Apart, so that only a call with stack to spare takes the
// room.
template <class Write>
[[gnu::noinline]] PyObject* grown_result_in_room(Write&& write) {
    char room[direct_first_room];
    return grown_result(room, sizeof room, write);
}

template <class Write>
PyObject* grown_result_on_stack_if_room(Write&& write) {
    // Only with stack to spare does the first stretch go on the stack: the red
    // zone stays whole for the guarded walk.
    if (stack_has_room(direct_first_room)) return grown_result_in_room(write);
    return grown_result(nullptr, 0, write);
}

constexpr Signature<1, 4> dumps_signature = {"dumps", {"obj"}, {"default", "option", "serializers", "width"}};
constexpr Signature<1, 2> to_json_signature = {"to_json", {"obj"}, {"default", "option"}};
constexpr Signature<1, 3> value_tree_signature = {"_value_tree", {"obj"}, {"default", "option", "serializers"}};

// Argument positions; to_json and _value_tree take a leading part of the same list.
enum DumpsArg : std::size_t {
    obj_arg,
    default_arg,
    option_arg,
    serializers_arg,
    width_arg,
};

}  // namespace

PyObject* dumps_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, width_arg + 1> a;
    if (!parse_arguments(dumps_signature, args, nargs, kwnames, a)) return nullptr;
    auto option = u64_argument(a[option_arg], "option");
    if (!option) return nullptr;
    if (!check_serializers(a[serializers_arg])) return nullptr;
    auto width = u64_argument(a[width_arg], "width");
    if (!width) return nullptr;
    PyObject* obj = a[obj_arg];
    // A round-trip document writes its own text; the options are for plain objects.
    if (downcast_document(obj)) {
        auto* document = as_document(obj);
        SharedBorrow borrow(document->borrow);
        if (!borrow.held()) {
            raise_inside_borrow_refused(true);
            return nullptr;
        }
        auto text = render_document(*document->record);
        if (!text) return nullptr;
        return PyBytes_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    }
    // A view writes its own text too: as plain values, the nodes a directive made
    // would be written as the values they read (a secret in clear).
    if (downcast_view(obj)) return PyObject_CallMethod(obj, "to_yaml", nullptr);
    auto settings = emitter_settings(*option, *width);
    if (!settings) return nullptr;
    {
        // Plain data is written as it is read, with no tree between, straight into
        // the result as it grows, as to_json's is. Anything else leaves this road
        // before any Python code has run (what it wrote dropped with its result)
        // and starts again below.
        bool other = false;
        PyObject* direct = grown_result_on_stack_if_room([&](OutBuffer& out) {
            other = !emit_document_direct(obj, *settings, out);
            return !other;
        });
        if (!other) return direct;
    }
    ConvertOutOptions convert = convert_options(a[default_arg], a[serializers_arg], *option);
    convert.refuse_nested_tags = true;
    convert.timestamps = settings->mode != encode::ResolveMode::Yaml12;
    // The tree borrows the texts of the str objects kept here; it is gone before they are.
    KeptRefs keep;
    convert.keep = &keep;
    ConvertOutOptions::Tally tally;
    convert.tally = &tally;
    CallTree tree;
    if (!tree.convert(obj, convert)) return nullptr;
    // The text goes straight into the result, sized from what the conversion
    // counted: no regrowth and no final copy unless the estimate falls short.
    return written_into_bytes(encode::yaml_size_hint(tally.nodes, tally.text_bytes), [&](OutBuffer& out) {
        Detached detached;
        encode::emit_document(tree.tree(), *settings, out);
        tree.release();  // still detached
        return true;
    });
}

PyObject* to_json_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, option_arg + 1> a;
    if (!parse_arguments(to_json_signature, args, nargs, kwnames, a)) return nullptr;
    auto option = u64_argument(a[option_arg], "option");
    if (!option) return nullptr;
    encode::JsonSettings settings;
    settings.indent = (*option & opt::indent_4) != 0 ? 4 : (*option & opt::indent_2) != 0 ? 2 : 0;
    settings.sort_keys = (*option & opt::sort_keys) != 0;
    PyObject* obj = a[obj_arg];
    Ref plain;
    // A plain dict or list is neither a document nor a view: most calls skip asking.
    const bool plain_container = PyDict_CheckExact(obj) || PyList_CheckExact(obj);
    if (!plain_container && downcast_document(obj)) {
        auto* document = as_document(obj);
        std::size_t roots = 0;
        {
            SharedBorrow borrow(document->borrow);
            if (!borrow.held()) {
                raise_inside_borrow_refused(true);
                return nullptr;
            }
            roots = document->record->roots.size();
        }
        if (roots == 0) return PyBytes_FromStringAndSize("null", 4);
    }
    if (!plain_container && (downcast_document(obj) || downcast_view(obj))) {
        plain = Ref::steal(PyObject_CallMethod(obj, "to_dict", nullptr));
        if (!plain) return nullptr;
        obj = plain.get();
    }
    ConvertOutOptions convert = convert_options(a[default_arg], nullptr, *option);
    if (settings.indent == 0 && !settings.sort_keys) {
        // Without layout options the objects are written as they are read,
        // straight into the result, which grows as the text does.
        return grown_result_on_stack_if_room([&](OutBuffer& out) { return write_json_direct(out, obj, convert); });
    }
    KeptRefs keep;
    convert.keep = &keep;
    ConvertOutOptions::Tally tally;
    convert.tally = &tally;
    CallTree tree;
    if (!tree.convert(obj, convert)) return nullptr;
    // Sorted compact text goes straight into the result, sized from what the
    // conversion counted: no regrowth and no final copy unless escapes outgrow
    // the slack. Unwritten room costs address space only, and is handed back.
    std::size_t hint = settings.indent == 0 ? encode::json_size_hint(tally.nodes, tally.text_bytes) : 0;
    return written_into_bytes(hint, [&](OutBuffer& out) {
        std::expected<void, std::string> written;
        {
            Detached detached;
            written = encode::write_json(out, tree.tree(), settings, 0);
            tree.release();
        }
        if (!written) raise_error(ErrorClass::Encode, written.error());
        return written.has_value();
    });
}

PyObject* value_tree_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, serializers_arg + 1> a;
    if (!parse_arguments(value_tree_signature, args, nargs, kwnames, a)) return nullptr;
    auto option = u64_argument(a[option_arg], "option");
    if (!option) return nullptr;
    if (!check_serializers(a[serializers_arg])) return nullptr;
    ConvertOutOptions convert = convert_options(a[default_arg], a[serializers_arg], *option);
    convert.refuse_nested_tags = true;
    convert.timestamps = (*option & (opt::pyyaml_compat | opt::yaml_1_1)) != 0;
    auto tree = py_to_value_guarded(a[obj_arg], convert);
    if (!tree) return nullptr;
    return new_str(decode::yaml_value_debug(*tree)).release();
}

}  // namespace corvane::ffi
