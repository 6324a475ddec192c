// Snapshots of containers being converted: strong references to their items as
// they are at the moment, so a callback run for a later item cannot move or free
// what is being converted. All snapshots of one conversion live on one stack: a
// container pushes its items, its children push theirs above them, and each pops
// its own when done. No allocation per container.
//
// Until Python code may run, there is nothing to guard against: with the
// interpreter lock held, nothing else can change or free a container. So lists and
// dicts are read in place, without references, and only pinned (their rest put on
// the snapshot stack) just before the first step that may run Python code. Taking
// and dropping a reference to every object read was an eighth to a quarter of a
// large conversion, most of it a second touch of objects long out of the cache.
#pragma once
#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "ffi/pyref.hpp"

namespace corvane::ffi {

class SnapshotStack {
public:
    SnapshotStack() = default;
    ~SnapshotStack() {
        for (PyObject* object : held_) Py_DECREF(object);
    }
    SnapshotStack(const SnapshotStack&) = delete;
    SnapshotStack& operator=(const SnapshotStack&) = delete;

    // One container's references: pushed while it is open, released when it closes.
    class Snapshot {
    public:
        explicit Snapshot(SnapshotStack& stack) noexcept : stack_(stack), base_(stack.held_.size()) {}
        ~Snapshot() {
            auto& held = stack_.held_;
            for (std::size_t i = base_; i < held.size(); ++i) Py_DECREF(held[i]);
            held.resize(base_);
        }
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        std::size_t size() const noexcept { return stack_.held_.size() - base_; }
        PyObject* operator[](std::size_t i) const noexcept { return stack_.held_[base_ + i]; }

    private:
        SnapshotStack& stack_;
        std::size_t base_;
    };

    // The list's items. Copied under the list's lock where the build has one; the
    // room is made first so that nothing inside can fail.
    void push_list_items(PyObject* list) {
        for (bool copied = false; !copied;) {
            std::size_t room = held_.capacity() - held_.size();
            std::size_t n = 0;
            Py_BEGIN_CRITICAL_SECTION(list);
            n = static_cast<std::size_t>(PyList_GET_SIZE(list));
            if (n <= room) {
                for (std::size_t i = 0; i < n; ++i)
                    held_.push_back(Py_NewRef(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i))));
                copied = true;
            }
            Py_END_CRITICAL_SECTION();
            if (!copied) make_room(n);
        }
    }

    // The dict's pairs, key then value, read from its storage, so a subclass's
    // items() or __iter__ is not consulted. Whether every key is an exact str.
    bool push_dict_pairs(PyObject* dict) {
        bool str_keys = true;
        for (bool copied = false; !copied;) {
            std::size_t room = held_.capacity() - held_.size();
            std::size_t need = 0;
            Py_BEGIN_CRITICAL_SECTION(dict);
            need = 2 * static_cast<std::size_t>(PyDict_GET_SIZE(dict));
            if (need <= room) {
                Py_ssize_t at = 0;
                PyObject* key = nullptr;
                PyObject* value = nullptr;
                while (PyDict_Next(dict, &at, &key, &value)) {
                    str_keys = str_keys && Py_IS_TYPE(key, &PyUnicode_Type);
                    held_.push_back(Py_NewRef(key));
                    held_.push_back(Py_NewRef(value));
                }
                copied = true;
            }
            Py_END_CRITICAL_SECTION();
            if (!copied) make_room(need);
        }
        return str_keys;
    }

    // A new reference to `object`.
    void push_ref(PyObject* object) {
        ensure_room(1);
        held_.push_back(Py_NewRef(object));
    }

    // What is left of a container read in place so far: the list's items from
    // `from` on, or the dict's pairs after `at`, PyDict_Next's position. Only for a
    // build with the interpreter lock, which kept the container still since then.
    void push_list_rest(PyObject* list, Py_ssize_t from) {
        ensure_room(static_cast<std::size_t>(std::max<Py_ssize_t>(PyList_GET_SIZE(list) - from, 0)));
        for (Py_ssize_t i = from; i < PyList_GET_SIZE(list); ++i) held_.push_back(Py_NewRef(PyList_GET_ITEM(list, i)));
    }
    void push_dict_rest(PyObject* dict, Py_ssize_t at) {
        ensure_room(2 * static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict, &at, &key, &value)) {
            held_.push_back(Py_NewRef(key));
            held_.push_back(Py_NewRef(value));
        }
    }

    // One pair whose two references are handed over.
    void push_pair(PyObject* key, PyObject* value) {
        ensure_room(2);
        held_.push_back(key);
        held_.push_back(value);
    }

private:
    // Doubling, so that containers of growing sizes do not copy the stack each time.
    void make_room(std::size_t n) { held_.reserve(std::max(held_.size() + n, 2 * held_.capacity())); }
    void ensure_room(std::size_t n) {
        if (held_.capacity() - held_.size() < n) make_room(n);
    }

    std::vector<PyObject*> held_;
};

// The lists and dicts of one conversion read in place (see the top of this file).
// A build without the interpreter lock reads snapshots from the start, each taken
// under its container's lock.
class InPlaceReads {
public:
    // A container being read in place. Once pinned, the rest of it comes from the
    // snapshot stack: first the pair or item being converted when it was pinned,
    // kept alive there, then the items (key and value for a dict) after it.
    struct Open {
        explicit Open(PyObject* c) noexcept : container(c) {}
        PyObject* container;
        Py_ssize_t at = 0;            // where the unread rest begins: a list index, or PyDict_Next's position
        PyObject* key = nullptr;      // the dict key last read
        PyObject* current = nullptr;  // the item, or the dict value, last read
        // A dict's pair after the one last read, read ahead so that its objects
        // are asked for early; `ahead` is PyDict_Next's position past it (0 when
        // nothing was read ahead yet, -1 at the end).
        Py_ssize_t ahead = 0;
        PyObject* next_key = nullptr;
        PyObject* next_value = nullptr;
        std::optional<SnapshotStack::Snapshot> pinned;
        std::size_t next = 0;  // the next reference to read from `pinned`
        // The open containers around and inside this one: the frames themselves
        // are the list, on the walk's stack, so opening one allocates nothing.
        Open* outer = nullptr;
        Open* inner = nullptr;
    };

    // A container registered as open for as long as it is read in place.
    class Scope {
    public:
        Scope(InPlaceReads& reads, Open& frame) noexcept : reads_(reads), frame_(frame) {
            frame.outer = reads.innermost_;
            (reads.innermost_ != nullptr ? reads.innermost_->inner : reads.outermost_) = &frame;
            reads.innermost_ = &frame;
        }
        ~Scope() {
            if (reads_.innermost_ != &frame_) return;  // pinning empties the list
            reads_.innermost_ = frame_.outer;
            (frame_.outer != nullptr ? frame_.outer->inner : reads_.outermost_) = nullptr;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        InPlaceReads& reads_;
        Open& frame_;
    };

    explicit InPlaceReads(SnapshotStack& held) noexcept : held_(held) {}
    InPlaceReads(const InPlaceReads&) = delete;
    InPlaceReads& operator=(const InPlaceReads&) = delete;

    // Whether containers opened now are read in place.
    bool active() const noexcept { return active_; }
    // The outermost container read in place (the next one in is its `inner`), or nullptr.
    Open* outermost() const noexcept { return outermost_; }

    // The list's next item; false at its end.
    static bool next_item(Open& frame, PyObject*& item) noexcept {
        if (frame.pinned) {
            if (frame.next >= frame.pinned->size()) return false;
            item = (*frame.pinned)[frame.next++];
            return true;
        }
        const Py_ssize_t size = PyList_GET_SIZE(frame.container);
        if (frame.at >= size) return false;
        if (frame.at + prefetch_distance < size)
            __builtin_prefetch(PyList_GET_ITEM(frame.container, frame.at + prefetch_distance));
        item = frame.current = PyList_GET_ITEM(frame.container, frame.at++);
        return true;
    }
    // The dict's next pair; false at its end.
    static bool next_pair(Open& frame, PyObject*& key, PyObject*& value) noexcept {
        if (frame.pinned) {
            if (frame.next + 1 >= frame.pinned->size()) return false;
            key = (*frame.pinned)[frame.next];
            value = (*frame.pinned)[frame.next + 1];
            frame.next += 2;
            return true;
        }
        // Each pair is read once, one ahead of its use: the next pair's objects
        // are asked for while this one is written.
        if (frame.ahead == 0) {
            frame.ahead = frame.at;
            if (!PyDict_Next(frame.container, &frame.ahead, &frame.next_key, &frame.next_value)) frame.ahead = -1;
        }
        if (frame.ahead < 0) return false;
        key = frame.key = frame.next_key;
        value = frame.current = frame.next_value;
        frame.at = frame.ahead;
        if (PyDict_Next(frame.container, &frame.ahead, &frame.next_key, &frame.next_value)) {
            __builtin_prefetch(frame.next_key);
            __builtin_prefetch(frame.next_value);
        } else {
            frame.ahead = -1;
        }
        return true;
    }

    // Items of a large tree lie scattered over the heap: each one's header is
    // asked for this many items before it is read, so the wait for memory
    // overlaps with the writing of the items before it.
    static constexpr Py_ssize_t prefetch_distance = 2;

    // Just before a step that may run Python code. Nothing has run since the open
    // containers were opened, so what is left of each is what it held then.
    void pin() {
        if (!active_) return;
        active_ = false;
        for (Open* frame = outermost_; frame != nullptr; frame = frame->inner) {
            frame->pinned.emplace(held_);
            for (PyObject* alive : {frame->key, frame->current}) {
                if (alive == nullptr) continue;
                held_.push_ref(alive);
                ++frame->next;
            }
            if (PyDict_Check(frame->container)) {
                held_.push_dict_rest(frame->container, frame->at);
            } else {
                held_.push_list_rest(frame->container, frame->at);
            }
        }
        outermost_ = innermost_ = nullptr;
    }

private:
    SnapshotStack& held_;
#if defined(Py_GIL_DISABLED)
    bool active_ = false;
#else
    bool active_ = true;
#endif
    Open* outermost_ = nullptr;
    Open* innermost_ = nullptr;
};

}  // namespace corvane::ffi
