// Direct JSON writing. Building a value tree first costs more than the writing
// itself for plain data (the tree is made, walked and released); here the common
// types go straight to the output. Containers are written as they were when they
// were opened, as in the general conversion: read in place until a step may run
// Python code, as snapshots from then on (ffi/convert/snapshots.hpp).
#include "ffi/convert/json_direct.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/hot.hpp"
#include "common/limits.hpp"
#include "encode/float_text.hpp"
#include "encode/int_text.hpp"
#include "encode/json_writer.hpp"
#include "ffi/convert/snapshots.hpp"
#include "ffi/errors.hpp"
#include "ffi/stack.hpp"

namespace corvane::ffi {

namespace {

// Checking the stack costs a little; every eighth level is often enough.
constexpr std::uint32_t guard_interval = 8;

class DirectWriter {
public:
    DirectWriter(OutBuffer& out, const ConvertOutOptions& options) noexcept : out_(out), options_(options) {}
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;

    CORVANE_HOT bool write(PyObject* object, std::uint32_t depth) {
        // Past the nesting limit the general conversion raises what it raises,
        // for a scalar too.
        if (depth > limits::max_convert_depth) return general(object, depth);
        if (plain_scalar(object)) return true;
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyList_Type) return reads_.active() ? list_in_place(object, depth) : list(object, depth);
        if (type == &PyDict_Type) return reads_.active() ? dict_in_place(object, depth) : dict(object, depth);
        return general(object, depth);
    }

private:
    using Snapshot = SnapshotStack::Snapshot;
    using Open = InPlaceReads::Open;

    // The scalars plain data is made of, written where the walk meets them, with
    // no call: true when written, false (nothing written) for anything else, a
    // str with unpaired surrogates and an int past 64 bits included.
    [[gnu::always_inline]] bool plain_scalar(PyObject* object) {
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyUnicode_Type) {
            std::string_view text;
            if (!direct_str_text(object, text)) return false;
            encode::write_json_string(out_, text);
            return true;
        }
        if (type == &PyLong_Type) {
            long long value = 0;
            if (!small_int(object, value)) return false;
            encode::append_int(out_, value);
            return true;
        }
        if (type == &PyFloat_Type) {
            encode::write_json_float(out_, PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (object == Py_None) {
            out_.append_inline("null");
            return true;
        }
        if (type == &PyBool_Type) {
            out_.append_inline(object == Py_True ? "true" : "false");
            return true;
        }
        return false;
    }

    bool child(PyObject* object, std::uint32_t depth) {
        if (depth <= limits::max_convert_depth && plain_scalar(object)) return true;
        if (depth % guard_interval == 0) return py_guarded([&] { return write(object, depth); });
        return write(object, depth);
    }

    // Anything else: the general conversion of this one object, then the JSON writer.
    bool general(PyObject* object, std::uint32_t depth) {
        if (!pin()) return false;
        ConvertOutOptions options = options_;
        options.depth = depth;
        KeptRefs keep;
        options.keep = &keep;
        auto tree = py_to_value_guarded(object, options);
        if (!tree) return false;
        encode::JsonSettings compact;
        auto written = encode::write_json(out_, *tree, compact, 0);
        if (!written) {
            raise_error(ErrorClass::Encode, written.error());
            return false;
        }
        return true;
    }

    // Before the first step that may run Python code. A dict still open that has
    // a key other than a str left goes to the general conversion whole, as it
    // would have had its keys been seen first: false with no exception set, and
    // `redo_` names it, for the walk to unwind to. Nothing has run yet, so nothing
    // but text is undone.
    bool pin() {
        if (!reads_.active()) return true;
        for (Open* frame : reads_.open()) {
            if (PyDict_Check(frame->container) && !rest_has_str_keys(frame->container, frame->at)) {
                redo_ = frame;
                return false;
            }
        }
        reads_.pin();
        return true;
    }

    static bool rest_has_str_keys(PyObject* dict, Py_ssize_t at) noexcept {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict, &at, &key, &value)) {
            if (!Py_IS_TYPE(key, &PyUnicode_Type)) return false;
        }
        return true;
    }

    CORVANE_HOT bool list_in_place(PyObject* list, std::uint32_t depth) {
        Open frame(list);
        InPlaceReads::Scope scope(reads_, frame);
        out_.push('[');
        PyObject* item = nullptr;
        for (bool first = true; InPlaceReads::next_item(frame, item); first = false) {
            if (!first) out_.push(',');
            if (!child(item, depth + 1)) return false;
        }
        out_.push(']');
        return true;
    }

    // A dict the walk unwinds to (`redo_`) is written by the general conversion,
    // from the text it started at.
    CORVANE_HOT bool dict_in_place(PyObject* dict, std::uint32_t depth) {
        Open frame(dict);
        const std::size_t start = out_.size();
        {
            InPlaceReads::Scope scope(reads_, frame);
            if (dict_items_in_place(frame, depth)) return true;
        }
        if (redo_ != &frame) return false;
        redo_ = nullptr;
        out_.truncate(start);
        return general(dict, depth);
    }

    CORVANE_HOT bool dict_items_in_place(Open& frame, std::uint32_t depth) {
        out_.push('{');
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        for (bool first = true; InPlaceReads::next_pair(frame, key, value); first = false) {
            // Until pinned, nothing has run since the dict was opened: a key other
            // than a str sends it to the general conversion as if its keys had been
            // seen first. Pinned keys were all checked when pinned.
            if (!frame.pinned && !Py_IS_TYPE(key, &PyUnicode_Type)) {
                redo_ = &frame;
                return false;
            }
            if (!first) out_.push(',');
            std::string_view text;
            if (!direct_str_text(key, text)) {
                redo_ = &frame;
                return false;
            }
            encode::write_json_string(out_, text);
            out_.push(':');
            if (!child(value, depth + 1)) return false;
        }
        out_.push('}');
        return true;
    }

    bool list(PyObject* list, std::uint32_t depth) {
        Snapshot items(held_);
        held_.push_list_items(list);
        out_.push('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.push(',');
            if (!child(items[i], depth + 1)) return false;
        }
        out_.push(']');
        return true;
    }

    bool dict(PyObject* dict, std::uint32_t depth) {
        Snapshot pairs(held_);
        const bool str_keys = held_.push_dict_pairs(dict);
        // Other keys become member names by the general rules.
        if (!str_keys) return general(dict, depth);
        const std::size_t start = out_.size();
        out_.push('{');
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (i > 0) out_.push(',');
            std::string_view text;
            if (!direct_str_text(pairs[i], text)) {
                out_.truncate(start);
                return general(dict, depth);
            }
            encode::write_json_string(out_, text);
            out_.push(':');
            if (!child(pairs[i + 1], depth + 1)) return false;
        }
        out_.push('}');
        return true;
    }

    OutBuffer& out_;
    const ConvertOutOptions& options_;
    SnapshotStack held_;
    InPlaceReads reads_{held_};
    Open* redo_ = nullptr;
};

}  // namespace

bool write_json_direct(OutBuffer& out, PyObject* object, const ConvertOutOptions& options) {
    DirectWriter writer(out, options);
    return py_guarded([&] { return writer.write(object, options.depth); });
}

}  // namespace corvane::ffi
