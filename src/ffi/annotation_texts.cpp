// The texts table, the per-load sharing of its entries (AnnotationTexts), the style
// names and the state readers, used by the annotated containers and scalars alike.
#include "ffi/annotation_texts.hpp"

#include <cstddef>

namespace corvane::ffi {

// Never destroyed: instances may outlive the interpreter's finalization, and so
// the static destructors that run after it.
TextsTable& texts_table() noexcept {
    // The function-local static is initialized once, even when two threads make the first call
    // together, so every caller shares this one table.
    static TextsTable* table = new TextsTable;
    return *table;
}

// A null tag gives False without encoding anything. A str that cannot be encoded returns nullptr
// with the exception from PyUnicode_AsUTF8AndSize left set.
PyObject* include_flag(PyObject* tag) noexcept {
    if (tag == nullptr) Py_RETURN_FALSE;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(tag, &size);
    if (utf8 == nullptr) return nullptr;
    return PyBool_FromLong(is_include_tag(std::string_view(utf8, static_cast<std::size_t>(size))));
}

// PyNumber_Index accepts any object with __index__. Negative values fail in
// PyLong_AsUnsignedLongLong, and values above limit raise OverflowError too: with limit
// 0xFFFFFFFF, 4294967296 is refused.
bool state_u64(PyObject* item, std::uint64_t limit, std::uint64_t& out) noexcept {
    Ref index = Ref::steal(PyNumber_Index(item));
    if (!index) return false;
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // All bits set is also a real value (2^64-1), so only PyErr_Occurred tells a failure from it.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    if (value > limit) {
        PyErr_SetString(PyExc_OverflowError, "int too big to convert");
        return false;
    }
    out = value;
    return true;
}
bool state_text(PyObject* item, PyObject*& out) noexcept {
    if (item == Py_None) {
        out = nullptr;
        return true;
    }
    if (!PyUnicode_Check(item)) {
        PyErr_Format(PyExc_TypeError, "expected str or None, got %T", item);
        return false;
    }
    // Copied as an exact str, so a subclass instance cannot change under us.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) return false;
    out = PyUnicode_FromStringAndSize(utf8, size);
    return out != nullptr;
}

// Items 0 to 3 get the 32-bit limit and items 4 and 5 the 64-bit one. The first failure stops the
// loop, leaving out partly written.
bool read_positions(const std::array<PyObject*, 6>& items, std::uint64_t (&out)[6]) noexcept {
    constexpr std::uint64_t u32_max = 0xFFFF'FFFFu;
    constexpr std::uint64_t u64_max = ~std::uint64_t{0};
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!state_u64(items[i], i >= 4 ? u64_max : u32_max, out[i])) return false;
    }
    return true;
}

// Absent texts leave their slot untouched, so an empty Ref stands for None. On failure, texts made
// earlier stay in the array.
bool value_texts(const AnnotationValues& values, Ref (&texts)[3]) {
    const std::optional<std::string_view>* sources[3] = {&values.file, &values.source_tag, &values.source_target};
    for (int i = 0; i < 3; ++i) {
        if (!*sources[i]) continue;
        texts[i] = new_str(**sources[i]);
        if (!texts[i]) return false;
    }
    return true;
}

namespace {
// One cell per style name, zero-filled until kept_style first needs that name.
std::array<std::atomic<PyObject*>, style_names.size()> style_cells{};
}  // namespace

std::optional<std::uint32_t> style_number(std::string_view style) noexcept {
    for (std::uint32_t i = 0; i < style_names.size(); ++i)
        if (style == style_names[i]) return i;
    return std::nullopt;
}

PyObject* kept_style(std::uint32_t number) noexcept {
    // number must be below style_names.size(), since it is not checked here. data() is passed as a
    // C string, which holds because each name is a literal.
    return kept_once(style_cells[number], [&] { return PyUnicode_InternFromString(style_names[number].data()); });
}

// Returns nullptr while the cell is still empty.
PyObject* made_style(std::uint32_t number) noexcept { return style_cells[number].load(std::memory_order_acquire); }

// For example, "double" is number 2 and gets a new reference to the kept interned str. An unknown
// style gets a fresh str on each call.
PyObject* style_text(std::string_view style) {
    if (const std::optional<std::uint32_t> number = style_number(style)) {
        PyObject* kept = kept_style(*number);
        return kept != nullptr ? Py_NewRef(kept) : nullptr;
    }
    return new_str(style).release();
}

namespace {

bool text_is(PyObject* item, const std::optional<std::string_view>& text) noexcept {
    // An absent text matches only None, and a str matches only equal UTF-8 bytes.
    if (!text) return item == Py_None;
    if (item == Py_None) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();  // never for the texts made here, from valid UTF-8
        return false;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size)) == *text;
}

}  // namespace

AnnotationTexts::~AnnotationTexts() {
    // Drops the one user this cache holds per slot. Slots still 0 are ignored by release.
    for (std::uint32_t index : indices_) texts_table().release(index);
}

std::uint32_t AnnotationTexts::index(const AnnotationValues& values, std::optional<std::string_view> style) {
    Views views;
    const std::optional<std::string_view>* texts_in_order[4] = {&values.file, &style, &values.source_tag,
                                                                &values.source_target};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& text = *texts_in_order[i];
        views.data[i] = text ? text->data() : nullptr;
        // An absent text gets size ~0, so it never equals a present empty text whose data may also
        // be null.
        views.size[i] = text ? text->size() : ~std::size_t{0};
    }
    // The fast path compares pointers and sizes only, not contents.
    if (indices_[last_] != 0 && views_[last_] == views) return indices_[last_];
    for (std::size_t i = 0; i < kept; ++i) {
        if (indices_[i] != 0 && views_[i] == views) {
            last_ = i;
            return indices_[i];
        }
    }
    // The same texts read from elsewhere still share the entry.
    for (std::uint32_t index : indices_) {
        // A content match returns the index without updating views_ or last_, so the same pointers
        // take this path again next time.
        PyObject* texts = texts_table().texts(index);
        if (texts != nullptr && text_is(PyTuple_GET_ITEM(texts, style_item), style) &&
            text_is(PyTuple_GET_ITEM(texts, file_item), values.file) &&
            text_is(PyTuple_GET_ITEM(texts, source_tag_item), values.source_tag) &&
            text_is(PyTuple_GET_ITEM(texts, source_target_item), values.source_target))
            return index;
    }
    Ref texts[3];
    if (!value_texts(values, texts)) return 0;
    // A new str is stolen and None borrowed, so both are owned alike. A missing style is stored as
    // None.
    Ref style_name = style ? Ref::steal(style_text(*style)) : Ref::borrow(Py_None);
    if (!style_name) return 0;
    auto or_none = [](const Ref& text) { return text ? text.get() : Py_None; };
    // Order follows TextItem: file, style, source tag, source target. PyTuple_Pack takes its own
    // reference to each item.
    PyObject* made = PyTuple_Pack(4, or_none(texts[0]), style_name.get(), or_none(texts[1]), or_none(texts[2]));
    if (made == nullptr) return 0;
    // add takes over made, and on failure has already dropped it and set MemoryError.
    const std::uint32_t index = texts_table().add(made);
    if (index == 0) return 0;
    // The slot's old entry loses this cache's user before the new entry's single user moves in.
    // next_ then wraps modulo kept, evicting the oldest slot.
    texts_table().release(indices_[next_]);
    indices_[next_] = index;
    views_[next_] = views;
    last_ = next_;
    next_ = (next_ + 1) % kept;
    return index;
}

bool is_include_tag(std::optional<std::string_view> tag) noexcept {
    // Matching is exact and case-sensitive against five spellings.
    if (!tag) return false;
    for (std::string_view include : {"!include", "!include_dir_list", "!include_dir_named", "!include_dir_merge_list",
                                     "!include_dir_merge_named"}) {
        if (*tag == include) return true;
    }
    return false;
}

}  // namespace corvane::ffi
