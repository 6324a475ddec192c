// A dict's pairs read straight from its table, for the roads that read a dict in
// place while nothing can run. PyDict_Next costs a call per pair and hands over
// one pair at a time, too late to ask memory for the objects a few pairs on. The
// table of a dict whose keys are all exact str and whose values it holds itself
// (what JSON and YAML loads make, and most literal dicts) is an array of key and
// value pointers in insertion order, with a null value where a pair was deleted.
// That layout is the interpreter's own: it is checked against PyDict_Next once,
// when the module loads, and any other dict goes by PyDict_Next.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ffi/pyref.hpp"

namespace corvane::ffi {

struct DictTableEntry {
    PyObject* key;
    PyObject* value;  // null: a deleted pair, skipped
};

// `count` entries from `entries` on; the index of an entry plus one is
// PyDict_Next's position after it.
struct DictTable {
    const DictTableEntry* entries = nullptr;
    Py_ssize_t count = 0;
};

namespace dict_table_detail {

// The head of the interpreter's key table: its size, kind and entry count,
// followed by the hash index and then the entries.
struct KeysHead {
    Py_ssize_t refcount;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t entry_count;
};
// The kind of a table whose keys are all exact str, held without their hashes.
inline constexpr std::uint8_t str_keys_kind = 1;

// The interpreters this layout was taken from: 3.14 with its global lock.
inline constexpr bool layout_expected =
#if defined(Py_GIL_DISABLED)
    false;
#else
    PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000;
#endif

// Set once the layout was found to be the one above.
inline bool layout_known = false;

// The table as laid out above, whether or not it was found to be.
inline DictTable read_table(PyObject* dict) noexcept {
    if constexpr (!layout_expected) return {};
    const auto* object = reinterpret_cast<const PyDictObject*>(dict);
    const auto* head = reinterpret_cast<const KeysHead*>(object->ma_keys);
    if (object->ma_values != nullptr || head->kind != str_keys_kind) return {};
    const char* index = reinterpret_cast<const char*>(head + 1);
    return {reinterpret_cast<const DictTableEntry*>(index + (std::size_t{1} << head->log2_index_bytes)),
            head->entry_count};
}

}  // namespace dict_table_detail

// The table of a dict laid out as above; no entries for any other.
inline DictTable str_key_table(PyObject* dict) noexcept {
    if (!dict_table_detail::layout_known) return {};
    return dict_table_detail::read_table(dict);
}

// Compares the layout with what PyDict_Next reads from a few dicts; the tables
// are read only when it agrees. False with the exception set when the dicts
// could not be made.
bool learn_dict_table_layout();

}  // namespace corvane::ffi
