// Direct JSON writing. Building a value tree first costs more than the writing
// itself for plain data (the tree is made, walked and released); here the common
// types go straight to the output. Containers are read as snapshots of strong
// references, taken under the container's lock where the build has one, so a
// callback run for a later item cannot move or free what is being written, as in
// the general conversion.
#include "ffi/convert/json_direct.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/limits.hpp"
#include "encode/float_text.hpp"
#include "encode/json_writer.hpp"
#include "ffi/errors.hpp"
#include "ffi/stack.hpp"

namespace corvane::ffi {

namespace {

// Checking the stack costs a little; every eighth level is often enough.
constexpr std::uint32_t guard_interval = 8;

class DirectWriter {
public:
    DirectWriter(OutBuffer& out, const ConvertOutOptions& options) noexcept : out_(out), options_(options) {}
    ~DirectWriter() {
        for (PyObject* object : held_) Py_DECREF(object);
    }
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;

    bool write(PyObject* object, std::uint32_t depth) {
        // Past the nesting limit the general conversion raises what it raises.
        if (depth > limits::max_convert_depth) return general(object, depth);
        if (object == Py_None) {
            out_.append_inline("null");
            return true;
        }
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyUnicode_Type) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
            if (utf8 == nullptr) {
                // Unpaired surrogates: the general conversion words the refusal.
                PyErr_Clear();
                return general(object, depth);
            }
            encode::write_json_string(out_, std::string_view(utf8, static_cast<std::size_t>(size)));
            return true;
        }
        if (type == &PyLong_Type) {
            int overflow = 0;
            long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
            if (overflow != 0) return general(object, depth);
            if (value == -1 && PyErr_Occurred()) return false;
            char* at = out_.tail(24);
            auto r = std::to_chars(at, at + 24, value);
            out_.commit(static_cast<std::size_t>(r.ptr - at));
            return true;
        }
        if (type == &PyFloat_Type) {
            encode::write_json_float(out_, PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (type == &PyBool_Type) {
            out_.append_inline(object == Py_True ? "true" : "false");
            return true;
        }
        if (type == &PyList_Type) return list(object, depth);
        if (type == &PyDict_Type) return dict(object, depth);
        return general(object, depth);
    }

private:
    bool child(PyObject* object, std::uint32_t depth) {
        if (depth % guard_interval == 0) return py_guarded([&] { return write(object, depth); });
        return write(object, depth);
    }

    // Anything else: the general conversion of this one object, then the JSON writer.
    bool general(PyObject* object, std::uint32_t depth) {
        ConvertOutOptions options = options_;
        options.depth = depth;
        std::vector<Ref> keep;
        options.keep = &keep;
        auto tree = py_to_value_guarded(object, options);
        if (!tree) return false;
        encode::JsonSettings compact;
        auto written = encode::write_json(out_, *tree, compact, 0);
        if (!written) {
            raise_error(ErrorClass::Encode, written.error());
            return false;
        }
        return true;
    }

    // The snapshots of the containers being written share one stack of references.
    struct Snapshot {
        DirectWriter& writer;
        std::size_t base;
        explicit Snapshot(DirectWriter& w) noexcept : writer(w), base(w.held_.size()) {}
        ~Snapshot() {
            auto& held = writer.held_;
            for (std::size_t i = base; i < held.size(); ++i) Py_DECREF(held[i]);
            held.resize(base);
        }
        std::size_t size() const noexcept { return writer.held_.size() - base; }
        PyObject* operator[](std::size_t i) const noexcept { return writer.held_[base + i]; }
    };

    void make_room(std::size_t n) { held_.reserve(std::max(held_.size() + n, 2 * held_.capacity())); }

    bool list(PyObject* list, std::uint32_t depth) {
        Snapshot items(*this);
        for (bool copied = false; !copied;) {
            std::size_t room = held_.capacity() - held_.size();
            std::size_t n = 0;
            Py_BEGIN_CRITICAL_SECTION(list);
            n = static_cast<std::size_t>(PyList_GET_SIZE(list));
            if (n <= room) {
                for (std::size_t i = 0; i < n; ++i)
                    held_.push_back(Py_NewRef(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i))));
                copied = true;
            }
            Py_END_CRITICAL_SECTION();
            if (!copied) make_room(n);
        }
        out_.push('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_.push(',');
            if (!child(items[i], depth + 1)) return false;
        }
        out_.push(']');
        return true;
    }

    bool dict(PyObject* dict, std::uint32_t depth) {
        Snapshot pairs(*this);
        bool str_keys = true;
        for (bool copied = false; !copied;) {
            std::size_t room = held_.capacity() - held_.size();
            std::size_t need = 0;
            Py_BEGIN_CRITICAL_SECTION(dict);
            need = 2 * static_cast<std::size_t>(PyDict_GET_SIZE(dict));
            if (need <= room) {
                Py_ssize_t at = 0;
                PyObject* key = nullptr;
                PyObject* value = nullptr;
                while (PyDict_Next(dict, &at, &key, &value)) {
                    str_keys = str_keys && Py_IS_TYPE(key, &PyUnicode_Type);
                    held_.push_back(Py_NewRef(key));
                    held_.push_back(Py_NewRef(value));
                }
                copied = true;
            }
            Py_END_CRITICAL_SECTION();
            if (!copied) make_room(need);
        }
        // Other keys become member names by the general rules.
        if (!str_keys) return general(dict, depth);
        const std::size_t start = out_.size();
        out_.push('{');
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (i > 0) out_.push(',');
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(pairs[i], &size);
            if (utf8 == nullptr) {
                // A key with unpaired surrogates: the general conversion words the refusal.
                PyErr_Clear();
                out_.truncate(start);
                return general(dict, depth);
            }
            encode::write_json_string(out_, std::string_view(utf8, static_cast<std::size_t>(size)));
            out_.push(':');
            if (!child(pairs[i + 1], depth + 1)) return false;
        }
        out_.push('}');
        return true;
    }

    OutBuffer& out_;
    const ConvertOutOptions& options_;
    std::vector<PyObject*> held_;  // one reference to each
};

}  // namespace

bool write_json_direct(OutBuffer& out, PyObject* object, const ConvertOutOptions& options) {
    DirectWriter writer(out, options);
    return py_guarded([&] { return writer.write(object, options.depth); });
}

}  // namespace corvane::ffi
