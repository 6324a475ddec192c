// The plain value tree: what decoding YAML text produces and what the writers, the
// Python conversions and the schema checks consume. No Python objects live here, so
// trees can be built, copied and released with the interpreter detached.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/hot.hpp"
#include "common/span.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::decode {

using resolver::TimestampKind;
using resolver::TimestampValue;

namespace detail {
// Heap home of an owned text, shared by every copy of it. The count is not atomic:
// a tree and all copies made from it belong to one call on one thread at a time.
struct TextOwner {
    std::size_t refs;
    std::string bytes;
};
}  // namespace detail

// UTF-8 text of a value. Either borrowed (a view: the bytes belong to someone else,
// which must outlive every tree and copy that refers to them: for decoded trees the
// input text and DecodeOutput::text_storage) or owned (a reference-counted buffer,
// the form for text made by conversions, e.g. from Python objects). Copying owned text
// adds a reference instead of copying bytes, so the copies that aliases make share
// their text with the original; the bytes of owned text never move.
class Text {
public:
    Text() noexcept = default;
    static Text borrowed(std::string_view view) noexcept {
        Text t;
        t.data_ = view.data();
        t.size_ = view.size();
        return t;
    }
    static Text owned(std::string bytes);

    Text(const Text& other) noexcept : data_(other.data_), size_(other.size_), owner_(other.owner_) {
        if (owner_) ++owner_->refs;
    }
    Text(Text&& other) noexcept : data_(other.data_), size_(other.size_), owner_(other.owner_) {
        other.data_ = nullptr;
        other.size_ = 0;
        other.owner_ = nullptr;
    }
    Text& operator=(Text other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(owner_, other.owner_);
        return *this;
    }
    ~Text() { release(); }

    std::string_view view() const noexcept { return {data_, size_}; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // True when the bytes belong to someone else (the input text).
    bool is_borrowed() const noexcept { return owner_ == nullptr && size_ != 0; }

    friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }

private:
    void release() noexcept {
        if (owner_) release_owner();
    }
    void release_owner() noexcept;

    const char* data_ = nullptr;
    std::size_t size_ = 0;
    detail::TextOwner* owner_ = nullptr;
};

class YamlValue;
struct YamlPair;

namespace detail {
// Storage of collections (the item and pair vectors). By default it comes from the
// heap; while a NodeRegion is in scope on a thread, it is carved from that region
// instead, which hands out bytes by bumping a pointer and frees them all at once when
// it is dropped. Each block carries one word saying which of the two it came from, so
// any thread can release any vector: a region block is simply left to its region.
class NodeRegion {
public:
    NodeRegion() noexcept = default;
    NodeRegion(const NodeRegion&) = delete;
    NodeRegion& operator=(const NodeRegion&) = delete;
    ~NodeRegion();

    void* take(std::size_t bytes);
    // Makes all the room taken so far free again, keeping the chunk in use; nothing
    // taken from the region may be alive any more.
    void rewind() noexcept;

    // Whether a node that owns heap storage (a tag or anchor box, owned text) was
    // made while this region was in scope. If not, a tree in the region owns nothing
    // else, and dropping the region alone releases it.
    bool owns_heap() const noexcept { return owns_heap_; }
    static void note_heap_owner() noexcept;
    // For a tree whose collections were carved from this region only here and there
    // (see heap_made): says that it may hold heap storage after all.
    void mark_owns_heap() noexcept { owns_heap_ = true; }
    // How many heap blocks this thread has made for trees so far: collections outside
    // a region, boxes and owned texts. When it has not moved while a tree was built,
    // nothing in that tree is on the heap.
    static std::uint64_t heap_made() noexcept;

    // Makes this region (the heap, for null) the source of collection storage on this
    // thread until the scope ends. Whatever is built meanwhile must be dropped before
    // the region.
    class Scope {
    public:
        explicit Scope(NodeRegion* region) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        NodeRegion* previous_;
    };

private:
    struct Chunk {
        Chunk* next;
        std::size_t size;  // usable bytes after this header
    };
    struct Spares;
    struct SparesReaper;
    static thread_local Spares spares_;
    static thread_local SparesReaper reaper_;
    void* take_slow(std::size_t bytes);
    static void let_go(Chunk* chunk) noexcept;

    Chunk* chunks_ = nullptr;
    Chunk* current_ = nullptr;  // the chunk cursor_ runs in
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    // Small at first: a small document's tree fits, and a first call in a process
    // (which pays a page fault for each fresh page) does not map 64 KB it never fills.
    std::size_t next_chunk_ = 8 * 1024;
    bool owns_heap_ = false;
};

void* node_allocate(std::size_t bytes);
void node_deallocate(void* block) noexcept;
}  // namespace detail
}  // namespace corvane::decode

namespace corvane::decode::detail {
// Collections of the value tree take their storage through the node storage above;
// the vector types stay std::vector<YamlValue> and std::vector<YamlPair> for every
// user, through the two specializations of std::allocator below.
template <class T>
struct NodeAllocator {
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(node_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { node_deallocate(p); }
};
}  // namespace corvane::decode::detail

template <>
struct std::allocator<corvane::decode::YamlValue> : corvane::decode::detail::NodeAllocator<corvane::decode::YamlValue> {
    constexpr allocator() noexcept = default;
    template <class U>
    constexpr allocator(const std::allocator<U>&) noexcept {}
    friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};
template <>
struct std::allocator<corvane::decode::YamlPair> : corvane::decode::detail::NodeAllocator<corvane::decode::YamlPair> {
    constexpr allocator() noexcept = default;
    template <class U>
    constexpr allocator(const std::allocator<U>&) noexcept {}
    friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

namespace corvane::decode {

enum class ValueKind : std::uint8_t {
    Null = 0,
    Bool = 1,
    Int = 2,
    BigInt = 3,
    Float = 4,
    String = 5,
    Timestamp = 6,
    Sequence = 7,
    Mapping = 8,
    Tagged = 9,
    Shared = 10,  // one anchored node that several places of the tree refer to
};

struct TaggedValue;
struct SharedValue;

// One node of the value tree: a tagged union of 32 bytes. Collections keep their
// children inline in a std::vector; `Tagged` boxes its tag and inner value.
//
// `BigInt` text is either decimal digits from a converted prefixed or leading-zero
// literal ("-" in front when negative), or a decimal literal exactly as written,
// which may carry a leading "+" and, under YAML 1.1, "_": read it as a number only
// through `big_int_digits`, which drops both.
//
// `Shared` refers to a node held in a reference-counted box: decoding with
// `share_anchors` puts every anchored node in one and makes each alias another
// reference to the same box, so the tree grows with the text rather than with
// what the aliases expand to. Only the readers that asked for it meet `Shared`.
//
// Values are move-only; `clone()` makes a deep copy whose owned text is shared with
// the original (no bytes are copied) and whose borrowed text stays borrowed; a
// `Shared` node's copy refers to the same box, while `expanded()` copies through
// every box, giving a tree without `Shared`. Copying and destruction never
// recurse, so trees of any depth are safe to copy and drop.
class YamlValue {
public:
    YamlValue() noexcept : kind_(ValueKind::Null) {}
    static YamlValue make_null() noexcept { return YamlValue(); }
    static YamlValue make_bool(bool b) noexcept;
    static YamlValue make_int(std::int64_t i) noexcept;
    static YamlValue make_big_int(Text digits) noexcept;
    static YamlValue make_float(double d) noexcept;
    static YamlValue make_string(Text text) noexcept;
    static YamlValue make_timestamp(const TimestampValue& t) noexcept;
    static YamlValue make_sequence() noexcept;  // empty
    static YamlValue make_sequence(std::vector<YamlValue> items) noexcept;
    static YamlValue make_mapping() noexcept;  // empty
    static YamlValue make_mapping(std::vector<YamlPair> pairs) noexcept;
    static YamlValue make_tagged(Text tag, YamlValue inner);
    // Boxes `inner`; a value that is already Shared comes back as it is.
    static YamlValue make_shared(YamlValue inner);

    // The same scalars and collections made in place, replacing what the value held: a
    // node made as a temporary and moved at once is read back while its bytes are still
    // on their way to the cache, and that wait was the largest single cost of decoding
    // (and of building a tree to write).
    void set_null() noexcept;
    void set_bool(bool b) noexcept;
    void set_int(std::int64_t i) noexcept;
    void set_float(double d) noexcept;
    void set_string(Text text) noexcept;
    void set_sequence(std::vector<YamlValue> items) noexcept;
    void set_mapping(std::vector<YamlPair> pairs) noexcept;

    YamlValue(YamlValue&& other) noexcept;
    YamlValue& operator=(YamlValue&& other) noexcept;
    YamlValue(const YamlValue&) = delete;
    YamlValue& operator=(const YamlValue&) = delete;
    ~YamlValue();

    YamlValue clone() const;
    YamlValue expanded() const;

    ValueKind kind() const noexcept { return kind_; }
    bool is(ValueKind k) const noexcept { return kind_ == k; }

    // Accessors; calling one for another variant is a programming error.
    bool as_bool() const noexcept { return u_.boolean; }
    std::int64_t as_int() const noexcept { return u_.integer; }
    double as_float() const noexcept { return u_.floating; }
    const Text& text() const noexcept { return u_.text; }  // String and BigInt
    const TimestampValue& as_timestamp() const noexcept { return u_.timestamp; }
    std::vector<YamlValue>& items() noexcept { return u_.items; }
    const std::vector<YamlValue>& items() const noexcept { return u_.items; }
    std::vector<YamlPair>& pairs() noexcept { return u_.pairs; }
    const std::vector<YamlPair>& pairs() const noexcept { return u_.pairs; }
    const Text& tag() const noexcept;  // Tagged
    const TaggedValue& tagged() const noexcept { return *u_.tagged; }
    YamlValue& inner() noexcept;  // Tagged
    const YamlValue& inner() const noexcept;
    SharedValue& shared() const noexcept { return *u_.shared; }  // Shared: the box, also its identity

private:
    friend struct ValueAccess;
    friend struct DecodeOutput;
    friend void release_in_region(std::span<YamlPair>, const detail::NodeRegion&) noexcept;
    friend void release_in_region(std::span<YamlValue>, const detail::NodeRegion&) noexcept;
    static bool holds_text(ValueKind k) noexcept { return k == ValueKind::String || k == ValueKind::BigInt; }
    static bool is_container(ValueKind k) noexcept { return k >= ValueKind::Sequence; }
    void destroy_shallow() noexcept;  // frees this node's own storage; children must already be gone
    void steal(YamlValue& other) noexcept;
    void release_container() noexcept;  // the whole subtree, without recursion
    YamlValue copy_tree(bool expand) const;

    ValueKind kind_;
    union Payload {
        Payload() noexcept : integer(0) {}
        ~Payload() {}
        bool boolean;
        std::int64_t integer;
        double floating;
        Text text;
        TimestampValue timestamp;
        std::vector<YamlValue> items;
        std::vector<YamlPair> pairs;
        TaggedValue* tagged;
        SharedValue* shared;
    } u_;
};

struct YamlPair {
    YamlValue key;
    YamlValue value;
};

struct TaggedValue {
    Text tag;
    YamlValue inner;
};

// The count is not atomic, for the reason given at TextOwner. `merged` belongs to
// the merge pass, which resolves each box once however often it is referred to.
struct SharedValue {
    std::size_t refs;
    YamlValue value;
    bool merged = false;
};

}  // namespace corvane::decode

namespace corvane::decode {

inline const Text& YamlValue::tag() const noexcept { return u_.tagged->tag; }

// Building, moving and dropping nodes happens once or more per node of every tree:
// the cases without children stay inline, containers take the iterative road.
inline YamlValue YamlValue::make_bool(bool b) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::Bool;
    v.u_.boolean = b;
    return v;
}
inline YamlValue YamlValue::make_int(std::int64_t i) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::Int;
    v.u_.integer = i;
    return v;
}
inline YamlValue YamlValue::make_float(double d) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::Float;
    v.u_.floating = d;
    return v;
}
inline YamlValue YamlValue::make_big_int(Text digits) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::BigInt;
    new (&v.u_.text) Text(std::move(digits));
    return v;
}
inline YamlValue YamlValue::make_string(Text text) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::String;
    new (&v.u_.text) Text(std::move(text));
    return v;
}
inline YamlValue YamlValue::make_sequence(std::vector<YamlValue> items) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::Sequence;
    new (&v.u_.items) std::vector<YamlValue>(std::move(items));
    return v;
}
inline YamlValue YamlValue::make_mapping(std::vector<YamlPair> pairs) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::Mapping;
    new (&v.u_.pairs) std::vector<YamlPair>(std::move(pairs));
    return v;
}

// Every payload (a text's three words, a vector's three pointers, a timestamp, a box
// pointer) can be relocated by copying its bytes: none points into itself. A move is
// therefore one 32-byte copy with no branch on the kind, which matters because trees
// are built by moving each node several times. The source keeps stale bytes but reads
// as Null, so its payload's destructor never runs.
static_assert(std::is_trivially_copyable_v<TimestampValue>);
inline void YamlValue::steal(YamlValue& other) noexcept {
    kind_ = other.kind_;
    std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof(Payload));
    other.kind_ = ValueKind::Null;
}

inline YamlValue::YamlValue(YamlValue&& other) noexcept { steal(other); }

inline void YamlValue::set_null() noexcept {
    if (is_container(kind_))
        release_container();
    else if (holds_text(kind_))
        u_.text.~Text();
    kind_ = ValueKind::Null;
}
inline void YamlValue::set_bool(bool b) noexcept {
    set_null();
    u_.boolean = b;
    kind_ = ValueKind::Bool;
}
inline void YamlValue::set_int(std::int64_t i) noexcept {
    set_null();
    u_.integer = i;
    kind_ = ValueKind::Int;
}
inline void YamlValue::set_float(double d) noexcept {
    set_null();
    u_.floating = d;
    kind_ = ValueKind::Float;
}
inline void YamlValue::set_string(Text text) noexcept {
    set_null();
    new (&u_.text) Text(std::move(text));
    kind_ = ValueKind::String;
}
inline void YamlValue::set_sequence(std::vector<YamlValue> items) noexcept {
    set_null();
    new (&u_.items) std::vector<YamlValue>(std::move(items));
    kind_ = ValueKind::Sequence;
}
inline void YamlValue::set_mapping(std::vector<YamlPair> pairs) noexcept {
    set_null();
    new (&u_.pairs) std::vector<YamlPair>(std::move(pairs));
    kind_ = ValueKind::Mapping;
}

inline YamlValue& YamlValue::operator=(YamlValue&& other) noexcept {
    if (this == &other) return *this;
    if (is_container(kind_)) {
        // `other` may live inside this tree (v = std::move(v.items()[0])): detach it first.
        YamlValue taken(std::move(other));
        release_container();
        steal(taken);
        return *this;
    }
    if (holds_text(kind_)) u_.text.~Text();
    steal(other);
    return *this;
}

CORVANE_HOT inline YamlValue::~YamlValue() {
    if (is_container(kind_))
        release_container();
    else if (holds_text(kind_))
        u_.text.~Text();
}
inline YamlValue& YamlValue::inner() noexcept { return u_.tagged->inner; }
inline const YamlValue& YamlValue::inner() const noexcept { return u_.tagged->inner; }

enum class DecodeErrorKind : std::uint8_t {
    Parse = 0,         // scanner errors and every decoder failure not listed below
    DuplicateKey = 1,  // "duplicate mapping key: {}"
    ComplexKey = 2,    // "complex mapping key ({} used as a key)"
    Stopped = 3,       // a RootFeed refused an entry; it holds the reason
    Refeed = 4,        // a RootFeed was handed entries too early (see decode_stream)
};

// Why decoding stopped. The span is that of the event concerned, all zero when the
// failure lies past the last event; the message carries no position.
struct DecodeFailure {
    std::string message;
    Span span;
    DecodeErrorKind kind = DecodeErrorKind::Parse;
};

// The documents of one stream in order, and the warnings in the order found.
// Lifetimes: strings in the documents may view the input text (keep it alive as long
// as any document or copy of one) or `text_storage`, which owns the texts the scanner
// had to build (escapes, folding, block scalars). Keep `text_storage` with the
// documents: move the whole output, or copy the shared pointer along with a document.
// `node_region` is set only when the caller asked for it (DecodeFlags::node_region):
// the collections of the documents then live in it, so the documents, and every
// part of them, must be dropped before the output is; such outputs are consumed
// within one call and never handed on.
struct DecodeOutput {
    std::unique_ptr<detail::NodeRegion> node_region;  // declared first: dropped after the documents
    std::vector<YamlValue> documents;
    std::vector<std::string> warnings;
    std::shared_ptr<const void> text_storage;

    DecodeOutput() noexcept = default;
    DecodeOutput(DecodeOutput&&) noexcept = default;
    // Through a temporary, so that what this output held is dropped documents first.
    DecodeOutput& operator=(DecodeOutput&& other) noexcept {
        DecodeOutput taken(std::move(other));
        std::swap(node_region, taken.node_region);
        std::swap(documents, taken.documents);
        std::swap(warnings, taken.warnings);
        std::swap(text_storage, taken.text_storage);
        return *this;
    }
    // When the documents live in a region that owns everything they hold, the region
    // is released as a whole instead of node by node.
    CORVANE_HOT ~DecodeOutput() {
        if (node_region && !node_region->owns_heap())
            for (YamlValue& document : documents) document.kind_ = ValueKind::Null;
    }
};

// Structural equality: variants must match (Int 1, Float 1.0 and Bool true differ),
// floats compare as IEEE doubles, mappings compare pair by pair in order.
bool value_eq(const YamlValue& a, const YamlValue& b);

// Calls `visit(const YamlValue&)` on `root` and on every value below it (items, keys
// and values, a tagged value's inner one, what a shared value holds) until it returns
// false, and then returns false. A work list, not recursion: any depth is safe.
template <class Visit>
bool visit_values(const YamlValue& root, Visit&& visit) {
    std::vector<const YamlValue*> work{&root};
    while (!work.empty()) {
        const YamlValue* value = work.back();
        work.pop_back();
        if (!visit(*value)) return false;
        switch (value->kind()) {
            case ValueKind::Sequence:
                for (const YamlValue& item : value->items()) work.push_back(&item);
                break;
            case ValueKind::Mapping:
                for (const YamlPair& pair : value->pairs()) {
                    work.push_back(&pair.key);
                    work.push_back(&pair.value);
                }
                break;
            case ValueKind::Tagged:
                work.push_back(&value->inner());
                break;
            case ValueKind::Shared:
                work.push_back(&value->shared().value);
                break;
            default:
                break;
        }
    }
    return true;
}

// 1 per node: scalars count 1, collections 1 plus their children, Tagged 1 plus its inner value.
std::uint64_t count_nodes(const YamlValue& v);
std::uint64_t count_nodes_guarded(const YamlValue& v);

// Releases a tree without recursion. (Destroying a YamlValue does the same; this
// names the hand-over for the callers that hold trees across the Python boundary.)
void drop_yaml_value_iterative(YamlValue&& v) noexcept;
// Lets go of pairs made while `region` was in scope, without walking them: when the
// region owns nothing besides their collections they just read as Null afterwards,
// and their storage goes back with the region; otherwise they are released.
void release_in_region(std::span<YamlPair> pairs, const detail::NodeRegion& region) noexcept;
void release_in_region(std::span<YamlValue> values, const detail::NodeRegion& region) noexcept;

// The digits of a BigInt read as a number: leading "+" and every "_" removed.
std::string big_int_digits(std::string_view text);

// Debug texts, used inside messages: Int(-12), Float(1e16), String("a\n"), ...
void yaml_value_debug(std::string& out, const YamlValue& v);
std::string yaml_value_debug(const YamlValue& v);
void timestamp_debug(std::string& out, const TimestampValue& t);
// A text payload in double quotes with the escapes that debug texts use.
// The shortest text that reads back as the same double, as debug texts show it.
void float_debug(std::string& out, double d);

}  // namespace corvane::decode
