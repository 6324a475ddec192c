// What the document, its views and its node handles share: borrow failures, the
// dump_includes argument, keys to path segments, method arguments and the errors of
// write-back.
#include <string>
#include <utility>
#include <vector>

#include "common/recursion.hpp"
#include "common/text.hpp"
#include "directives/paths.hpp"
#include "ffi/directive_errors.hpp"
#include "ffi/document.hpp"
#include "ffi/runtime.hpp"
#include "ffi/types.hpp"
#include "roundtrip/passes.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::ffi {

// The message names the borrow already held: wanting a shared borrow fails only while a mutable
// one exists.
void raise_inside_borrow_refused(bool shared_wanted) noexcept {
    raise_internal_error(shared_wanted ? "Already mutably borrowed" : "Already borrowed");
}

void raise_own_borrow_refused(bool shared_wanted) noexcept {
    PyErr_SetString(PyExc_RuntimeError, shared_wanted ? "Already mutably borrowed" : "Already borrowed");
}

// On either failure `document_` stays null, so the destructor releases nothing and get() returns
// nullptr.
DocumentArgument::DocumentArgument(PyObject* object, const char* function) noexcept {
    if (!downcast_document(object)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'doc' must be CorvaneDocument, not %T", function, object);
        add_argument_note("doc");
        return;
    }
    auto* document = as_document(object);
    if (!try_borrow_shared(document->borrow)) {
        raise_own_borrow_refused(true);
        add_argument_note("doc");
        return;
    }
    document_ = document;
    record_ = document->record;
}

DocumentArgument::~DocumentArgument() {
    if (document_ != nullptr) release_shared(document_->borrow);
}

std::optional<std::string> render_document(const DocumentRecord& record) {
    std::optional<std::string_view> source;
    // The source text is passed only when the record still holds one.
    if (record.source_text) source = *record.source_text;
    auto text = roundtrip::render_document_checked(record.roots, source, record.upgraded, record.null_style,
                                                   record.resolver_mode);
    if (!text) {
        PyErr_SetString(PyExc_ValueError, text.error().c_str());
        return std::nullopt;
    }
    return std::move(*text);
}

Ref range_tuple(const YamlNode& node) {
    return Ref::steal(Py_BuildValue(
        "(kkkk)", static_cast<unsigned long>(node.span.line) + 1, static_cast<unsigned long>(node.span.column) + 1,
        static_cast<unsigned long>(node.end_line) + 1, static_cast<unsigned long>(node.end_column) + 1));
}

std::optional<std::uint64_t> py_index(PyObject* key) {
    // PyNumber_Index accepts int and any object with __index__. A negative value, or one above
    // 2**64 - 1, raises OverflowError.
    Ref index = Ref::steal(PyNumber_Index(key));
    if (!index) return std::nullopt;
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // -1 is also the bit pattern of 2**64 - 1, so only a pending error marks failure.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<PathSegment> py_to_path_segment(PyObject* key) {
    // Any index failure is cleared before the str check. A negative int therefore ends in
    // TypeError, while True becomes index 1.
    if (auto index = py_index(key)) return PathSegment::make_index(static_cast<std::size_t>(*index));
    PyErr_Clear();
    if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (utf8 == nullptr) return std::nullopt;
        return PathSegment::make_key(std::string(utf8, static_cast<std::size_t>(size)));
    }
    PyErr_SetString(PyExc_TypeError, "mapping keys must be str or int");
    return std::nullopt;
}

void missing_child_error(const YamlNode& node, PyObject* key) {
    if (node.kind() == NodeKind::Sequence) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return;
    }
    // If str(key) itself fails, its exception is left raised instead of KeyError.
    Ref text = Ref::steal(PyObject_Str(key));
    if (!text) return;
    PyErr_SetObject(PyExc_KeyError, text.get());
}

std::optional<std::optional<std::string>> optional_str_argument(PyObject* value, const char* function,
                                                                const char* name) {
    // Three outcomes: outer nullopt means an error was raised, an empty inner value means None or
    // absent, and otherwise the text.
    if (value == nullptr || value == Py_None) return std::optional<std::string>{};
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or None, not %T", function, name, value);
        add_argument_note(name);
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) {
        add_argument_note(name);
        return std::nullopt;
    }
    return std::optional<std::string>(std::string(utf8, static_cast<std::size_t>(size)));
}

Ref path_text(std::string_view bytes) {
    // "replace" turns each invalid byte sequence into U+FFFD, so decoding cannot fail on content.
    return Ref::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

PyObject* raise_write_back_error(const directives::WriteBackError& error) {
    if (error.kind == directives::WriteBackError::Kind::Conflict) {
        include_error_to_pyerr(error.failure);
    } else {
        PyErr_SetString(PyExc_ValueError, error.message().c_str());
    }
    // It always returns nullptr, so callers can `return raise_write_back_error(...)` directly.
    return nullptr;
}

PyObject* raise_file_write_error(std::string_view path, const roundtrip::FileWriteError& error, PyObject* type) {
    Ref shown = path_text(path);
    if (!shown) return nullptr;
    PyErr_Format(type, "cannot write %U: %s", shown.get(), error.text().c_str());
    return nullptr;
}

PyObject* raise_files_write_error(std::span<const directives::PathWriteBack> files,
                                  const roundtrip::FilesWriteError& error, PyObject* type) {
    std::string more;
    auto list = [&](std::string_view what, const std::vector<std::size_t>& which) {
        if (which.empty()) return;
        more += format("; {}:", what);
        for (std::size_t i : which) more += format(" {}", directives::path_text(files[i].path));
    };
    list("put back as they were", error.restored);
    list("left holding the new text", error.left_new);
    // Example message: "cannot write a.yaml: reason; put back as they were: b.yaml c.yaml". Only
    // the failing file is decoded through path_text; the listed ones are formatted in C++.
    Ref shown = path_text(files[error.index].path);
    if (!shown) return nullptr;
    PyErr_Format(type, "cannot write %U: %s%s", shown.get(), error.error.text().c_str(), more.c_str());
    return nullptr;
}

}  // namespace corvane::ffi
