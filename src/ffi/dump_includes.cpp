// The bodies of dump_includes and dump_includes_map. The texts are gathered with the
// interpreter attached; the files are written detached, so other threads go on.
#include "ffi/dump_includes.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "directives/write_back.hpp"
#include "ffi/document.hpp"
#include "ffi/runtime.hpp"
#include "roundtrip/atomic_file.hpp"

namespace corvane::ffi {

namespace {

// The texts of every included file, or nothing with the failure raised.
std::optional<std::vector<directives::PathWriteBack>> include_writebacks(const roundtrip::DocumentRecord& record) {
    // The texts are gathered while the interpreter is attached, before any file is written.
    auto texts = directives::collect_include_writebacks(record);
    if (texts) return std::move(*texts);
    raise_write_back_error(texts.error());
    return std::nullopt;
}

constexpr Signature<1, 1> dump_includes_signature = {"dump_includes", {"doc"}, {"include_dir"}};

// These are indexes into the parsed argument array, in signature order. dump_includes_map reuses
// doc_arg, which is 0 there too.
enum DumpIncludesArg : std::size_t {
    doc_arg,
    include_dir_arg,
};

constexpr Signature<1, 0> dump_includes_map_signature = {"dump_includes_map", {"doc"}, {}};

}  // namespace

PyObject* dump_includes_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 2> a;
    if (!parse_arguments(dump_includes_signature, args, nargs, kwnames, a)) return nullptr;
    // The shared borrow is held until return, including through the detached write below, so the
    // record cannot be borrowed mutably meanwhile.
    DocumentArgument doc(a[doc_arg], "dump_includes");
    if (doc.get() == nullptr) return nullptr;
    auto include_dir = path_argument(a[include_dir_arg], "include_dir");
    if (!include_dir) return nullptr;
    auto texts = include_writebacks(*doc.get());
    if (!texts) return nullptr;
    std::optional<roundtrip::FilesWriteError> failed;
    {
        // No Python API may be called inside this scope. A write failure is carried out in
        // `failed` and raised only after the interpreter is attached again.
        Detached detached;
        std::optional<std::string_view> root;
        if (*include_dir) root = **include_dir;
        // A file already holding its text is not written again.
        texts = directives::drop_unedited(std::move(*texts), *doc.get());
        if (auto written = directives::write_plan(*texts, root, *doc.get()); !written)
            failed = std::move(written.error());
    }
    if (failed) return raise_files_write_error(*texts, *failed, PyExc_ValueError);
    Py_RETURN_NONE;
}

// It writes nothing and returns path to bytes for every included file. Unlike dump_includes, it
// does not drop files that already hold their text.
PyObject* dump_includes_map_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 1> a;
    if (!parse_arguments(dump_includes_map_signature, args, nargs, kwnames, a)) return nullptr;
    DocumentArgument doc(a[doc_arg], "dump_includes_map");
    if (doc.get() == nullptr) return nullptr;
    auto texts = include_writebacks(*doc.get());
    if (!texts) return nullptr;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& file : *texts) {
        Ref key = path_text(file.path);
        Ref value =
            Ref::steal(PyBytes_FromStringAndSize(file.bytes.data(), static_cast<Py_ssize_t>(file.bytes.size())));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace corvane::ffi
