// Direct JSON writing. Building a value tree first costs more than the writing
// itself for plain data (the tree is made, walked and released); here the common
// types go straight to the output. Containers are written as they were when they
// were opened, as in the general conversion: read in place until a step may run
// Python code, as snapshots from then on (ffi/convert/snapshots.hpp).
#include "ffi/convert/json_direct.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/hot.hpp"
#include "common/limits.hpp"
#include "encode/float_text.hpp"
#include "encode/int_text.hpp"
#include "encode/json_writer.hpp"
#include "ffi/convert/dict_table.hpp"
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
        return collection(object, depth);
    }

private:
    using Snapshot = SnapshotStack::Snapshot;
    using Open = InPlaceReads::Open;

    // Room for a separator, a short member name with its colon, and any plain
    // scalar but a str that needs the long road.
    static constexpr std::size_t item_room = 2 + encode::short_json_string_room + encode::max_float_text;

    enum class Put { written, long_text, other };

    // The scalars plain data is made of, written at `d` where the walk meets
    // them, which moves past them: `written`, or `long_text` for a str the caller
    // must write by the long road (its text in `text`), or `other` (nothing
    // written) for anything else, a str with unpaired surrogates and an int past
    // 64 bits included. The walk writes an item's separator, name and value into
    // room it sets aside once, and counts them once: the buffer's fields make one
    // round trip through memory per item, not one per piece.
    [[gnu::always_inline]] static Put put_scalar(char*& d, PyObject* object, std::string_view& text) {
        // The singletons are known by address, before their header is read.
        if (object == Py_None) {
            std::memcpy(d, "null", 4);
            d += 4;
            return Put::written;
        }
        if (object == Py_True) {
            std::memcpy(d, "true", 4);
            d += 4;
            return Put::written;
        }
        if (object == Py_False) {
            std::memcpy(d, "false", 5);
            d += 5;
            return Put::written;
        }
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyUnicode_Type) {
            if (!direct_str_text(object, text)) return Put::other;
            if (char* end = encode::put_short_json_string_in_page(d, text)) {
                d = end;
                return Put::written;
            }
            return Put::long_text;
        }
        if (type == &PyLong_Type) {
            long long value = 0;
            if (!small_int(object, value)) return Put::other;
            d += encode::write_int(d, value);
            return Put::written;
        }
        if (type == &PyFloat_Type) {
            d = encode::put_json_float(d, PyFloat_AS_DOUBLE(object));
            return Put::written;
        }
        return Put::other;
    }

    // A plain scalar appended; false (nothing written) for anything else.
    bool plain_scalar(PyObject* object) {
        char* const start = out_.tail(item_room);
        char* d = start;
        std::string_view text;
        const Put put = put_scalar(d, object, text);
        out_.commit(static_cast<std::size_t>(d - start));
        if (put == Put::long_text) encode::write_json_string_escaped(out_, text);
        return put != Put::other;
    }

    // The room a container's run of plain items is written into. The write
    // position stays in a register from item to item and the buffer is told
    // what was written only when the run ends (before anything else writes to
    // it) or its room runs short: no round trip through the buffer's fields per
    // item.
    class Run {
    public:
        explicit Run(OutBuffer& out) noexcept : out_(out) {}
        // Room for one more item at `d`.
        [[gnu::always_inline]] char* room() {
            if (static_cast<std::size_t>(end_ - d_) < item_room) {
                out_.commit(static_cast<std::size_t>(d_ - start_));
                start_ = d_ = out_.tail(item_room);
                end_ = start_ + out_.room();
            }
            return d_;
        }
        void moved_to(char* d) noexcept { d_ = d; }
        // A container's brackets go into the same room as its items, so that an
        // empty or short one is counted once.
        void open(char bracket) {
            char* d = room();
            *d = bracket;
            d_ = d + 1;
        }
        void close(char bracket) {
            char* d = room();
            *d = bracket;
            d_ = d + 1;
            hand_over();
        }
        // Counts what the run wrote, before another writer appends; room()
        // then starts a new stretch after whatever that writer wrote.
        void hand_over() noexcept {
            out_.commit(static_cast<std::size_t>(d_ - start_));
            start_ = d_ = end_ = nullptr;
        }

    private:
        OutBuffer& out_;
        char* start_ = nullptr;
        char* d_ = nullptr;
        char* end_ = nullptr;
    };

    // The item after the separator (and name) the run holds up to `d`: true when
    // it was a plain scalar and is written too. Otherwise the run is handed over
    // to whatever writes the item.
    [[gnu::always_inline]] bool finish_plain(Run& run, char* d, PyObject* item, bool scalars_here) {
        Put put = Put::other;
        std::string_view text;
        if (scalars_here) put = put_scalar(d, item, text);
        run.moved_to(d);
        if (put == Put::written) return true;
        run.hand_over();
        if (put == Put::long_text) encode::write_json_string_escaped(out_, text);
        return put != Put::other;
    }

    // A list or dict, or anything else the plain scalars do not cover.
    CORVANE_HOT bool collection(PyObject* object, std::uint32_t depth) {
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyList_Type) return reads_.active() ? list_in_place(object, depth) : list(object, depth);
        if (type == &PyDict_Type) return reads_.active() ? dict_in_place(object, depth) : dict(object, depth);
        return general(object, depth);
    }

    // An item that is not a plain scalar written at its depth.
    bool nested(PyObject* object, std::uint32_t depth) {
        if (depth > limits::max_convert_depth) return general(object, depth);
        if (depth % guard_interval == 0) return py_guarded([&] { return collection(object, depth); });
        return collection(object, depth);
    }

    bool child(PyObject* object, std::uint32_t depth) {
        if (depth <= limits::max_convert_depth && plain_scalar(object)) return true;
        return nested(object, depth);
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
        for (Open* frame = reads_.outermost(); frame != nullptr; frame = frame->inner) {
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

    // The items are read straight from the list while nothing can run: plain
    // scalars are written with the read position in registers, and only before
    // any other item is the frame told where the walk stands, for a pin to find.
    // An item that pinned the frame leaves the rest to its snapshot.
    CORVANE_HOT bool list_in_place(PyObject* list, std::uint32_t depth) {
        Open frame(list);
        InPlaceReads::Scope scope(reads_, frame);
        const std::uint32_t inner = depth + 1;
        const bool scalars_here = inner <= limits::max_convert_depth;
        const Py_ssize_t size = PyList_GET_SIZE(list);
        Run run(out_);
        run.open('[');
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* item = PyList_GET_ITEM(list, i);
            if (i + InPlaceReads::prefetch_distance < size)
                __builtin_prefetch(PyList_GET_ITEM(list, i + InPlaceReads::prefetch_distance));
            char* d = run.room();
            *d = ',';
            d += i != 0 ? 1 : 0;
            if (finish_plain(run, d, item, scalars_here)) continue;
            if (!nested_in_place(frame, i + 1, nullptr, item, inner)) return false;
            if (frame.pinned) return list_rest(frame, inner);
        }
        run.close(']');
        return true;
    }

    // An item of a container read in place that may run code: first the frame is
    // told where the walk stands (the read position after the item, the dict key
    // and the item), for a pin to find.
    bool nested_in_place(Open& frame, Py_ssize_t at, PyObject* key, PyObject* item, std::uint32_t depth) {
        frame.at = at;
        frame.key = key;
        frame.current = item;
        return nested(item, depth);
    }

    // The rest of a pinned list, from its snapshot.
    bool list_rest(Open& frame, std::uint32_t inner) {
        PyObject* item = nullptr;
        while (InPlaceReads::next_item(frame, item)) {
            out_.push(',');
            if (!child(item, inner)) return false;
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

    // How the walk goes on after a dict's pair.
    enum class Pair { next, failed, pinned };

    // As for lists. Until pinned, nothing has run since the dict was opened: a
    // key other than a str sends it to the general conversion as if its keys had
    // been seen first. A table of str keys is read straight, and the objects of
    // the pair a few on are asked for while this one is written.
    CORVANE_HOT bool dict_items_in_place(Open& frame, std::uint32_t depth) {
        PyObject* const dict = frame.container;
        const std::uint32_t inner = depth + 1;
        const bool scalars_here = inner <= limits::max_convert_depth;
        Run run(out_);
        run.open('{');
        Pair step = Pair::next;
        bool first = true;
        if (const DictTable table = str_key_table(dict); table.entries != nullptr) {
            for (Py_ssize_t i = 0; i < table.count; ++i) {
                const DictTableEntry& entry = table.entries[i];
                if (entry.value == nullptr) continue;
                if (i + InPlaceReads::prefetch_distance < table.count) {
                    const DictTableEntry& later = table.entries[i + InPlaceReads::prefetch_distance];
                    __builtin_prefetch(later.key);
                    __builtin_prefetch(later.value);
                }
                step = dict_pair(frame, run, entry.key, entry.value, i + 1, first, inner, scalars_here);
                if (step != Pair::next) break;
                first = false;
            }
        } else {
            Py_ssize_t at = 0;
            PyObject* key = nullptr;
            PyObject* value = nullptr;
            while (PyDict_Next(dict, &at, &key, &value)) {
                step = dict_pair(frame, run, key, value, at, first, inner, scalars_here);
                if (step != Pair::next) break;
                first = false;
            }
        }
        if (step == Pair::failed) return false;
        if (step == Pair::pinned) return dict_rest(frame, inner);
        run.close('}');
        return true;
    }

    // One pair of a dict read in place, `at` its read position after it: `next`
    // when it is written and nothing was pinned, else `pinned` (the rest of the
    // dict is in its snapshot) or `failed`.
    [[gnu::always_inline]] Pair dict_pair(Open& frame, Run& run, PyObject* key, PyObject* value, Py_ssize_t at,
                                          bool first, std::uint32_t inner, bool scalars_here) {
        std::string_view name;
        if (!Py_IS_TYPE(key, &PyUnicode_Type) || !direct_str_text(key, name)) {
            redo_ = &frame;
            return Pair::failed;
        }
        char* d = run.room();
        *d = ',';
        d += first ? 0 : 1;
        if (char* end = encode::put_short_json_string_in_page(d, name)) {
            d = end;
        } else {
            run.moved_to(d);
            run.hand_over();
            encode::write_json_string_escaped(out_, name);
            d = run.room();
        }
        *d++ = ':';
        if (finish_plain(run, d, value, scalars_here)) return Pair::next;
        if (!nested_in_place(frame, at, key, value, inner)) return Pair::failed;
        return frame.pinned ? Pair::pinned : Pair::next;
    }

    // The rest of a pinned dict, from its snapshot; its keys were all checked to
    // be str when it was pinned.
    bool dict_rest(Open& frame, std::uint32_t inner) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (InPlaceReads::next_pair(frame, key, value)) {
            out_.push(',');
            std::string_view text;
            if (!direct_str_text(key, text)) {
                redo_ = &frame;
                return false;
            }
            encode::write_json_string(out_, text);
            out_.push(':');
            if (!child(value, inner)) return false;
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
