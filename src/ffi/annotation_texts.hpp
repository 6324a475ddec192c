// What the annotated containers and the annotated scalars share: the process-wide
// table of texts tuples (file, style, source tag, source target) their annotations
// index, the interned style names, and the readers of the positions and texts a
// state tuple or a constructor call passes in.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "ffi/runtime.hpp"
#include "ffi/types.hpp"

namespace corvane::ffi {

// The texts tuples of annotations, by a 32-bit index, so an annotation holds four
// bytes where a pointer would take eight: an annotated load makes one annotation per
// node, most of them sharing a handful of tuples. An entry counts its users and goes
// with the last of them. Index 0 stands for no texts. Process-wide: with a GIL it
// guards the table; without one, a lock does.
class TextsTable {
public:
    // The indices stop short of the bits the compact string forms take.
    static constexpr std::uint32_t index_limit = 1u << 28;

    // A new entry for `texts` (a reference taken over) with one user, or 0 with an
    // exception set.
    std::uint32_t add(PyObject* texts) noexcept {
        std::uint32_t index = 0;
        {
            Lock lock(*this);
            if (free_ != 0) {
                index = free_;
                free_ = entries_[index].next_free;
                entries_[index] = {texts, 1, 0};
            } else if (entries_.size() < index_limit) {
                try {
                    entries_.push_back({texts, 1, 0});
                    index = static_cast<std::uint32_t>(entries_.size() - 1);
                } catch (const std::bad_alloc&) {
                }
            }
        }
        if (index == 0) {
            Py_DECREF(texts);
            PyErr_NoMemory();
        }
        return index;
    }
    void hold(std::uint32_t index) noexcept {
        if (index == 0) return;
        Lock lock(*this);
        ++entries_[index].users;
    }
    void release(std::uint32_t index) noexcept {
        if (index == 0) return;
        PyObject* gone = nullptr;
        {
            Lock lock(*this);
            Entry& entry = entries_[index];
            if (--entry.users != 0) return;
            gone = entry.texts;
            entry = {nullptr, 0, free_};
            free_ = index;
        }
        // Outside the lock: a tuple of str and None frees nothing that comes back here.
        Py_DECREF(gone);
    }
    // Borrowed; nullptr for index 0. Valid while the caller holds a user of it.
    PyObject* texts(std::uint32_t index) noexcept {
        if (index == 0) return nullptr;
        Lock lock(*this);
        return entries_[index].texts;
    }

private:
    struct Entry {
        PyObject* texts;
        std::uint32_t users;
        std::uint32_t next_free;  // for a free entry: the next free one, 0 for none
    };
#ifdef Py_GIL_DISABLED
    struct Lock {
        explicit Lock(TextsTable& table) noexcept : mutex(table.mutex_) { PyMutex_Lock(&mutex); }
        ~Lock() { PyMutex_Unlock(&mutex); }
        PyMutex& mutex;
    };
    PyMutex mutex_{};
#else
    struct Lock {
        explicit Lock(TextsTable&) noexcept {}
    };
#endif
    std::vector<Entry> entries_{Entry{nullptr, 0, 0}};
    std::uint32_t free_ = 0;  // the first free entry, 0 for none
};

TextsTable& texts_table() noexcept;

// Where the texts sit in a texts tuple.
enum TextItem : Py_ssize_t { file_item = 0, style_item = 1, source_tag_item = 2, source_target_item = 3 };

// A text of a texts tuple (borrowed; nullptr for None or without a tuple).
inline PyObject* text_in(PyObject* texts, TextItem which) noexcept {
    if (texts == nullptr) return nullptr;
    PyObject* item = PyTuple_GET_ITEM(texts, which);
    return item == Py_None ? nullptr : item;
}

inline PyObject* optional_text(PyObject* text) noexcept { return Py_NewRef(text != nullptr ? text : Py_None); }

inline bool is_exactly(PyObject* text, const char* expected) noexcept {
    return text != nullptr && PyUnicode_EqualToUTF8(text, expected);
}

// is_include as a Python bool for a source tag (str or nullptr).
PyObject* include_flag(PyObject* tag) noexcept;

// Readers of the values a state tuple or a constructor call passes in; on failure
// an exception is set and false returned. state_text makes an exact str of a str
// (nullptr for None); read_positions reads the four 32-bit positions (line, column,
// end line, end column) and the two 64-bit offsets, in that order.
bool state_u64(PyObject* item, std::uint64_t limit, std::uint64_t& out) noexcept;
bool state_text(PyObject* item, PyObject*& out) noexcept;
bool read_positions(const std::array<PyObject*, 6>& items, std::uint64_t (&out)[6]) noexcept;

// The file, source tag and source target of `values` as str, or empty where absent;
// false with an exception set when one cannot be made.
bool value_texts(const AnnotationValues& values, Ref (&texts)[3]);

// The scalar styles by number, as the compact scalars store them.
inline constexpr std::array<std::string_view, 5> style_names = {"plain", "single", "double", "literal", "folded"};
std::optional<std::uint32_t> style_number(std::string_view style) noexcept;
// The interned name of a style by number, made on first need and kept for the
// process (borrowed; nullptr with an exception set when it cannot be made).
PyObject* kept_style(std::uint32_t number) noexcept;
// The same once kept_style has made it (borrowed).
PyObject* made_style(std::uint32_t number) noexcept;
// The interned name of a known style (a new reference), or a new str for another;
// nullptr with an exception set when it cannot be made.
PyObject* style_text(std::string_view style);

}  // namespace corvane::ffi
