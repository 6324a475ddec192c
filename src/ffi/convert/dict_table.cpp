// The check that a dict's table is laid out as dict_table.hpp reads it.
#include "ffi/convert/dict_table.hpp"

namespace corvane::ffi {

namespace {

using dict_table_detail::KeysHead;

// Whether the head of the table looks as the layout says before anything past
// it is read: an index of one to eight bytes a slot, and no more entries than
// the table has room for.
bool head_is_sound(PyObject* dict) noexcept {
    const auto* head = reinterpret_cast<const KeysHead*>(reinterpret_cast<const PyDictObject*>(dict)->ma_keys);
    const int width_log2 = head->log2_index_bytes - head->log2_size;
    return head->log2_size >= 3 && head->log2_size < 40 && width_log2 >= 0 && width_log2 <= 3 &&
           head->entry_count >= PyDict_GET_SIZE(dict) && head->entry_count <= (Py_ssize_t{1} << head->log2_size);
}

// Whether the table holds what PyDict_Next reads, at the positions it reads it.
bool table_agrees(PyObject* dict) noexcept {
    if (!head_is_sound(dict)) return false;
    const DictTable table = dict_table_detail::read_table(dict);
    if (table.entries == nullptr) return false;
    Py_ssize_t at = 0;
    Py_ssize_t entry = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &at, &key, &value)) {
        while (entry < table.count && table.entries[entry].value == nullptr) ++entry;
        if (entry >= table.count || table.entries[entry].key != key || table.entries[entry].value != value ||
            at != entry + 1)
            return false;
        ++entry;
    }
    while (entry < table.count && table.entries[entry].value == nullptr) ++entry;
    return entry == table.count;
}

// A dict of `count` str keys, every third of them deleted again.
Ref dict_with_holes(long count) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    for (long i = 0; i < count; ++i) {
        Ref key = Ref::steal(PyUnicode_FromFormat("key %ld", i));
        if (!key || PyDict_SetItem(dict.get(), key.get(), Py_None) < 0) return {};
    }
    for (long i = 0; i < count; i += 3) {
        Ref key = Ref::steal(PyUnicode_FromFormat("key %ld", i));
        if (!key || PyDict_DelItem(dict.get(), key.get()) < 0) return {};
    }
    return dict;
}

}  // namespace

bool learn_dict_table_layout() {
    dict_table_detail::layout_known = false;
    if constexpr (!dict_table_detail::layout_expected) return true;
    // Small, one-byte and two-byte indexes; and a dict with another key, whose
    // table is of another kind and must not be taken for one of str keys.
    bool agrees = true;
    for (long count : {3L, 40L, 300L}) {
        Ref dict = dict_with_holes(count);
        if (!dict) return false;
        agrees = agrees && table_agrees(dict.get());
    }
    Ref other = Ref::steal(PyDict_New());
    if (!other || PyDict_SetItem(other.get(), Py_None, Py_None) < 0) return false;
    agrees = agrees && dict_table_detail::read_table(other.get()).entries == nullptr;
    dict_table_detail::layout_known = agrees;
    return true;
}

}  // namespace corvane::ffi
