// Python objects to value trees. Exact built-in types are recognised first, by
// pointer comparison, since they are nearly all of what real data holds; the rest
// (subclasses, tags, callbacks, dates, enums, dataclasses, numpy, UUID, Decimal,
// paths) follows in a fixed order. Containers that callbacks could change are
// copied into a private snapshot before their items are converted.
#include "ffi/convert/encode.hpp"

#include <datetime.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "ffi/convert/snapshots.hpp"
#include "ffi/errors.hpp"
#include "ffi/runtime.hpp"
#include "ffi/stack.hpp"
#include "ffi/types.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::ffi {

namespace {
// Past this size the conversion takes long enough to let other threads run.
constexpr std::size_t detached_magnitude_bytes = 4096;
}  // namespace

std::optional<std::string> int_decimal_text(PyObject* object, const std::function<void()>* before_detaching) {
    Ref number = Ref::steal(PyNumber_Long(object));
    if (!number) return std::nullopt;
    int sign = 0;
    if (PyLong_GetSign(number.get(), &sign) < 0) return std::nullopt;
    if (sign < 0) {
        number = Ref::steal(PyNumber_Negative(number.get()));
        if (!number) return std::nullopt;
    }
    const int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER;
    Py_ssize_t size = PyLong_AsNativeBytes(number.get(), nullptr, 0, flags);
    if (size < 0) return std::nullopt;
    std::vector<std::uint8_t> magnitude(static_cast<std::size_t>(size));
    if (PyLong_AsNativeBytes(number.get(), magnitude.data(), size, flags) < 0) return std::nullopt;
    while (!magnitude.empty() && magnitude.back() == 0) magnitude.pop_back();
    if (before_detaching == nullptr || magnitude.size() <= detached_magnitude_bytes)
        return resolver::big_int_decimal(magnitude, sign < 0);
    (*before_detaching)();
    Detached detached;
    return resolver::big_int_decimal(magnitude, sign < 0);
}

using decode::Text;
using decode::ValueKind;
using decode::YamlPair;
using decode::YamlValue;

// ---- kept references ---------------------------------------------------------------

void KeptRefs::grow() {
    // Blocks double from 8 KB up to 4 MB, so a large call neither copies what it
    // keeps nor asks for one block per handful of references.
    constexpr std::size_t first = 1024;
    constexpr std::size_t largest = (std::size_t{4} << 20) / sizeof(PyObject*);
    const std::size_t size = blocks_.empty() ? first : std::min(blocks_.back().size * 2, largest);
    void* block = std::malloc(size * sizeof(PyObject*));
    if (block == nullptr) throw std::bad_alloc();
    blocks_.push_back({static_cast<PyObject**>(block), size});
    at_ = blocks_.back().items;
    end_ = at_ + size;
}

KeptRefs::~KeptRefs() {
    for (const Block& block : blocks_) {
        PyObject** stop = block.items == blocks_.back().items ? at_ : block.items + block.size;
        for (PyObject** p = block.items; p != stop; ++p) Py_DECREF(*p);
        std::free(block.items);
    }
}

// ---- tag text ------------------------------------------------------------------------

namespace {

// Characters a message shows as an escape rather than as themselves: controls,
// white space other than the space, and the invisible format characters.
bool shown_escaped(char32_t c) noexcept {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c != ' ' && utf8::is_white_space(c)) return true;
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

void append_escaped(std::string& out, char32_t c, char quote) {
    switch (c) {
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\0':
            out += "\\0";
            return;
        default:
            break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out.push_back('\\');
        out.push_back(quote);
    } else if (shown_escaped(c)) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string digits;
        for (char32_t v = c; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
        out += "\\u{" + digits + "}";
    } else {
        utf8::append(out, c);
    }
}

std::string quoted_tag(std::string_view tag) {
    std::string out = "\"";
    for (std::size_t i = 0; i < tag.size();) {
        char32_t c = 0;
        int n = utf8::decode(tag, i, c);
        if (n == 0) {
            c = 0xFFFD;
            n = 1;
        }
        append_escaped(out, c, '"');
        i += static_cast<std::size_t>(n);
    }
    out.push_back('"');
    return out;
}

std::string quoted_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, '\'');
    out.push_back('\'');
    return out;
}

}  // namespace

namespace {
// The characters of a tag handle's name: ASCII letters, digits, "-" and "_".
bool is_handle_char(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}
}  // namespace

std::optional<std::string> check_tag_text(std::string_view tag) {
    if (tag.empty() || tag.front() != '!') return format("invalid tag {}: a tag must start with '!'", quoted_tag(tag));
    for (std::size_t i = 0; i < tag.size();) {
        char32_t c = 0;
        int n = utf8::decode(tag, i, c);
        if (n == 0) break;  // texts come from str objects and are valid UTF-8
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || utf8::is_white_space(c)) {
            return format("invalid tag {}: a tag cannot contain whitespace or control characters (found {})",
                          quoted_tag(tag), quoted_char(c));
        }
        i += static_cast<std::size_t>(n);
    }
    if (tag.starts_with("!<")) {
        if (tag.size() < 4 || !tag.ends_with('>')) {
            return format("invalid tag {}: a verbatim tag must be '!<...>' with non-empty content", quoted_tag(tag));
        }
        // A ">" inside the brackets would end the tag early when read back.
        if (tag.substr(2, tag.size() - 3).find('>') != std::string_view::npos) {
            return format("invalid tag {}: a verbatim tag cannot contain '>' inside its brackets", quoted_tag(tag));
        }
        return std::nullopt;
    }
    for (char c : tag) {
        if (c == ',' || c == ']' || c == '}') {
            return format("invalid tag {}: a shorthand tag cannot contain a flow indicator (found {})", quoted_tag(tag),
                          quoted_char(static_cast<char32_t>(c)));
        }
    }
    // "!name!suffix" uses a named handle, which only a %TAG directive defines, and
    // the writer writes none: the output could not be read. "!!suffix" and "!suffix"
    // need no directive.
    std::size_t word = 1;
    while (word < tag.size() && is_handle_char(tag[word])) ++word;
    if (word > 1 && word < tag.size() && tag[word] == '!') {
        return format(
            "invalid tag {}: the named tag handle {} needs a %TAG directive, which dumps does not write; "
            "use a verbatim tag '!<...>' or a local tag '!...'",
            quoted_tag(tag), quoted_tag(tag.substr(0, word + 1)));
    }
    return std::nullopt;
}

// ---- conversion --------------------------------------------------------------------------

namespace {

constexpr const char* too_deep = "object is too deeply nested to serialize (possible self-reference)";
constexpr const char* utc_out_of_range =
    "cannot serialize the date-time {} as a timestamp: its UTC offset has seconds, which a timestamp cannot "
    "hold, and the same instant in UTC falls outside the years 1 to 9999";

// numpy.ndarray and numpy.generic, looked up once per process; a failed import
// marks numpy unavailable for good rather than paying for the import every call.
struct NumpyTypes {
    PyObject* ndarray = nullptr;  // strong references, kept for the life of the process
    PyObject* generic = nullptr;
};
NumpyTypes numpy_unavailable;
std::atomic<NumpyTypes*> numpy_cell{nullptr};

const NumpyTypes* numpy() noexcept {
    NumpyTypes* types = numpy_cell.load(std::memory_order_acquire);
    if (types == nullptr) {
        // The import may let other threads run, and they may get here too: each
        // builds its own answer and the first one stored is the one kept.
        Ref module = Ref::steal(PyImport_ImportModule("numpy"));
        Ref ndarray = module ? Ref::steal(PyObject_GetAttrString(module.get(), "ndarray")) : Ref{};
        Ref generic = ndarray ? Ref::steal(PyObject_GetAttrString(module.get(), "generic")) : Ref{};
        NumpyTypes* made = &numpy_unavailable;
        if (generic) {
            made = new (std::nothrow) NumpyTypes{ndarray.get(), generic.get()};
            if (made == nullptr) made = &numpy_unavailable;
        } else {
            PyErr_Clear();
        }
        NumpyTypes* expected = nullptr;
        if (numpy_cell.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
            if (made != &numpy_unavailable) {
                ndarray.release();
                generic.release();
            }
            types = made;
        } else {
            if (made != &numpy_unavailable) delete made;
            types = expected;
        }
    }
    return types == &numpy_unavailable ? nullptr : types;
}

// The datetime module's interface, looked up once per process; its types and
// objects are kept alive by the module, which is never unloaded.
std::atomic<PyDateTime_CAPI*> datetime_cell{nullptr};

PyDateTime_CAPI* datetime_api() noexcept {
    PyDateTime_CAPI* api = datetime_cell.load(std::memory_order_acquire);
    if (api == nullptr) {
        api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
        if (api != nullptr) datetime_cell.store(api, std::memory_order_release);
    }
    return api;
}

// Whether `object` is a datetime.date (a datetime.datetime included); -1 with an
// exception set when the datetime module cannot be loaded.
int is_date(PyObject* object) noexcept {
    PyDateTime_CAPI* api = datetime_api();
    if (api == nullptr) return -1;
    return PyObject_TypeCheck(object, api->DateType) ? 1 : 0;
}

// A str's module attribute, which must be a str; nullopt with an exception set.
std::optional<std::string> type_module(PyTypeObject* type) {
    Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) return std::nullopt;
    if (!PyUnicode_Check(module.get())) {
        PyErr_Format(PyExc_TypeError, "type __module__ must be str, not %T", module.get());
        return std::nullopt;
    }
    const char* utf8 = PyUnicode_AsUTF8(module.get());
    if (utf8 == nullptr) return std::nullopt;
    return std::string(utf8);
}

// Where a zone suffix begins in an isoformat() text: "Z", "+HH:MM", and offsets
// with seconds ("+HH:MM:SS", "+HH:MM:SS.ffffff"), which zones with historical
// local-mean-time offsets produce. npos when there is none.
std::size_t zone_suffix_start(std::string_view s) noexcept {
    auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
    auto hh_mm_at = [&](std::size_t at) {  // "±HH:MM" starting at `at`
        return (s[at] == '+' || s[at] == '-') && digit(at + 1) && digit(at + 2) && s[at + 3] == ':' && digit(at + 4) &&
               digit(at + 5);
    };
    if (!s.empty() && s.back() == 'Z') return s.size() - 1;
    if (s.size() >= 16) {
        std::size_t at = s.size() - 16;
        bool micro = s[at + 9] == '.';
        for (std::size_t i = at + 10; i < s.size(); ++i) micro = micro && digit(i);
        if (micro && hh_mm_at(at) && s[at + 6] == ':' && digit(at + 7) && digit(at + 8)) return at;
    }
    if (s.size() >= 9) {
        std::size_t at = s.size() - 9;
        if (hh_mm_at(at) && s[at + 6] == ':' && digit(at + 7) && digit(at + 8)) return at;
    }
    if (s.size() >= 6 && hh_mm_at(s.size() - 6)) return s.size() - 6;
    return std::string_view::npos;
}

std::string rewrite_isoformat(std::string_view text, const ConvertOutOptions& o) {
    std::size_t cut = zone_suffix_start(text);
    std::string_view body = cut == std::string_view::npos ? text : text.substr(0, cut);
    std::string_view suffix = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
    if (o.omit_microseconds) body = body.substr(0, body.find('.'));
    // Only date-times become UTC: dates and times of day never gain a zone.
    if (suffix.empty() && o.naive_utc && body.find('T') != std::string_view::npos) suffix = "+00:00";
    if (o.utc_z && suffix == "+00:00") suffix = "Z";
    std::string out;
    out.reserve(body.size() + suffix.size());
    out.append(body);
    out.append(suffix);
    return out;
}

// An isoformat() zone suffix with seconds ("+00:19:32", "+00:19:32.5"): zones
// before standard time used the local mean time of a city. Timestamp readers take
// offsets in hours and minutes only.
bool offset_has_seconds(std::string_view text) noexcept {
    std::size_t cut = zone_suffix_start(text);
    return cut != std::string_view::npos && text.size() - cut > 6;
}

// More than six digits after the seconds' point: a timestamp would round them off.
bool finer_than_microseconds(std::string_view text) noexcept {
    std::size_t point = text.find('.');
    if (point == std::string_view::npos) return false;
    std::size_t digits = 0;
    while (point + 1 + digits < text.size() && text[point + 1 + digits] >= '0' && text[point + 1 + digits] <= '9')
        ++digits;
    return digits > 6;
}

enum class Outcome : std::uint8_t { Value, Failure, Declined };

// The values stored here are fresh and never part of the slot's own tree, so the
// general move assignment (which allows for that, at a price per node) is skipped.
void set(YamlValue& slot, YamlValue&& value) noexcept {
    std::destroy_at(&slot);
    std::construct_at(&slot, std::move(value));
}

// Checking the stack costs a little; every eighth level is often enough, since
// eight of our frames are far smaller than the guard's red zone.
constexpr std::uint32_t guard_interval = 8;

class Encoder {
public:
    explicit Encoder(const ConvertOutOptions& options) noexcept : o_(options) {}
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Children go through the recursion guard.
    bool child(PyObject* object, std::uint32_t depth, YamlValue& out) {
        if (depth % guard_interval == 0) return py_guarded([&] { return convert(object, depth, out); });
        return convert(object, depth, out);
    }

    bool convert(PyObject* object, std::uint32_t depth, YamlValue& out) {
        if (depth > limits::max_convert_depth) return fail(ErrorClass::Encode, too_deep);
        if (o_.tally != nullptr) ++o_.tally->nodes;
        if (o_.shared != nullptr && (PyList_Check(object) || PyDict_Check(object)))
            return convert_once(object, depth, out);
        return convert_value(object, depth, out);
    }

private:
    // A container met again refers to the box made the first time: converting it
    // afresh at every place would make a schema that reuses one dict at each level
    // grow with the number of paths through it, not with its size.
    bool convert_once(PyObject* object, std::uint32_t depth, YamlValue& out) {
        auto& converted = o_.shared->converted;
        if (auto found = converted.find(object); found != converted.end()) {
            set(out, found->second.box.clone());
            return true;
        }
        YamlValue fresh;
        if (!convert_value(object, depth, fresh)) return false;
        YamlValue box = YamlValue::make_shared(std::move(fresh));
        converted.emplace(object, SharedObjects::Entry{Ref::borrow(object), box.clone()});
        set(out, std::move(box));
        return true;
    }

    bool convert_value(PyObject* object, std::uint32_t depth, YamlValue& out) {
        if (object == Py_None) {
            out.set_null();
            return true;
        }
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyUnicode_Type) return string(object, out);
        if (type == &PyLong_Type) return integer(object, out);
        if (type == &PyFloat_Type) {
            out.set_float(PyFloat_AS_DOUBLE(object));
            return true;
        }
        if (type == &PyBool_Type) {
            out.set_bool(object == Py_True);
            return true;
        }
        if (type == &PyList_Type) {
            return reads_.active() ? list_in_place(object, depth, out) : list_snapshot(object, depth, out);
        }
        if (type == &PyDict_Type) {
            return reads_.active() ? dict_in_place(object, depth, out) : dict_snapshot(object, depth, out);
        }
        return convert_other(object, type, depth, out);
    }

    bool fail(ErrorClass which, std::string_view message) {
        raise_error(which, message);
        return false;
    }

    bool string(PyObject* object, YamlValue& out) {
        Py_ssize_t size = 0;
        const char* utf8 = str_utf8(object, &size);
        if (utf8 == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
            PyErr_Clear();
            return fail(ErrorClass::Encode,
                        "cannot serialize a str containing unpaired surrogates; convert it to valid Unicode (or "
                        "recover the original bytes and handle them explicitly) before dumping");
        }
        out.set_string(text_of(object, std::string_view(utf8, static_cast<std::size_t>(size))));
        return true;
    }

    // Text that `object` (immutable: str or bytes) holds.
    Text text_of(PyObject* object, std::string_view bytes) {
        if (o_.tally != nullptr) o_.tally->text_bytes += bytes.size();
        if (o_.keep == nullptr) return Text::owned(std::string(bytes));
        o_.keep->push(object);
        return Text::borrowed(bytes);
    }

    bool integer(PyObject* object, YamlValue& out) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow == 0) {
            if (value == -1 && PyErr_Occurred()) return false;
            out.set_int(value);
            return true;
        }
        // Other threads run meanwhile and may change what is read in place.
        const std::function<void()> pin = [this] { reads_.pin(); };
        auto digits = int_decimal_text(object, &pin);
        if (!digits) return false;
        set(out, YamlValue::make_big_int(Text::owned(std::move(*digits))));
        return true;
    }

    using Snapshot = SnapshotStack::Snapshot;

    // A vector of n empty values, from the caller's region when there is one.
    template <class T>
    std::vector<T> sized(std::size_t n) {
        if (o_.region == nullptr) return std::vector<T>(n);
        decode::detail::NodeRegion::Scope scope(o_.region);
        return std::vector<T>(n);
    }

    // Read in place, the list cannot change before it is pinned, and after that
    // the rest comes from the snapshot: it keeps its size.
    bool list_in_place(PyObject* list, std::uint32_t depth, YamlValue& out) {
        InPlaceReads::Open frame(list);
        InPlaceReads::Scope scope(reads_, frame);
        std::vector<YamlValue> values = sized<YamlValue>(static_cast<std::size_t>(PyList_GET_SIZE(list)));
        PyObject* item = nullptr;
        for (std::size_t i = 0; i < values.size() && InPlaceReads::next_item(frame, item); ++i) {
            if (!child(item, depth + 1, values[i])) return false;
        }
        out.set_sequence(std::move(values));
        return true;
    }

    bool dict_in_place(PyObject* dict, std::uint32_t depth, YamlValue& out) {
        InPlaceReads::Open frame(dict);
        InPlaceReads::Scope scope(reads_, frame);
        std::vector<YamlPair> pairs = sized<YamlPair>(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        for (std::size_t i = 0; i < pairs.size() && InPlaceReads::next_pair(frame, key, value); ++i) {
            if (!child(key, depth + 1, pairs[i].key)) return false;
            if (!child(value, depth + 1, pairs[i].value)) return false;
        }
        out.set_mapping(std::move(pairs));
        return true;
    }

    // The items as they are now: a callback that changes the list later cannot
    // move or free what we are converting.
    bool list_snapshot(PyObject* list, std::uint32_t depth, YamlValue& out) {
        Snapshot snapshot(held_);
        held_.push_list_items(list);
        const std::size_t n = snapshot.size();
        std::vector<YamlValue> values = sized<YamlValue>(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (!child(snapshot[i], depth + 1, values[i])) return false;
        }
        out.set_sequence(std::move(values));
        return true;
    }

    // Pairs read from the dict's storage, so a subclass's items() or __iter__ is
    // not consulted, then converted key first.
    bool dict_snapshot(PyObject* dict, std::uint32_t depth, YamlValue& out) {
        Snapshot snapshot(held_);
        held_.push_dict_pairs(dict);
        return snapshot_pairs(snapshot, depth, out);
    }

    // An OrderedDict keeps its order in a list of its own, which move_to_end
    // changes without touching the storage: the keys come from iteration, the
    // values from the storage.
    bool ordered_dict_snapshot(PyObject* dict, std::uint32_t depth, YamlValue& out) {
        Snapshot snapshot(held_);
        Ref iterator = Ref::steal(PyObject_GetIter(dict));
        if (!iterator) return false;
        while (Ref key = Ref::steal(PyIter_Next(iterator.get()))) {
            PyObject* value = nullptr;
            int found = PyDict_GetItemRef(dict, key.get(), &value);
            if (found < 0) return false;
            if (found == 0) {
                PyErr_SetObject(PyExc_KeyError, key.get());
                return false;
            }
            held_.push_pair(key.release(), value);
        }
        if (PyErr_Occurred()) return false;
        return snapshot_pairs(snapshot, depth, out);
    }

    // The (key, value) references a snapshot holds, converted key first.
    bool snapshot_pairs(const Snapshot& snapshot, std::uint32_t depth, YamlValue& out) {
        std::vector<YamlPair> pairs = sized<YamlPair>(snapshot.size() / 2);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (!child(snapshot[2 * i], depth + 1, pairs[i].key)) return false;
            if (!child(snapshot[2 * i + 1], depth + 1, pairs[i].value)) return false;
        }
        out.set_mapping(std::move(pairs));
        return true;
    }

    // Subclasses of list, tuples and sets honour their own __iter__.
    bool iterate(PyObject* object, std::uint32_t depth, YamlValue& out) {
        std::vector<YamlValue> values;
        if (PyTuple_CheckExact(object)) {
            // A tuple cannot change, and it holds its items for us.
            Py_ssize_t n = PyTuple_GET_SIZE(object);
            values = sized<YamlValue>(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (!child(PyTuple_GET_ITEM(object, i), depth + 1, values[static_cast<std::size_t>(i)])) return false;
            }
        } else {
            Ref iterator = Ref::steal(PyObject_GetIter(object));
            if (!iterator) return false;
            while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
                values.emplace_back();
                if (!child(item.get(), depth + 1, values.back())) return false;
            }
            if (PyErr_Occurred()) return false;
        }
        out.set_sequence(std::move(values));
        return true;
    }

    bool tagged(std::string tag, PyObject* value, std::uint32_t depth, YamlValue& out) {
        if (auto message = check_tag_text(tag)) return fail(ErrorClass::Encode, *message);
        YamlValue inner;
        if (!child(value, depth + 1, inner)) return false;
        if (o_.refuse_nested_tags && inner.is(ValueKind::Tagged)) {
            return fail(ErrorClass::Encode, format("cannot serialize the tag {} on a value that is already tagged {}: "
                                                   "a YAML node has one tag",
                                                   tag, inner.tag().view()));
        }
        set(out, YamlValue::make_tagged(Text::owned(std::move(tag)), std::move(inner)));
        return true;
    }

    bool tag_object(PyObject* object, std::uint32_t depth, YamlValue& out) {
        Ref value = Ref::borrow(tag_value(object));
        return tagged(std::string(tag_text(object)), value.get(), depth, out);
    }

    bool serializer_result(PyObject* result, std::uint32_t depth, YamlValue& out) {
        if (is_tag_object(result)) return tag_object(result, depth, out);
        if (PyTuple_Check(result) && PyTuple_GET_SIZE(result) == 2) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(result, 0), &size);
            if (utf8 == nullptr) return false;
            return tagged(std::string(utf8, static_cast<std::size_t>(size)), PyTuple_GET_ITEM(result, 1), depth, out);
        }
        return fail(ErrorClass::Encode, "a tags callback must return a CorvaneTag or a (tag, value) tuple");
    }

    bool convert_other(PyObject* object, PyTypeObject* type, std::uint32_t depth, YamlValue& out) {
        // Everything from here on may run Python code: a subclass's methods, the
        // caller's callbacks.
        reads_.pin();
        if (PyLong_Check(object)) return integer(object, out);
        if (PyFloat_Check(object)) {
            double value = PyFloat_AsDouble(object);
            if (value == -1.0 && PyErr_Occurred()) return false;
            out.set_float(value);
            return true;
        }
        if (PyUnicode_Check(object)) return string(object, out);
        if (PyBytes_Check(object)) {
            std::string_view bytes(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
            if (!utf8::validate(bytes)) {
                return fail(ErrorClass::Encode,
                            "cannot serialize bytes that are not valid UTF-8; decode them yourself (e.g. base64) "
                            "before dumping");
            }
            out.set_string(text_of(object, bytes));
            return true;
        }
        if (PyList_Check(object) || PyTuple_Check(object)) return iterate(object, depth, out);
        if (PyODict_Check(object)) return ordered_dict_snapshot(object, depth, out);
        if (PyDict_Check(object)) return dict_snapshot(object, depth, out);
        if (PyAnySet_Check(object)) return iterate(object, depth, out);
        if (is_tag_object(object)) return tag_object(object, depth, out);

        if (o_.serializers != nullptr) {
            PyObject* entry = nullptr;
            int found = PyDict_GetItemRef(o_.serializers, reinterpret_cast<PyObject*>(type), &entry);
            if (found < 0) return false;
            if (found > 0) {
                Ref callable = Ref::steal(entry);
                Ref result = Ref::steal(PyObject_CallOneArg(callable.get(), object));
                if (!result) return false;
                return serializer_result(result.get(), depth, out);
            }
        }
        switch (slow(object, type, depth, out)) {
            case Outcome::Value:
                return true;
            case Outcome::Failure:
                return false;
            case Outcome::Declined:
                break;
        }
        if (o_.default_ != nullptr) {
            Ref result = Ref::steal(PyObject_CallOneArg(o_.default_, object));
            if (!result) return false;
            return child(result.get(), depth + 1, out);
        }
        Ref name = Ref::steal(PyType_GetName(type));
        if (!name) return false;
        const char* utf8 = PyUnicode_AsUTF8(name.get());
        if (utf8 == nullptr) return false;
        return fail(ErrorClass::Unserializable, format("type {} is not YAML serializable", utf8));
    }

    Outcome value_of(bool ok) { return ok ? Outcome::Value : Outcome::Failure; }

    Outcome slow(PyObject* object, PyTypeObject* type, std::uint32_t depth, YamlValue& out) {
        // 1. Anything with an isoformat() that returns a str is written as that text.
        if (!o_.passthrough_datetime) {
            Ref method = Ref::steal(PyObject_GetAttrString(object, "isoformat"));
            if (!method) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Outcome::Failure;
                PyErr_Clear();
            } else {
                Ref text = Ref::steal(PyObject_CallNoArgs(method.get()));
                if (!text) return Outcome::Failure;
                if (PyUnicode_Check(text.get())) {
                    Py_ssize_t size = 0;
                    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
                    if (utf8 == nullptr) return Outcome::Failure;
                    std::string rewritten =
                        rewrite_isoformat(std::string_view(utf8, static_cast<std::size_t>(size)), o_);
                    if (o_.timestamps) {
                        int date = is_date(object);
                        if (date < 0) return Outcome::Failure;
                        // Written as it stands, the text would read back as a string:
                        // the same instant in UTC reads back as a timestamp.
                        if (date > 0 && offset_has_seconds(rewritten)) return in_utc(object, rewritten, depth, out);
                        // Only texts the timestamp reader takes whole and exactly become
                        // timestamps; the rest (an offset with seconds, more than six
                        // fraction digits from a subclass) stay text.
                        if (date > 0 && !finer_than_microseconds(rewritten)) {
                            if (auto stamp = resolver::parse_timestamp(rewritten)) {
                                set(out, YamlValue::make_timestamp(*stamp));
                                return Outcome::Value;
                            }
                        }
                    }
                    set(out, YamlValue::make_string(Text::owned(std::move(rewritten))));
                    return Outcome::Value;
                }
            }
        }
        // 2. The type's name decides the next steps.
        Ref name_object = Ref::steal(PyType_GetName(type));
        if (!name_object) return Outcome::Failure;
        const char* name_utf8 = PyUnicode_AsUTF8(name_object.get());
        if (name_utf8 == nullptr) return Outcome::Failure;
        std::string_view name = name_utf8;

        // 3. Enum members are written as their value.
        Ref meta_name = Ref::steal(PyType_GetName(Py_TYPE(reinterpret_cast<PyObject*>(type))));
        if (!meta_name) return Outcome::Failure;
        if (PyUnicode_EqualToUTF8(meta_name.get(), "EnumType") || PyUnicode_EqualToUTF8(meta_name.get(), "EnumMeta")) {
            Ref value = Ref::steal(PyObject_GetAttrString(object, "value"));
            if (!value) return Outcome::Failure;
            return value_of(child(value.get(), depth + 1, out));
        }

        // 4. Dataclass instances (not the classes) as a mapping of every field.
        if (!o_.passthrough_dataclass) {
            int has = PyObject_HasAttrStringWithError(object, "__dataclass_fields__");
            if (has < 0) return Outcome::Failure;
            if (has > 0 && !PyType_Check(object)) return value_of(dataclass(object, depth, out));
        }

        // 5. numpy arrays and scalars through their Python equivalents.
        if (o_.serialize_numpy) {
            if (const NumpyTypes* np = numpy()) {
                int is_array = PyObject_IsInstance(object, np->ndarray);
                if (is_array < 0) return Outcome::Failure;
                int is_scalar = is_array ? 0 : PyObject_IsInstance(object, np->generic);
                if (is_scalar < 0) return Outcome::Failure;
                if (is_array || is_scalar) {
                    Ref plain = Ref::steal(PyObject_CallMethod(object, "tolist", nullptr));
                    if (!plain) {
                        PyErr_Clear();
                        plain = Ref::steal(PyObject_CallMethod(object, "item", nullptr));
                        if (!plain) PyErr_Clear();
                    }
                    if (plain) return value_of(child(plain.get(), depth + 1, out));
                }
            }
        }

        // 6. UUID and Decimal, recognised by name and module without importing them.
        if (name == "UUID" || name == "Decimal") {
            auto module = type_module(type);
            if (!module) return Outcome::Failure;
            if (name == "UUID" && *module == "uuid") {
                Ref text = Ref::steal(PyObject_Str(object));
                if (!text) return Outcome::Failure;
                return value_of(string(text.get(), out));
            }
            if (name == "Decimal" && *module == "decimal") return decimal(object, out);
        }

        // 7. Path-like objects as their path text.
        int has_fspath = PyObject_HasAttrStringWithError(object, "__fspath__");
        if (has_fspath < 0) return Outcome::Failure;
        if (has_fspath > 0) {
            Ref path = Ref::steal(PyObject_CallMethod(object, "__fspath__", nullptr));
            if (!path) return Outcome::Failure;
            if (PyUnicode_Check(path.get())) return value_of(string(path.get(), out));
        }
        return Outcome::Declined;
    }

    // `object`, whose isoformat() is `text`, as the same instant in UTC.
    Outcome in_utc(PyObject* object, std::string_view text, std::uint32_t depth, YamlValue& out) {
        PyDateTime_CAPI* api = datetime_api();
        if (api == nullptr) return Outcome::Failure;
        Ref utc = Ref::steal(PyObject_CallMethod(object, "astimezone", "O", api->TimeZone_UTC));
        if (!utc) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return Outcome::Failure;
            PyErr_Clear();
            return value_of(fail(ErrorClass::Encode, format(utc_out_of_range, text)));
        }
        return value_of(child(utc.get(), depth + 1, out));
    }

    // The fields dataclasses.fields() gives: ClassVar and InitVar entries of
    // __dataclass_fields__ are not fields of the instance.
    bool dataclass(PyObject* object, std::uint32_t depth, YamlValue& out) {
        PyObject* name_of_module = dataclasses_name();
        if (name_of_module == nullptr) return false;
        Ref module = Ref::steal(PyImport_GetModule(name_of_module));
        if (!module) {
            if (PyErr_Occurred()) return false;
            module = Ref::steal(PyImport_Import(name_of_module));
            if (!module) return false;
        }
        Ref fields = Ref::steal(PyObject_CallMethod(module.get(), "fields", "O", object));
        if (!fields) return false;
        Ref iterator = Ref::steal(PyObject_GetIter(fields.get()));
        if (!iterator) return false;
        std::vector<YamlPair> pairs;
        while (Ref field = Ref::steal(PyIter_Next(iterator.get()))) {
            Ref name = Ref::steal(PyObject_GetAttrString(field.get(), "name"));
            if (!name) return false;
            if (!PyUnicode_Check(name.get())) {
                PyErr_Format(PyExc_TypeError, "dataclass field name must be str, not %T", name.get());
                return false;
            }
            Ref value = Ref::steal(PyObject_GetAttr(object, name.get()));
            if (!value) return false;
            YamlPair pair;
            if (!string(name.get(), pair.key)) return false;
            if (!child(value.get(), depth + 1, pair.value)) return false;
            pairs.push_back(std::move(pair));
        }
        if (PyErr_Occurred()) return false;
        out.set_mapping(std::move(pairs));
        return true;
    }

    // The interned module name, made once per conversion at most.
    PyObject* dataclasses_name() {
        if (!dataclasses_name_) dataclasses_name_ = Ref::steal(PyUnicode_InternFromString("dataclasses"));
        return dataclasses_name_.get();
    }

    // Finite decimals stay exact: digits without a point are a (big) integer, a
    // fraction is a float only when the float reads back as the same decimal.
    Outcome decimal(PyObject* d, YamlValue& out) {
        Ref finite = Ref::steal(PyObject_CallMethod(d, "is_finite", nullptr));
        if (!finite) return Outcome::Failure;
        if (!PyBool_Check(finite.get())) {
            PyErr_Format(PyExc_TypeError, "Decimal.is_finite() must return bool, not %T", finite.get());
            return Outcome::Failure;
        }
        if (finite.get() == Py_False) {
            double value = PyFloat_AsDouble(d);
            if (value == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();  // a signalling NaN refuses float()
                value = std::numeric_limits<double>::quiet_NaN();
            }
            out.set_float(value);
            return Outcome::Value;
        }
        Ref text = Ref::steal(PyObject_CallMethod(d, "__format__", "s", "f"));
        if (!text) return Outcome::Failure;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
        if (utf8 == nullptr) return Outcome::Failure;
        std::string digits(utf8, static_cast<std::size_t>(size));
        if (digits.find('.') == std::string::npos) {
            set(out, YamlValue::make_big_int(Text::owned(std::move(digits))));
            return Outcome::Value;
        }
        double value = PyFloat_AsDouble(d);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            set(out, YamlValue::make_string(Text::owned(std::move(digits))));
            return Outcome::Value;
        }
        Ref as_float = Ref::steal(PyFloat_FromDouble(value));
        if (!as_float) return Outcome::Failure;
        Ref shortest = Ref::steal(PyObject_Repr(as_float.get()));
        if (!shortest) return Outcome::Failure;
        Ref back = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(Py_TYPE(d)), shortest.get()));
        if (!back) return Outcome::Failure;
        int equal = PyObject_RichCompareBool(back.get(), d, Py_EQ);
        if (equal < 0) return Outcome::Failure;
        set(out, equal ? YamlValue::make_float(value) : YamlValue::make_string(Text::owned(std::move(digits))));
        return Outcome::Value;
    }

    const ConvertOutOptions& o_;
    SnapshotStack held_;  // strong references of the open snapshots
    InPlaceReads reads_{held_};
    Ref dataclasses_name_;
};

}  // namespace

std::optional<YamlValue> py_to_value_guarded(PyObject* object, const ConvertOutOptions& options) {
    Encoder encoder(options);
    YamlValue out;
    // The entry always checks the stack.
    if (!py_guarded([&] { return encoder.convert(object, options.depth, out); })) return std::nullopt;
    return out;
}

}  // namespace corvane::ffi
