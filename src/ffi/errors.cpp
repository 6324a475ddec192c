// Exception class cells, exception attributes, the raisers of located failures and
// logging. Class lookups are cached only on success: a package that was broken at
// first use (for example while it is still being imported) is asked again next time.
#include "ffi/errors.hpp"

#include <array>
#include <atomic>

#include "common/hot.hpp"
#include "common/text.hpp"
#include "decode/value.hpp"
#include "ffi/runtime.hpp"
#include "scanner/records.hpp"
#include "walk/error.hpp"

namespace corvane::ffi {

namespace {
constexpr const char* exceptions_module = "corvane.exceptions";

constexpr std::array<std::string_view, error_class_count> class_names = {
    "CorvaneParseError",           "CorvaneDecodeError",
    "CorvaneEncodeError",          "CorvaneEnvVarError",
    "CorvaneSchemaError",          "CorvaneIncludeError",
    "CorvaneComplexKeyError",      "CorvaneDuplicateKeyError",
    "CorvaneIncludeDepthError",    "CorvaneSecretNotFoundError",
    "CorvaneUnserializableError",  "CorvaneCircularIncludeError",
    "CorvaneIncludeNotFoundError", "CorvaneIncludeConfinementError",
};

std::array<std::atomic<PyObject*>, error_class_count> class_cells{};

// "TypeName: text" of the pending exception, for messages about it. Each step runs
// with no exception set (the interpreter requires it) and a step that fails is left
// out; the exception is pending again afterwards.
std::string describe_pending() {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return "unknown error";
    std::string out = "error";
    Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(raised)));
    const char* name = type_name ? PyUnicode_AsUTF8(type_name.get()) : nullptr;
    if (name != nullptr) out = name;
    PyErr_Clear();
    Ref text = Ref::steal(PyObject_Str(raised));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 != nullptr && *utf8 != '\0') {
        out += ": ";
        out += utf8;
    }
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
    return out;
}

PyObject* look_up(ErrorClass which) {
    Ref module = Ref::steal(PyImport_ImportModule(exceptions_module));
    Ref cls;
    if (module) {
        std::string name(error_class_name(which));
        cls = Ref::steal(PyObject_GetAttrString(module.get(), name.c_str()));
    }
    if (!cls) {
        // Out of memory is no sign of a broken package: it stays what it is.
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
        std::string message = format("failed to import exception {}.{}: {}", exceptions_module, error_class_name(which),
                                     describe_pending());
        raise_internal_error(message);  // the import failure becomes its cause
        return nullptr;
    }
    auto& cell = class_cells[static_cast<std::size_t>(which)];
    PyObject* expected = nullptr;
    if (!cell.compare_exchange_strong(expected, cls.get(), std::memory_order_acq_rel)) return expected;
    return cls.release();  // the cell keeps this reference for the life of the process
}
}  // namespace

std::string_view error_class_name(ErrorClass which) noexcept { return class_names[static_cast<std::size_t>(which)]; }

PyObject* error_class(ErrorClass which) noexcept {
    PyObject* cls = class_cells[static_cast<std::size_t>(which)].load(std::memory_order_acquire);
    if (cls != nullptr) return cls;
    return call_guarded([&] { return look_up(which); }, static_cast<PyObject*>(nullptr));
}

Ref new_error(ErrorClass which, std::string_view message) noexcept {
    PyObject* cls = error_class(which);
    if (cls == nullptr) return {};
    Ref text = call_guarded([&] { return new_str(message); }, Ref{});
    if (!text) return {};
    return Ref::steal(PyObject_CallOneArg(cls, text.get()));
}

void raise_error(ErrorClass which, std::string_view message) noexcept {
    Ref exception = new_error(which, message);
    if (!exception) return;
    PyErr_SetRaisedException(exception.release());
}

bool set_error_attribute(PyObject* exception, const char* name, Ref value) noexcept {
    return value && PyObject_SetAttrString(exception, name, value.get()) == 0;
}

bool set_error_location(PyObject* exception, std::optional<std::string_view> file, std::uint32_t line,
                        std::uint32_t column) noexcept {
    Ref file_value = file ? call_guarded([&] { return new_str(*file); }, Ref{}) : Ref::borrow(Py_None);
    return set_error_attribute(exception, "file", std::move(file_value)) &&
           set_error_attribute(exception, "line", Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{line} + 1))) &&
           set_error_attribute(exception, "column", Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{column} + 1)));
}

std::string position_text(std::string_view message, std::uint32_t line, std::uint32_t column) {
    return format("{} at line {}, column {}", message, std::uint64_t{line} + 1, std::uint64_t{column} + 1);
}

namespace {

// The one body of the located raisers: the attribute `file` is always set, the
// message names it only when `file_in_message` says so.
void raise_at(ErrorClass which, std::string_view message, const Span& span, std::optional<std::string_view> file,
              bool file_in_message) noexcept {
    Ref exception = call_guarded(
        [&] {
            std::string text = position_text(message, span.line, span.column);
            if (file && file_in_message) text += format(" in {}", *file);
            return new_error(which, text);
        },
        Ref{});
    if (!exception || !set_error_location(exception.get(), file, span.line, span.column)) return;
    PyErr_SetRaisedException(exception.release());
}

}  // namespace

void raise_located(ErrorClass which, std::string_view message, const Span& span,
                   std::optional<std::string_view> file) noexcept {
    raise_at(which, message, span, file, true);
}

void parse_error_to_pyerr(const decode::DecodeFailure& failure, std::optional<std::string_view> file,
                          bool file_in_message) noexcept {
    ErrorClass which = failure.kind == decode::DecodeErrorKind::DuplicateKey ? ErrorClass::DuplicateKey
                       : failure.kind == decode::DecodeErrorKind::ComplexKey ? ErrorClass::ComplexKey
                                                                             : ErrorClass::Parse;
    raise_at(which, failure.message, failure.span, file, file_in_message);
}

void compose_error_to_pyerr(const walk::WalkError& error) noexcept {
    raise_located(error.kind == walk::WalkErrorKind::ComplexKey ? ErrorClass::ComplexKey : ErrorClass::Parse,
                  error.message, error.span);
}

void duplicate_key_error_to_pyerr(std::string_view message, const Span& span,
                                  std::optional<std::string_view> file) noexcept {
    raise_located(ErrorClass::DuplicateKey, message, span, file);
}

bool log_warning(std::string_view text) noexcept {
    PyObject* pending = PyErr_GetRaisedException();
    // The module cache makes the import cheap; looking the logger up each time
    // follows whatever logging configuration the application set meanwhile.
    Ref logging = Ref::steal(PyImport_ImportModule("logging"));
    Ref logger = logging ? Ref::steal(PyObject_CallMethod(logging.get(), "getLogger", "s", "corvane")) : Ref{};
    Ref message = logger ? call_guarded([&] { return new_str(text); }, Ref{}) : Ref{};
    if (message) {
        Ref result = Ref::steal(PyObject_CallMethod(logger.get(), "warning", "O", message.get()));
    }
    PyObject* raised = PyErr_GetRaisedException();
    if (raised != nullptr && PyErr_GivenExceptionMatches(raised, PyExc_Exception) == 0) {
        // KeyboardInterrupt, SystemExit and their kin end the call; what was pending
        // before becomes their context.
        if (pending != nullptr) PyException_SetContext(raised, pending);
        PyErr_SetRaisedException(raised);
        return false;
    }
    // A broken handler or logging set-up must never fail the call that warned.
    Py_XDECREF(raised);
    PyErr_SetRaisedException(pending);
    return true;
}

CORVANE_HOT bool log_warnings(std::span<const std::string> texts) noexcept {
    for (const auto& text : texts)
        if (!log_warning(text)) return false;
    return true;
}

}  // namespace corvane::ffi
