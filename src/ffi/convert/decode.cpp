// Value trees to Python objects. Scalars map straight onto the interpreter's
// types, mapping keys go through an interning cache so a key text repeated across
// thousands of mappings becomes one str, and containers are built at their final
// size. This is the only file that uses the datetime C interface.
#include "ffi/convert/decode.hpp"

#include <datetime.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/hash.hpp"
#include "common/hot.hpp"
#include "common/limits.hpp"
#include "ffi/errors.hpp"
#include "ffi/runtime.hpp"
#include "ffi/stack.hpp"
#include "ffi/types.hpp"
#include "resolver/resolve.hpp"
#include "resolver/tags.hpp"

// PyDict_SetItem less its check that `dict` is one and the references it adds to the
// key and the value, which the caller would drop again at once: the interpreter
// exports it (its own bytecode stores through it) without declaring it in the public
// headers. It takes both references, and releases them when it fails; an equal key
// met again keeps its place and takes the new value, as PyDict_SetItem does.
extern "C" int _PyDict_SetItem_Take2(PyDictObject* dict, PyObject* key, PyObject* value);
// What PyUnicode_InternInPlace and PyUnicode_InternFromString both come down to,
// exported by the interpreter (which interns the names of every module it unmarshals
// through it) but declared only in its internal headers. It replaces `*str` with the
// interned str of its text, taking over the reference.
extern "C" void _PyUnicode_InternMortal(PyInterpreterState* interp, PyObject** str);

namespace corvane::ffi {

using decode::ValueKind;
using decode::YamlValue;

// ---- key cache -----------------------------------------------------------------------

namespace {
constexpr std::size_t initial_key_slots = 64;  // room for 56 keys before growing

std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// A key as two words: a short one's pieces (ShortText), so that neither hashing nor
// comparing it branches on its length; one under four bytes by its bytes at the
// start, middle and end. Two texts of one length are the same exactly when their
// words are.
struct KeyWords {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool operator==(const KeyWords&) const noexcept = default;
};

[[gnu::always_inline]] inline KeyWords key_words(const char* p, std::size_t n) noexcept {
    if (n >= ShortText::min_size) {
        const ShortText pieces = ShortText::load(p, n);
        return {(std::uint64_t{pieces.head} << 32) | pieces.after_head,
                (std::uint64_t{pieces.tail} << 32) | pieces.before_tail};
    }
    if (n == 0) return {};
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    return {(byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1), 0};
}

}  // namespace

// A key as the caches look it up: its text, its seeded hash and, when short, its words.
struct KeyProbe {
    std::string_view text;
    std::uint64_t hash = 0;
    KeyWords words;

    [[gnu::always_inline]] static KeyProbe of(std::string_view key, std::uint64_t seed) noexcept {
        KeyProbe probe{key, 0, {}};
        const std::size_t n = key.size();
        if (n > ShortText::max_size) [[unlikely]] {
            probe.hash = hash_bytes(key.data(), n, seed);
            return probe;
        }
        probe.words = key_words(key.data(), n);
        probe.hash = short_hash(probe.words, n, seed);
        return probe;
    }
    // One multiplication of the two words, each mixed with the seed first (so that no
    // text chosen without it makes a factor zero) and the length folded into one.
    [[gnu::always_inline]] static std::uint64_t short_hash(KeyWords words, std::size_t n, std::uint64_t seed) noexcept {
        constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k2 = 0x8ebc6af09c88c6e3ull;
        return mix(words.a ^ seed ^ k0, words.b ^ std::rotl(seed, 32) ^ k2 ^ n);
    }
    // The probe of a key whose hash was taken already.
    static KeyProbe again(std::string_view key, std::uint64_t hash) noexcept {
        KeyProbe probe{key, hash, {}};
        if (key.size() <= ShortText::max_size) probe.words = key_words(key.data(), key.size());
        return probe;
    }
};

namespace {

// Whether the compact ASCII `str` reads the probe's text.
[[gnu::always_inline]] inline bool ascii_holds(PyObject* str, const KeyProbe& probe) noexcept {
    const std::size_t n = probe.text.size();
    if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(str)) != n) return false;
    const char* own = reinterpret_cast<const char*>(reinterpret_cast<PyASCIIObject*>(str) + 1);
    if (n <= ShortText::max_size) return key_words(own, n) == probe.words;
    return std::memcmp(own, probe.text.data(), n) == 0;
}

// Whether `str` reads the probe's text: an ASCII str by its own characters, any other
// by the UTF-8 form the key cache had it make and keep.
[[gnu::always_inline]] inline bool holds_text(PyObject* str, const KeyProbe& probe) noexcept {
    if (PyUnicode_IS_COMPACT_ASCII(str)) return ascii_holds(str, probe);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    return utf8 != nullptr && static_cast<std::size_t>(size) == probe.text.size() &&
           std::memcmp(utf8, probe.text.data(), probe.text.size()) == 0;
}

// Key strings that earlier conversions made, kept across calls: a document loaded
// again, or another with the same keys, finds its keys made and interned already
// instead of making, interning and (once the result goes) unlinking each again. The
// interning and unlinking touch the interpreter's table of interned strings, which
// is large and cold: for a document of thousands of distinct keys loaded again and
// again they were a tenth of the whole load. Equal interned strings are one object
// anyway, so keeping some alive changes no result.
//
// Buckets of four slots, each bucket one cache line. A new key takes the first
// free slot of its bucket, or, in a full one, a slot picked in turn. Not the
// oldest: a document is read in the same order every time, so five keys sharing a
// bucket would each push out the next one needed, and all five would miss on
// every load. The table starts small and doubles while keys keep pushing others
// out, up to `max_slots` short ASCII strings, so a process that only ever sees a
// few keys keeps a few. Process-wide like the module's classes, and only touched
// while attached; a build without the interpreter lock goes without it. Constant-
// initialised and never destroyed (its strings must not be released after the
// interpreter is gone), so it needs neither a guard nor an exit handler.
class RecentKeys {
public:
    static constexpr std::size_t ways = 4;
    static constexpr std::size_t first_slots = 256;
    static constexpr std::size_t max_slots = limits::max_recent_keys;
    static constexpr std::size_t max_size = limits::max_recent_key_chars;

    [[gnu::always_inline]] PyObject* find(const KeyProbe& probe) const noexcept {
#if defined(Py_GIL_DISABLED)
        (void)probe;
        return nullptr;
#else
        if (count_ == 0) return nullptr;
        const Bucket& bucket = buckets_[probe.hash & (count_ - 1)];
        for (std::size_t i = 0; i < ways; ++i) {
            const Slot& slot = bucket.slots[i];
            if (slot.str == nullptr) return nullptr;  // slots fill in order
            if (slot.hash == probe.hash && ascii_holds(slot.str, probe)) return slot.str;
        }
        return nullptr;
#endif
    }
    // Whether a load has kept keys here yet: read while attached, as every use is.
    bool started() const noexcept { return count_ != 0; }
    // `str` is compact ASCII and as long as its text.
    CORVANE_HOT void remember(PyObject* str, std::uint64_t hash) noexcept {
#if defined(Py_GIL_DISABLED)
        (void)str, (void)hash;
#else
        if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(str)) > max_size) return;
        if (count_ == 0 && !resize(first_slots / ways)) return;
        PyObject* out = place(Slot{hash, Py_NewRef(str)});
        if (out == nullptr) return;
        Py_DECREF(out);
        // A quarter of the table pushed out since it last grew: it is too small for
        // the keys in use.
        if (++pushed_out_ * 4 >= count_ * ways && count_ * ways < max_slots) resize(count_ * 2);
#endif
    }

private:
    struct Slot {
        std::uint64_t hash;
        PyObject* str;  // one reference held; nullptr: empty, and so are the slots after it
    };
    struct alignas(64) Bucket {
        Slot slots[ways];
    };
    static_assert(std::is_trivial_v<Bucket>);

    // Puts `slot` in its bucket; returns the key it pushed out, if any.
    CORVANE_HOT PyObject* place(Slot slot) noexcept {
        Bucket& bucket = buckets_[slot.hash & (count_ - 1)];
        for (Slot& free : bucket.slots) {
            if (free.str == nullptr) {
                free = slot;
                return nullptr;
            }
        }
        Slot& taken = bucket.slots[next_victim_++ % ways];
        return std::exchange(taken, slot).str;
    }
    CORVANE_HOT bool resize(std::size_t buckets) noexcept {
        // The cache only saves work: without room it keeps what it has. Straight from
        // the C library (Bucket is plain data): the C++ runtime's aligned allocation
        // would be more of its code for a first load to bring in.
        void* room = std::aligned_alloc(alignof(Bucket), buckets * sizeof(Bucket));
        if (room == nullptr) return false;
        std::memset(room, 0, buckets * sizeof(Bucket));
        Bucket* fresh = static_cast<Bucket*>(room);
        Bucket* old = std::exchange(buckets_, fresh);
        const std::size_t old_count = std::exchange(count_, buckets);
        pushed_out_ = 0;
        for (std::size_t i = 0; i < old_count; ++i) {
            for (const Slot& slot : old[i].slots) {
                if (slot.str == nullptr) break;
                Py_XDECREF(place(slot));
            }
        }
        std::free(old);
        return true;
    }

    Bucket* buckets_ = nullptr;    // count_ of them
    std::size_t count_ = 0;        // a power of two, or none yet
    std::size_t pushed_out_ = 0;   // keys pushed out since the table last grew
    std::size_t next_victim_ = 0;  // counts the keys pushed out, to pick the next slot
};

static_assert(std::is_trivially_destructible_v<RecentKeys>);
constinit RecentKeys recent_keys;

// Stores through the call above.
[[gnu::always_inline]] inline int dict_store(PyObject* dict, PyObject* key, PyObject* value) noexcept {
    return _PyDict_SetItem_Take2(reinterpret_cast<PyDictObject*>(dict), key, value);
}

// A dict for a mapping of `size` entries at `depth`. Presizing saves the resizes of
// mappings that come many of a kind (a list of records), but the presizing call sits
// on a page of the interpreter's code that nothing else in a load runs, which a
// first load would bring in itself. A new dict's smallest table takes five entries,
// for which presizing only calls PyDict_New anyway; and the root is one dict per
// call, whose few resizes cost less than that page (a large document's root is
// built batch by batch from a plain new dict as well).
CORVANE_HOT PyObject* new_dict(Py_ssize_t size, std::uint32_t depth) noexcept {
    return size <= 5 || depth == 0 ? PyDict_New() : _PyDict_NewPresized(size);
}

// A key made and interned. The str is made as a scalar's would be, and interned by
// the call the public ones wrap: PyUnicode_InternFromString would measure a copy of
// the text ended by a NUL and run it through the general UTF-8 decoder, and
// PyUnicode_InternInPlace sits on a page of code that no start-up runs, which a first
// load would bring in itself. The interning call's own code is in memory by then.
// Interning is most of what a first load spends on a key: the interpreter's table of
// interned strings is large and cold, and looking a new text up in it misses the
// cache several times.
CORVANE_HOT PyObject* new_interned_key(std::string_view text) noexcept {
    PyObject* str = str_from_utf8(text);
    if (str != nullptr) _PyUnicode_InternMortal(PyInterpreterState_Get(), &str);
    return str;
}

}  // namespace

CORVANE_HOT KeyCache::KeyCache() : seed_(process_hash_seed()) {}

CORVANE_HOT KeyCache::~KeyCache() {
    for (Slot& slot : slots_) Py_XDECREF(slot.str);
}

CORVANE_HOT void KeyCache::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? initial_key_slots : old.size() * 2, Slot{0, nullptr});
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.str == nullptr) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].str != nullptr) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

// A key an earlier call made is taken from the process-wide table at once, borrowed:
// this call's own table need not keep it, and a document of known keys never fills
// (or even makes) one.
[[gnu::always_inline]] inline PyObject* KeyCache::get(std::string_view text) {
    const KeyProbe probe = KeyProbe::of(text, seed_);
    if (PyObject* str = recent_keys.find(probe)) return str;
    return get_missed(text, probe.hash);
}

// Out of line, and called last, so that the path of a key found among the recent
// ones keeps nothing for it (no probe on the stack, no registers saved).
[[gnu::noinline]] CORVANE_HOT PyObject* KeyCache::get_missed(std::string_view text, std::uint64_t hash) {
    return lookup(KeyProbe::again(text, hash), false);
}

[[gnu::always_inline]] inline PyObject* KeyCache::find_kept(std::string_view text) const noexcept {
    return recent_keys.find(KeyProbe::of(text, seed_));
}

CORVANE_HOT PyObject* KeyCache::get_borrowed(std::string_view text) { return lookup(KeyProbe::of(text, seed_), true); }

CORVANE_HOT PyObject* KeyCache::lookup(const KeyProbe& probe, bool ask_recent) {
    const std::string_view text = probe.text;
    const std::uint64_t hash = probe.hash;
    // The table is allocated on the first key: scalar elements of collection keys
    // each get a cache of their own and most of them never see a string key.
    if (slots_.empty()) grow();
    std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    if (count_ != 0) {
        for (; slots_[at].str != nullptr; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.hash == hash && holds_text(slot.str, probe)) return slot.str;
        }
    }
    RecentKeys& recent = recent_keys;
    PyObject* str = ask_recent ? recent.find(probe) : nullptr;
    if (str != nullptr) {
        Py_INCREF(str);
    } else {
        str = new_interned_key(text);
        if (str == nullptr) return nullptr;
        if (PyUnicode_IS_COMPACT_ASCII(str)) recent.remember(str, hash);
    }
    // Keep at most 7/8 of the slots in use so probes stay short.
    if ((count_ + 1) * 8 > slots_.size() * 7) {
        grow();
        mask = slots_.size() - 1;
        at = hash & mask;
        while (slots_[at].str != nullptr) at = (at + 1) & mask;
    }
    // Other keys are compared with the UTF-8 form, which the str keeps once made.
    if (!PyUnicode_IS_COMPACT_ASCII(str) && PyUnicode_AsUTF8AndSize(str, nullptr) == nullptr) {
        Py_DECREF(str);
        return nullptr;
    }
    slots_[at] = Slot{hash, str};
    ++count_;
    return str;
}

// ---- scalars ---------------------------------------------------------------------------

Ref bigint_to_py(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != '_') digits.push_back(c);
    }
    std::size_t first = !digits.empty() && (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
    bool decimal = digits.size() > first && digits.find_first_not_of("0123456789", first) == std::string::npos;
    if (!decimal) return new_str(digits);
    // Built from the binary magnitude: Python's text parser refuses numbers over its
    // digit limit (4300 by default), which are still numbers here.
    resolver::BigMagnitude m;
    if (digits.size() > 10'000) {
        Detached detached;
        m = resolver::big_int_magnitude(digits);
    } else {
        m = resolver::big_int_magnitude(digits);
    }
    Ref number =
        Ref::steal(PyLong_FromUnsignedNativeBytes(m.bytes.data(), m.bytes.size(), Py_ASNATIVEBYTES_LITTLE_ENDIAN));
    if (!number || !m.negative) return number;
    return Ref::steal(PyNumber_Negative(number.get()));
}

namespace {

std::atomic<PyDateTime_CAPI*> datetime_cell{nullptr};

// The interface is process-wide and never released; a failed import is retried
// by the next call that needs it.
PyDateTime_CAPI* datetime_api() noexcept {
    PyDateTime_CAPI* api = datetime_cell.load(std::memory_order_acquire);
    if (api != nullptr) return api;
    api = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (api != nullptr) datetime_cell.store(api, std::memory_order_release);
    return api;
}

}  // namespace

Ref timestamp_to_py(const decode::TimestampValue& t) {
    PyDateTime_CAPI* api = datetime_api();
    if (api == nullptr) return {};
    if (t.is_date()) return Ref::steal(api->Date_FromDate(t.year, t.month, t.day, api->DateType));
    Ref zone = Ref::borrow(Py_None);
    if (t.offset_minutes) {
        Ref delta = Ref::steal(api->Delta_FromDelta(0, *t.offset_minutes * 60, 0, 1, api->DeltaType));
        if (!delta) return {};
        zone = Ref::steal(api->TimeZone_FromTimeZone(delta.get(), nullptr));
        if (!zone) return {};
    }
    return Ref::steal(api->DateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                    static_cast<int>(t.microsecond), zone.get(), api->DateTimeType));
}

Ref apply_tag(std::string_view tag, Ref value, const ConvertInOptions& options) {
    // Callbacks are keyed by the tag's own text: a verbatim tag "!<x>" is looked up as x.
    std::string_view lookup = tag;
    if (tag.size() >= 3 && tag.starts_with("!<") && tag.ends_with('>')) lookup = tag.substr(2, tag.size() - 3);
    if (options.tags != nullptr || options.tag_handler != nullptr) {
        Ref name = new_str(lookup);
        if (!name) return {};
        if (options.tags != nullptr) {
            PyObject* callable = nullptr;
            int found = PyDict_GetItemRef(options.tags, name.get(), &callable);
            if (found < 0) return {};
            if (found > 0) {
                Ref held = Ref::steal(callable);
                return Ref::steal(PyObject_CallOneArg(callable, value.get()));
            }
        }
        if (options.tag_handler != nullptr) {
            PyObject* args[] = {name.get(), value.get()};
            return Ref::steal(PyObject_Vectorcall(options.tag_handler, args, 2, nullptr));
        }
    }
    if (options.passthrough_tag) return create_tag_object(std::string(tag), std::move(value));
    return value;
}

Ref construct_standard_tag(resolver::ConstructedTag kind, Ref plain) {
    PyObject* value = plain.get();
    switch (kind) {
        case resolver::ConstructedTag::Binary: {
            if (!PyUnicode_Check(value)) break;
            Ref ascii = Ref::steal(PyUnicode_AsASCIIString(value));
            Ref module = ascii ? Ref::steal(PyImport_ImportModule("binascii")) : Ref();
            Ref bytes = module ? Ref::steal(PyObject_CallMethod(module.get(), "a2b_base64", "O", ascii.get())) : Ref();
            if (bytes) return bytes;
            if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_UnicodeError)) return {};
            PyErr_Clear();  // not base64: PyYAML refuses it, the text stays
            break;
        }
        case resolver::ConstructedTag::Set:
            if (PyDict_Check(value)) return Ref::steal(PySet_New(value));
            break;
        case resolver::ConstructedTag::Omap:
        case resolver::ConstructedTag::Pairs: {
            if (!PyList_Check(value)) break;
            Py_ssize_t size = PyList_GET_SIZE(value);
            for (Py_ssize_t i = 0; i < size; ++i) {
                PyObject* item = PyList_GET_ITEM(value, i);
                if (!PyDict_Check(item) || PyDict_GET_SIZE(item) != 1) return plain;
            }
            Ref list = Ref::steal(PyList_New(size));
            if (!list) return {};
            for (Py_ssize_t i = 0; i < size; ++i) {
                Py_ssize_t at = 0;
                PyObject *key = nullptr, *item = nullptr;
                PyDict_Next(PyList_GET_ITEM(value, i), &at, &key, &item);
                PyObject* pair = PyTuple_Pack(2, key, item);
                if (pair == nullptr) return {};
                PyList_SET_ITEM(list.get(), i, pair);
            }
            return list;
        }
        case resolver::ConstructedTag::None:
            break;
    }
    return plain;
}

// ---- trees -----------------------------------------------------------------------------

namespace {

// Checking the stack costs a little; every eighth level is often enough, since
// eight of our frames are far smaller than the guard's red zone.
constexpr std::uint32_t guard_interval = 8;

class Converter {
public:
    Converter(const ConvertInOptions& options, KeyCache& cache) noexcept : options_(options), cache_(cache) {}

    // A new reference, or nullptr with an exception set.
    CORVANE_HOT PyObject* child(const YamlValue& v, std::uint32_t depth) {
        // The common scalars are made right here in the container's loop; only
        // what can nest, or is rare, pays for the full dispatch.
        switch (v.kind()) {
            case ValueKind::String: {
                std::string_view s = v.text().view();
                return str_from_utf8(s);
            }
            case ValueKind::Int:
                return PyLong_FromLongLong(v.as_int());
            case ValueKind::Float:
                return PyFloat_FromDouble(v.as_float());
            case ValueKind::Null:
                return Py_NewRef(Py_None);
            case ValueKind::Bool:
                return Py_NewRef(v.as_bool() ? Py_True : Py_False);
            default:
                break;
        }
        if (depth % guard_interval == 0) return py_guarded([&] { return convert(v, depth); });
        return convert(v, depth);
    }

    CORVANE_HOT PyObject* convert(const YamlValue& v, std::uint32_t depth) {
        switch (v.kind()) {
            case ValueKind::Null:
                return Py_NewRef(Py_None);
            case ValueKind::Bool:
                return Py_NewRef(v.as_bool() ? Py_True : Py_False);
            case ValueKind::Int:
                return PyLong_FromLongLong(v.as_int());
            case ValueKind::BigInt:
                return bigint_to_py(v.text().view()).release();
            case ValueKind::Float:
                return PyFloat_FromDouble(v.as_float());
            case ValueKind::String: {
                std::string_view s = v.text().view();
                return str_from_utf8(s);
            }
            case ValueKind::Timestamp:
                return timestamp_to_py(v.as_timestamp()).release();
            case ValueKind::Sequence:
                return sequence(v, depth);
            case ValueKind::Mapping:
                return mapping(v, depth);
            case ValueKind::Tagged: {
                if (auto kind = resolver::constructed_tag(v.tag().view()); kind != resolver::ConstructedTag::None)
                    return constructed(kind, v.inner(), depth);
                Ref inner = Ref::steal(child(v.inner(), depth + 1));
                if (!inner) return nullptr;
                return apply_tag(v.tag().view(), std::move(inner), options_).release();
            }
            case ValueKind::Shared:
                return shared(v.shared(), depth);
        }
        raise_internal_error("value tree holds an unknown variant");
        return nullptr;
    }

    ~Converter() {
        for (auto& [box, object] : shared_) Py_DECREF(object);
    }

private:
    PyObject* constructed(resolver::ConstructedTag kind, const YamlValue& inner, std::uint32_t depth) {
        Ref plain = Ref::steal(child(inner, depth + 1));
        if (!plain) return nullptr;
        return construct_standard_tag(kind, std::move(plain)).release();
    }

    // Every reference to one anchored node gets the same object, built (and handed
    // to the tag callbacks) once.
    PyObject* shared(const decode::SharedValue& box, std::uint32_t depth) {
        auto it = shared_.find(&box);
        if (it != shared_.end()) return Py_NewRef(it->second);
        PyObject* object = child(box.value, depth + 1);
        if (object == nullptr) return nullptr;
        shared_.emplace(&box, Py_NewRef(object));
        return object;
    }

    CORVANE_HOT PyObject* sequence(const YamlValue& v, std::uint32_t depth) {
        const auto& items = v.items();
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < items.size(); ++i) {
            PyObject* item = child(items[i], depth + 1);
            if (item == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    }

    CORVANE_HOT PyObject* mapping(const YamlValue& v, std::uint32_t depth) {
        const auto& pairs = v.pairs();
        Ref dict = Ref::steal(new_dict(static_cast<Py_ssize_t>(pairs.size()), depth));
        if (!dict || !fill(dict.get(), pairs, depth)) return nullptr;
        return dict.release();
    }

public:
    // The pairs of a mapping at `depth` into `dict`, in order; false with the exception set.
    CORVANE_HOT bool fill(PyObject* dict, std::span<const decode::YamlPair> pairs, std::uint32_t depth) {
        for (const decode::YamlPair& pair : pairs) {
            Ref key;
            switch (pair.key.kind()) {
                case ValueKind::String:
                    key = Ref::borrow(cache_.get(pair.key.text().view()));
                    break;
                case ValueKind::Sequence:
                case ValueKind::Mapping:
                    key = Ref::steal(py_guarded([&] { return key_to_py(pair.key); }));
                    break;
                default:
                    key = Ref::steal(child(pair.key, depth + 1));
                    break;
            }
            if (!key) return false;
            Ref value = Ref::steal(child(pair.value, depth + 1));
            if (!value) return false;
            if (dict_store(dict, key.release(), value.release()) < 0) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;  // out of memory stays that
                PyErr_Clear();
                raise_error(ErrorClass::Decode, "mapping key is not hashable in Python");
                return false;
            }
        }
        return true;
    }

    // The items of a sequence at `depth` appended to `list`; false with the exception set.
    CORVANE_HOT bool append(PyObject* list, std::span<const YamlValue> items, std::uint32_t depth) {
        for (const YamlValue& item : items) {
            Ref value = Ref::steal(child(item, depth + 1));
            if (!value || PyList_Append(list, value.get()) < 0) return false;
        }
        return true;
    }

private:
    // A collection used as a key becomes a tuple (pairs for a mapping), so that
    // it can be hashed; its scalars convert exactly as values would.
    CORVANE_HOT PyObject* key_to_py(const YamlValue& v) {
        if (v.is(ValueKind::Shared)) return py_guarded([&] { return key_to_py(v.shared().value); });
        if (v.is(ValueKind::Sequence)) {
            const auto& items = v.items();
            Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
            if (!tuple) return nullptr;
            for (std::size_t i = 0; i < items.size(); ++i) {
                PyObject* item = py_guarded([&] { return key_to_py(items[i]); });
                if (item == nullptr) return nullptr;
                PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
            }
            return tuple.release();
        }
        if (v.is(ValueKind::Mapping)) {
            const auto& pairs = v.pairs();
            Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pairs.size())));
            if (!tuple) return nullptr;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                Ref key = Ref::steal(py_guarded([&] { return key_to_py(pairs[i].key); }));
                if (!key) return nullptr;
                Ref value = Ref::steal(py_guarded([&] { return key_to_py(pairs[i].value); }));
                if (!value) return nullptr;
                PyObject* pair = PyTuple_Pack(2, key.get(), value.get());
                if (pair == nullptr) return nullptr;
                PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), pair);
            }
            return tuple.release();
        }
        KeyCache fresh;
        return value_to_py_root(v, options_, fresh).release();
    }

    const ConvertInOptions& options_;
    KeyCache& cache_;
    std::unordered_map<const decode::SharedValue*, PyObject*> shared_;  // one reference held per entry
};

}  // namespace

// ---- compact trees -------------------------------------------------------------------

namespace {

using decode::CompactCursor;
using decode::CompactKind;
using decode::CompactNodes;
using decode::CompactPair;
using decode::CompactValue;

// The compact tree holds plain data only: no tags, anchors or collection keys. It is
// walked in reading order, the order of its arrays (CompactNodes).
class CompactConverter {
public:
    CompactConverter(const CompactNodes& nodes, KeyCache& cache) noexcept : at_(nodes), cache_(cache) {}

    // A new reference, or nullptr with the exception set. The scalars are made right
    // in the loop of the collection that holds them; what nests, or is rare, goes out
    // of line, so that the loops keep few registers to save.
    [[gnu::always_inline]] PyObject* convert(const CompactValue& v, std::uint32_t depth) {
        switch (v.kind()) {
            case CompactKind::String: {
                // Short ASCII text, most scalars, made right here: the call and the
                // registers it saved were a good part of making a str that short.
                PyObject* str;
                return short_ascii_str(v.view(), str) ? str : str_from_utf8(v.view());
            }
            case CompactKind::Int:
                return PyLong_FromLongLong(v.integer);
            case CompactKind::Float:
                return PyFloat_FromDouble(v.floating);
            case CompactKind::Null:
                return Py_NewRef(Py_None);
            case CompactKind::Bool:
                return Py_NewRef(v.boolean ? Py_True : Py_False);
            case CompactKind::BigInt:
            case CompactKind::Sequence:
            case CompactKind::Mapping:
                break;
        }
        return nested(v, depth);
    }

    // String keys are borrowed from the key cache (KeyCache::get), alive until a key
    // is next made. A scalar value makes no key, so its pair's key is stored as it
    // is; a collection may make keys, which may push a borrowed one out and release
    // it, so its pair holds a reference to its key while the collection is made.
    //
    // Looking a key up is a chain of dependent steps (its hash, the bucket, the str's
    // own characters) that stalls the loop when run where the key is needed. So the
    // next pair's key is looked up among the kept ones a pair ahead, where the chain
    // runs alongside the making of this pair's scalar value, which makes no key
    // either (a collection may, so its pair looks no key ahead). A new mapping's
    // first key is looked up so while its dict is made (`ahead`).
    //
    // The next `size` pairs of the walk go to `dict`.
    CORVANE_HOT bool fill(PyObject* dict, std::size_t size, std::uint32_t depth, PyObject* ahead = nullptr) {
        for (std::size_t i = 0; i < size; ++i) {
            const CompactPair& pair = *at_.pair++;
            PyObject* held = nullptr;  // the key, owned where the pair holds it
            PyObject* key = ahead != nullptr ? ahead : key_of(pair.key, depth, held);
            if (key == nullptr) return false;
            PyObject* value;
            if (is_scalar(pair.value)) {
                // A scalar holds no entries: the mapping's next pair is the walk's next.
                ahead = i + 1 < size && looks_ahead(*at_.pair) ? cache_.find_kept(at_.pair->key.view()) : nullptr;
                value = convert(pair.value, depth + 1);
            } else {
                ahead = nullptr;
                if (held == nullptr) held = Py_NewRef(key);
                value = nested(pair.value, depth + 1);
            }
            if (value == nullptr) {
                Py_XDECREF(held);
                return false;
            }
            // The dict takes the value's reference and one to the key (the pair's own
            // where it holds one); it releases both itself when it fails.
            if (dict_store(dict, held != nullptr ? held : Py_NewRef(key), value) < 0) return false;
        }
        return true;
    }

    // The next `size` items of the walk appended to `list`.
    CORVANE_HOT bool append(PyObject* list, std::size_t size, std::uint32_t depth) {
        for (std::size_t i = 0; i < size; ++i) {
            Ref value = Ref::steal(convert(*at_.item++, depth + 1));
            if (!value || PyList_Append(list, value.get()) < 0) return false;
        }
        return true;
    }

private:
    static bool is_scalar(const CompactValue& v) noexcept {
        return v.kind() != CompactKind::Sequence && v.kind() != CompactKind::Mapping;
    }
    // Whether a pair's key is looked up before the pair is reached.
    static bool looks_ahead(const CompactPair& pair) noexcept { return pair.key.kind() == CompactKind::String; }
    // A string key's str, borrowed (KeyCache::get); any other key's object, owned
    // through `made` as well.
    [[gnu::always_inline]] PyObject* key_of(const CompactValue& key, std::uint32_t depth, PyObject*& made) {
        if (key.kind() == CompactKind::String) return cache_.get(key.view());
        return made = convert(key, depth + 1);
    }

    [[gnu::noinline]] CORVANE_HOT PyObject* nested(const CompactValue& v, std::uint32_t depth) {
        if (v.kind() == CompactKind::BigInt) {
            const auto digits = resolver::prefixed_int_to_decimal(v.view());
            return bigint_to_py(digits ? std::string_view(*digits) : v.view()).release();
        }
        if (depth % guard_interval == 0) return py_guarded([&] { return collection(v, depth); });
        return collection(v, depth);
    }

    CORVANE_HOT PyObject* collection(const CompactValue& v, std::uint32_t depth) {
        const auto size = static_cast<Py_ssize_t>(v.size());
        if (v.kind() == CompactKind::Sequence) {
            Ref list = Ref::steal(PyList_New(size));
            if (!list) return nullptr;
            for (Py_ssize_t i = 0; i < size; ++i) {
                PyObject* object = convert(*at_.item++, depth + 1);
                if (object == nullptr) return nullptr;
                PyList_SET_ITEM(list.get(), i, object);
            }
            return list.release();
        }
        PyObject* ahead = size > 0 && looks_ahead(*at_.pair) ? cache_.find_kept(at_.pair->key.view()) : nullptr;
        Ref dict = Ref::steal(new_dict(size, depth));
        if (!dict || !fill(dict.get(), v.size(), depth, ahead)) return nullptr;
        return dict.release();
    }

    CompactCursor at_;
    KeyCache& cache_;
};

// Builds the root from the batches the quick reader hands over, attached for each.
class CompactRootBuilder final : public decode::CompactFeed {
public:
    Detached* detached = nullptr;

    CORVANE_HOT bool take(const CompactNodes& nodes, std::size_t entries, bool mapping) override {
        return detached->attached([&] {
            if (!root_) root_ = Ref::steal(mapping ? PyDict_New() : PyList_New(0));
            return root_ && add(nodes, entries);
        });
    }
    // The root's next `entries` entries, at the front of `nodes`.
    CORVANE_HOT bool add(const CompactNodes& nodes, std::size_t entries) {
        CompactConverter converter(nodes, cache_);
        return py_guarded([&] {
            return PyDict_Check(root_.get()) ? converter.fill(root_.get(), entries, 0)
                                             : converter.append(root_.get(), entries, 0);
        });
    }
    CORVANE_HOT Ref whole(const CompactValue& root, const CompactNodes& nodes) {
        CompactConverter converter(nodes, cache_);
        return Ref::steal(py_guarded([&] { return converter.convert(root, 0); }));
    }
    bool started() const noexcept { return static_cast<bool>(root_); }
    Ref take_root() noexcept { return std::move(root_); }

private:
    KeyCache cache_;
    Ref root_;
};

// How many nodes of the root's entries are handed to the converter at a time. The
// arrays that hold a batch are cleared and filled again for the next, so their size
// is the largest batch, not the document: a small document handed over in batches
// of a few pages of tree touches those pages again and again, where whole it would
// run through fresh pages, each a fault on a process's first load (tens of
// microseconds on a virtual machine, and as long as the rest of a small load). So
// the first load of a process hands small documents over in batches of one page of
// pairs: batches of four pages made that call, in a process whose freed heap went
// back to the system, take three faults more (a fifth of its time). Each batch takes
// the interpreter back and lets it go again, which a warm load of ten kilobytes in
// batches of a page paid with 8 % of its CPU time; the arrays of a later load come
// from the heap the earlier ones freed, so later loads go in batches as large as the
// quick reader's own, and a document of up to that many nodes goes over whole.
constexpr std::size_t max_batch_nodes = 4096;
constexpr std::size_t batch_nodes_for(std::size_t text_size, bool first_load) noexcept {
    return first_load ? std::clamp<std::size_t>(text_size / 128, 128, max_batch_nodes) : max_batch_nodes;
}

}  // namespace

namespace {

CORVANE_HOT std::optional<Ref> quick_load_with(std::string_view text, resolver::ResolveMode mode,
                                               std::span<char> room) {
    CompactRootBuilder builder;
    std::optional<decode::CompactRead> read;
    // A process whose table of recent keys is made has loaded before, and the heap
    // that load freed serves this one. Until then (a build without the interpreter
    // lock keeps no such table) loads take the first load's page-sized batches.
    const std::size_t batch_nodes = batch_nodes_for(text.size(), !recent_keys.started());
    {
        Detached detached;
        builder.detached = &detached;
        read.emplace(decode::quick_read_compact(text, mode, &builder, batch_nodes, room));
        builder.detached = nullptr;
    }
    if (read->stopped) return Ref();  // the builder's exception stands
    if (!read->document) return std::nullopt;
    if (!builder.started()) return builder.whole(*read->document, read->nodes());
    if (!builder.add(read->nodes(), read->document->size())) return Ref();
    return builder.take_root();
}

// The texts of a document (block scalars, escaped strings) are built in room on the
// stack first, memory the process has touched already, instead of in a first chunk
// of the heap's: after a long-running program hands freed memory back, a first load
// takes a fault for each fresh page it writes, about as long as the rest of a small
// load. Past the room they go to chunks of the heap as before.
[[gnu::noinline]] CORVANE_HOT std::optional<Ref> quick_load_in_room(std::string_view text, resolver::ResolveMode mode) {
    alignas(std::max_align_t) char room[limits::first_texts_on_stack];
    return quick_load_with(text, mode, room);
}

}  // namespace

CORVANE_HOT std::optional<Ref> quick_load(std::string_view text, resolver::ResolveMode mode) {
    // Only with stack to spare: the red zone stays whole for the guarded walks below.
    if (stack_has_room(limits::first_texts_on_stack)) return quick_load_in_room(text, mode);
    return quick_load_with(text, mode, {});
}

CORVANE_HOT Ref value_to_py_root(const YamlValue& value, const ConvertInOptions& options, KeyCache& cache) {
    Converter converter(options, cache);
    return Ref::steal(py_guarded([&] { return converter.convert(value, 0); }));
}

CORVANE_HOT bool add_root_entries(PyObject* root, const RootEntries& entries, const ConvertInOptions& options,
                                  KeyCache& cache) {
    Converter converter(options, cache);
    return py_guarded([&] {
        return PyDict_Check(root) ? converter.fill(root, entries.pairs, 0) : converter.append(root, entries.items, 0);
    });
}

CORVANE_HOT Ref value_to_py_entry(const YamlValue& value, const ConvertInOptions& options) {
    KeyCache cache;
    return value_to_py_root(value, options, cache);
}

}  // namespace corvane::ffi
