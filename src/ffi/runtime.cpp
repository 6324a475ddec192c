// The boundary helpers. Nothing here may let a C++ exception reach the
// interpreter, and nothing here may fail silently: every failure leaves a Python
// exception set for the caller to return.
#include "ffi/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/hot.hpp"
#include "common/panic.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace corvane::ffi {

Ref new_str(std::string_view utf8) {
    return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

namespace {
// Longer text, and text from 0x80, out of line: with its loop and calls inlined, the
// short cases below kept the bytes they checked on the stack across their one call,
// stored and loaded again for every str, where now they stay in registers.
[[gnu::noinline]] CORVANE_HOT PyObject* str_from_other_utf8(std::string_view utf8) noexcept {
    const auto size = static_cast<Py_ssize_t>(utf8.size());
    if (size == 0 || !utf8::is_ascii(utf8)) return PyUnicode_DecodeUTF8(utf8.data(), size, nullptr);
    PyObject* str = PyUnicode_New(size, 127);
    if (str != nullptr) std::memcpy(fresh_ascii_data(str), utf8.data(), utf8.size());
    return str;
}
}  // namespace

CORVANE_HOT PyObject* str_from_utf8(std::string_view utf8) noexcept {
    const auto size = static_cast<Py_ssize_t>(utf8.size());
    if (PyObject * str; short_ascii_str(utf8, str)) return str;
    // Seventeen to thirty-two bytes (an address, a name with spaces) as two halves of
    // sixteen that overlap: checked and copied without a loop or a call.
    static_assert(ShortText::max_size == 16, "the halves below are sixteen bytes each");
    if (utf8.size() - (ShortText::max_size + 1) <= ShortText::max_size - 1) {
        std::uint64_t words[4];
        std::memcpy(words, utf8.data(), 16);
        std::memcpy(words + 2, utf8.data() + utf8.size() - 16, 16);
        if (((words[0] | words[1] | words[2] | words[3]) & 0x8080'8080'8080'8080u) == 0) {
            PyObject* str = PyUnicode_New(size, 127);
            if (str != nullptr) {
                char* out = fresh_ascii_data(str);
                std::memcpy(out, words, 16);
                std::memcpy(out + utf8.size() - 16, words + 2, 16);
            }
            return str;
        }
    }
    return str_from_other_utf8(utf8);
}

namespace {
std::atomic<PyObject*> internal_error_cell{nullptr};

// Makes `cause` the __cause__ (and context) of the exception now pending.
void chain_pending(PyObject* cause) noexcept {
    if (cause == nullptr) return;
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) {
        Py_DECREF(cause);
        return;
    }
    PyException_SetContext(raised, Py_NewRef(cause));
    PyException_SetCause(raised, cause);
    PyErr_SetRaisedException(raised);
}
}  // namespace

PyObject* internal_error_class() noexcept {
    PyObject* cls = internal_error_cell.load(std::memory_order_acquire);
    if (cls != nullptr) return cls;
    // A RuntimeError, so callers that guard against "something went wrong inside"
    // catch it, yet a class of its own so it is never mistaken for a user error.
    // Callers may ask while an exception is pending (to tell whether it is ours);
    // creating the class runs Python code, which must not see that exception.
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* made = PyErr_NewExceptionWithDoc(
        "_corvane.InternalError",
        "An internal invariant of corvane failed. This is a bug in corvane; the interpreter keeps running.",
        PyExc_RuntimeError, nullptr);
    if (made == nullptr) {
        Py_XDECREF(pending);  // the failure to create the class is what the caller sees
        return nullptr;
    }
    PyErr_SetRaisedException(pending);
    // Two threads may race here; the first class stored is the one everybody uses.
    PyObject* expected = nullptr;
    if (!internal_error_cell.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);
        return expected;
    }
    return made;
}

void raise_internal_error(std::string_view message) noexcept {
    PyObject* cause = PyErr_GetRaisedException();
    PyObject* cls = internal_error_class();
    if (cls == nullptr) {
        Py_XDECREF(cause);
        return;  // MemoryError is pending
    }
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) {
        Py_XDECREF(cause);
        return;
    }
    PyErr_SetObject(cls, text);
    Py_DECREF(text);
    chain_pending(cause);
}

void raise_from_cpp_exception() noexcept {
    try {
        throw;
    } catch (const InternalError& e) {
        raise_internal_error(e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_error(e.what());
    } catch (...) {
        raise_internal_error("unknown C++ exception");
    }
}

void add_argument_note(const char* name) noexcept {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    // There is no C function for notes in 3.14: call the exception's own add_note.
    PyObject* note = PyUnicode_FromFormat("while processing '%s'", name);
    if (note != nullptr) {
        PyObject* result = PyObject_CallMethod(raised, "add_note", "O", note);
        Py_DECREF(note);
        Py_XDECREF(result);
    }
    // A failure to add the note must not replace the exception it was meant for.
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

CORVANE_HOT bool bind_arguments_impl(const ArgumentNames& names, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames, PyObject** out) noexcept {
    const char* function = names.function;
    const std::size_t n_positional = names.n_positional;
    const std::size_t n_keywords = names.n_keywords;
    for (std::size_t i = 0; i < n_positional + n_keywords; ++i) out[i] = nullptr;
    auto given = static_cast<std::size_t>(nargs);
    if (given > n_positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd were given", function, n_positional,
                     n_positional == 1 ? "" : "s", nargs);
        return false;
    }
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];

    Py_ssize_t n_kw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < n_kw; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = args[nargs + k];
        std::size_t slot = n_keywords;
        for (std::size_t j = 0; j < n_keywords; ++j) {
            if (PyUnicode_EqualToUTF8(name, names.keywords[j])) {
                slot = j;
                break;
            }
        }
        if (slot == n_keywords) {
            for (std::size_t j = 0; j < n_positional; ++j) {
                if (!PyUnicode_EqualToUTF8(name, names.positional[j])) continue;
                if (!names.positional_by_keyword) {
                    PyErr_Format(PyExc_TypeError,
                                 "%s() got some positional-only arguments passed as keyword arguments: '%U'", function,
                                 name);
                    return false;
                }
                if (out[j] != nullptr) {
                    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function, name);
                    return false;
                }
                // Given by name, a positional argument keeps its value, None included.
                out[j] = value;
                slot = n_keywords + 1;
                break;
            }
            if (slot == n_keywords + 1) continue;
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, name);
            return false;
        }
        // The interpreter refuses repeated keywords itself; C callers might not.
        for (Py_ssize_t earlier = 0; earlier < k; ++earlier) {
            if (PyUnicode_Compare(PyTuple_GET_ITEM(kwnames, earlier), name) == 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function, name);
                return false;
            }
        }
        out[n_positional + slot] = value == Py_None ? nullptr : value;
    }
    for (std::size_t i = 0; i < names.n_required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required positional argument: '%s'", function,
                         names.positional[i]);
            return false;
        }
    }
    return true;
}

CORVANE_HOT std::optional<std::uint64_t> u64_argument(PyObject* value, const char* name) noexcept {
    if (value == nullptr) return std::uint64_t{0};
    // The index protocol first, then the unsigned conversion: a negative number
    // must be an OverflowError (the 64-bit helper would say ValueError).
    PyObject* index = PyNumber_Index(value);
    if (index == nullptr) {
        add_argument_note(name);
        return std::nullopt;
    }
    unsigned long long word = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (word == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        add_argument_note(name);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(word);
}

namespace {
// os.fspath, but a failed allocation stays a MemoryError: the interpreter's own
// reports one met while it looks up __fspath__ as "not a path" (TypeError). The
// method is taken from the type here and called directly; what has none is left to
// the interpreter, for its message.
PyObject* fspath(PyObject* value) noexcept {
    if (PyUnicode_Check(value) || PyBytes_Check(value)) return Py_NewRef(value);
    PyObject* method = nullptr;
    if (PyObject_GetOptionalAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__fspath__", &method) < 0)
        return nullptr;
    if (method == nullptr || method == Py_None) {
        Py_XDECREF(method);
        return PyOS_FSPath(value);
    }
    PyObject* path = PyObject_CallOneArg(method, value);
    Py_DECREF(method);
    if (path == nullptr || PyUnicode_Check(path) || PyBytes_Check(path)) return path;
    Ref owner = Ref::steal(PyType_GetName(Py_TYPE(value)));
    Ref given = owner ? Ref::steal(PyType_GetName(Py_TYPE(path))) : Ref{};
    if (given)
        PyErr_Format(PyExc_TypeError, "expected %U.__fspath__() to return str or bytes, not %U", owner.get(),
                     given.get());
    Py_DECREF(path);
    return nullptr;
}
}  // namespace

CORVANE_HOT std::optional<std::optional<std::string>> path_argument(PyObject* value, const char* name) noexcept {
    if (value == nullptr) return std::optional<std::string>{};
    Ref path = Ref::steal(fspath(value));
    if (!path) {
        add_argument_note(name);
        return std::nullopt;
    }
    if (PyUnicode_Check(path.get())) {
        path = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
        if (!path) {
            add_argument_note(name);
            return std::nullopt;
        }
    }
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(path.get(), &bytes, &size) < 0) {
        add_argument_note(name);
        return std::nullopt;
    }
    try {
        return std::optional<std::string>(std::string(bytes, static_cast<std::size_t>(size)));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return std::nullopt;
    }
}

CORVANE_HOT Detached::Detached() noexcept { detach(); }

CORVANE_HOT Detached::~Detached() { attach(); }

void Detached::detach() noexcept {
    saved_ = PyEval_SaveThread();
    observer_ = set_stack_segment_observer(nullptr);
}

void Detached::attach() noexcept {
    set_stack_segment_observer(observer_);
    PyEval_RestoreThread(saved_);
}

}  // namespace corvane::ffi
