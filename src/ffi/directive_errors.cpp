// A directive failure becomes one exception: parse failures read like every other
// position-carrying failure, the rest name their file and include chain. Missing
// secrets and variables carry no include stack; failures without a position carry
// no line or column.
#include "ffi/directive_errors.hpp"

#include "common/text.hpp"
#include "directives/paths.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

namespace {
using directives::IncludeFailure;
using directives::IncludeFailureKind;

Ref path_str(std::string_view path) { return new_str(directives::path_text(path)); }

Ref stack_list(const directives::IncludeStack& stack) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(stack.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < stack.size(); ++i) {
        Ref file = path_str(stack[i].path);
        Ref line = Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{stack[i].line} + 1));
        if (!file || !line) return {};
        PyObject* pair = PyTuple_Pack(2, file.get(), line.get());
        if (pair == nullptr) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

Ref build(const IncludeFailure& failure) {
    bool parse = failure.kind == IncludeFailureKind::Parse || failure.kind == IncludeFailureKind::ComplexKey;
    std::string message;
    if (parse) {
        Span at = failure.position.value_or(Span{});
        message = position_text(failure.message, at.line, at.column);
        // A position inside an included file or a secrets.yaml names that file.
        if (at.file_id != 0) message += format(" in {}", directives::path_text(failure.file));
    } else {
        message = directives::include_chain_message(failure);
    }
    Ref exception = new_error(include_error_class(failure.kind), message);
    if (!exception) return {};
    // A failure to set an attribute (out of memory) is raised in the error's place.
    PyObject* target = exception.get();
    if (!set_error_attribute(target, "file", path_str(failure.file))) return {};
    if (parse || failure.position) {
        Span at = failure.position.value_or(Span{});
        if (!set_error_attribute(target, "line", Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{at.line} + 1))) ||
            !set_error_attribute(target, "column",
                                 Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{at.column} + 1))))
            return {};
    }
    if (failure.kind != IncludeFailureKind::SecretNotFound && failure.kind != IncludeFailureKind::EnvVar &&
        !set_error_attribute(target, "include_stack", stack_list(failure.include_stack)))
        return {};
    return exception;
}
}  // namespace

ErrorClass include_error_class(IncludeFailureKind kind) noexcept {
    switch (kind) {
        case IncludeFailureKind::NotFound:
            return ErrorClass::IncludeNotFound;
        case IncludeFailureKind::Circular:
            return ErrorClass::CircularInclude;
        case IncludeFailureKind::Depth:
            return ErrorClass::IncludeDepth;
        case IncludeFailureKind::Confinement:
            return ErrorClass::IncludeConfinement;
        case IncludeFailureKind::SecretNotFound:
            return ErrorClass::SecretNotFound;
        case IncludeFailureKind::EnvVar:
            return ErrorClass::EnvVar;
        case IncludeFailureKind::Parse:
            return ErrorClass::Parse;
        case IncludeFailureKind::ComplexKey:
            return ErrorClass::ComplexKey;
        case IncludeFailureKind::Include:
            break;
    }
    return ErrorClass::Include;
}

Ref include_error_object(const IncludeFailure& failure) noexcept {
    return call_guarded([&] { return build(failure); }, Ref{});
}

void include_error_to_pyerr(const IncludeFailure& failure) noexcept {
    Ref exception = include_error_object(failure);
    if (!exception) return;  // whatever stopped it is pending
    PyErr_SetRaisedException(exception.release());
}

}  // namespace corvane::ffi
