// The thin layer over the CPython C API that every entry point uses: our own
// internal-error class, C++ exceptions turned into Python ones at the boundary,
// fast-call argument parsing, notes on argument failures, and detaching.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/recursion.hpp"
#include "ffi/pyref.hpp"

namespace corvane::ffi {

// A str from UTF-8 we produced ourselves; a stray invalid byte becomes U+FFFD
// instead of failing, so building a message can never fail on its text.
Ref new_str(std::string_view utf8);
// PyUnicode_DecodeUTF8 with strict errors, but ASCII text (most scalars) is
// copied straight into a new str instead of through the decoder's own loop. A new
// reference, or nullptr with an exception set.
PyObject* str_from_utf8(std::string_view utf8) noexcept;

// A text of four to sixteen bytes as four 4-byte pieces, at offsets that depend on
// its length only through arithmetic and that between them cover every byte (some
// twice). Scalars and keys are mostly short and of mixed lengths, where a branch on
// the length per text is taken wrongly about half of the time: read this way they
// are checked, compared and copied with none. Two texts of one length are the same
// exactly when their pieces are.
struct ShortText {
    static constexpr std::size_t min_size = 4;
    static constexpr std::size_t max_size = 16;

    std::uint32_t head, after_head, tail, before_tail;

    [[gnu::always_inline]] static std::size_t step(std::size_t size) noexcept { return (size >> 3) << 2; }
    [[gnu::always_inline]] static ShortText load(const char* text, std::size_t size) noexcept {
        const std::size_t step_size = step(size);
        ShortText pieces;
        std::memcpy(&pieces.head, text, 4);
        std::memcpy(&pieces.after_head, text + step_size, 4);
        std::memcpy(&pieces.tail, text + size - 4, 4);
        std::memcpy(&pieces.before_tail, text + size - 4 - step_size, 4);
        return pieces;
    }
    [[gnu::always_inline]] void store(char* out, std::size_t size) const noexcept {
        const std::size_t step_size = step(size);
        std::memcpy(out, &head, 4);
        std::memcpy(out + step_size, &after_head, 4);
        std::memcpy(out + size - 4, &tail, 4);
        std::memcpy(out + size - 4 - step_size, &before_tail, 4);
    }
    [[gnu::always_inline]] bool ascii() const noexcept {
        return ((head | after_head | tail | before_tail) & 0x8080'8080u) == 0;
    }
};

// The characters of a str just made with PyUnicode_New(n, 127): a compact ASCII str
// keeps them right after its header, which PyUnicode_1BYTE_DATA would find again by
// testing both of the flags that say so.
[[gnu::always_inline]] inline char* fresh_ascii_data(PyObject* str) noexcept {
    return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(str) + 1);
}

// The str of ASCII text of four to sixteen bytes, the commonest case of
// str_from_utf8, into `out` (nullptr with the exception set where it could not be
// made); false, with nothing made, for other text. Inline, so that a converter's own
// loop makes most of its strs without a call.
[[gnu::always_inline]] inline bool short_ascii_str(std::string_view utf8, PyObject*& out) noexcept {
    if (utf8.size() - ShortText::min_size > ShortText::max_size - ShortText::min_size) return false;
    const ShortText pieces = ShortText::load(utf8.data(), utf8.size());
    if (!pieces.ascii()) return false;
    out = PyUnicode_New(static_cast<Py_ssize_t>(utf8.size()), 127);
    if (out != nullptr) pieces.store(fresh_ascii_data(out), utf8.size());
    return true;
}

// The class raised when an internal invariant fails or an exception class of the
// package cannot be found. Created by the extension itself, so it exists even
// when the package is broken; nullptr only when the interpreter is out of memory.
PyObject* internal_error_class() noexcept;
// Raises it with `message`; a pending exception becomes its __cause__.
void raise_internal_error(std::string_view message) noexcept;

// Call from inside a catch block: turns the C++ exception in flight into the
// matching Python exception (MemoryError or our internal error).
void raise_from_cpp_exception() noexcept;

// Runs body() and guarantees that no C++ exception leaves: every entry point from
// the interpreter goes through here. `failed` is what the slot returns on error.
template <class F, class R = decltype(std::declval<F&>()())>
R call_guarded(F&& body, R failed) noexcept {
    try {
        return body();
    } catch (...) {
        raise_from_cpp_exception();
        return failed;
    }
}

// Adds the note "while processing '<name>'" to the pending exception.
void add_argument_note(const char* name) noexcept;

// Arguments of a fast call with keywords: `Positional` positional-only required
// arguments, then keyword-only ones. Positional slots hold the borrowed object as
// given; keyword slots hold it, or nullptr when the keyword was left out or given
// as None (the two mean the same).
template <std::size_t Positional, std::size_t Keywords>
struct Signature {
    const char* function;
    std::array<const char*, Positional> positional;
    std::array<const char*, Keywords> keywords;
};

// The one argument binder of the module. `positional` names fill from the positional
// arguments; the first `n_required` of them must be given. With
// `positional_by_keyword` (methods) they may be given by name too, a None kept as
// None; otherwise they are positional-only. `keywords` are keyword-only, None
// meaning absent.
struct ArgumentNames {
    const char* function;
    const char* const* positional;
    std::size_t n_positional;
    std::size_t n_required;
    bool positional_by_keyword;
    const char* const* keywords;
    std::size_t n_keywords;
};
bool bind_arguments_impl(const ArgumentNames& names, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         PyObject** out) noexcept;

template <std::size_t P, std::size_t K>
bool parse_arguments(const Signature<P, K>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::array<PyObject*, P + K>& out) noexcept {
    const ArgumentNames names{sig.function, sig.positional.data(), P, P, false, sig.keywords.data(), K};
    return bind_arguments_impl(names, args, nargs, kwnames, out.data());
}

// Arguments of a method: each may be given by position or by name; the first
// `required` must be given.
template <std::size_t N>
struct MethodSignature {
    const char* function;
    std::array<const char*, N> names;
    std::size_t required;
};

template <std::size_t N>
bool parse_method_arguments(const MethodSignature<N>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            std::array<PyObject*, N>& out) noexcept {
    const ArgumentNames names{sig.function, sig.names.data(), N, sig.required, true, nullptr, 0};
    return bind_arguments_impl(names, args, nargs, kwnames, out.data());
}

// An unsigned 64-bit argument through the index protocol: TypeError for what is not
// an integer, OverflowError for a negative or too large one; the failure carries
// the argument's note. nullptr (absent) gives 0.
std::optional<std::uint64_t> u64_argument(PyObject* value, const char* name) noexcept;

// A file-system path argument through os.fspath; a str is encoded with the
// file-system encoding. nullptr (absent) gives an empty optional inside.
std::optional<std::optional<std::string>> path_argument(PyObject* value, const char* name) noexcept;

// Detaches the calling thread from the interpreter for the scope. No Python object
// may be touched meanwhile; the interpreter-aware stack observer is set aside too,
// since there is no thread state to tell about new segments.
class Detached {
public:
    Detached() noexcept;
    ~Detached();
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

    // Runs `step` attached again, from inside the detached scope, on the stack the
    // scope began on (the interpreter's bounds hold only there).
    template <class F>
    decltype(auto) attached(F&& step) {
        struct Again {
            Detached& scope;
            explicit Again(Detached& s) noexcept : scope(s) { scope.attach(); }
            ~Again() { scope.detach(); }
        } again(*this);
        return std::forward<F>(step)();
    }

private:
    void detach() noexcept;
    void attach() noexcept;

    PyThreadState* saved_ = nullptr;
    StackSegmentObserver* observer_ = nullptr;
};

}  // namespace corvane::ffi
