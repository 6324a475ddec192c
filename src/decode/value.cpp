// The value tree's storage rules (shared text, iterative copy and release) and the
// operations every user relies on: equality, node counts and debug texts.
#include "decode/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "common/debug_text.hpp"
#include "common/hot.hpp"
#include "common/recursion.hpp"
#include "common/utf8.hpp"

namespace corvane::decode {

namespace detail {

namespace {
// Heap blocks and region blocks start with one word: null for the heap, the region
// otherwise. A word keeps the 8-byte alignment that nodes need.
constexpr std::size_t block_header = sizeof(void*);
// Each pointer handed out sits one header word past a block start that is at least word-aligned,
// so nodes stay aligned only while neither type needs more alignment than that word.
static_assert(alignof(YamlValue) <= block_header && alignof(YamlPair) <= block_header);

// The region that node_allocate carves collection storage from on this thread; null means the
// heap. Only Scope sets it, and it restores the previous value when the scope ends.
thread_local NodeRegion* active_region = nullptr;
// Only ever grows: each heap collection block, box and owned text made on this thread adds one, so
// two readings of heap_made that are equal mean nothing in between went to the heap.
thread_local std::uint64_t heap_blocks = 0;
}  // namespace

// Chunks of the regions that ended on this thread, largest first, for the next ones
// to take. A region big enough for chunks of hundreds of kilobytes would otherwise
// have them mapped fresh by the allocator on every call, and pay a page fault for
// every 4 KB it writes; smaller chunks the allocator reuses by itself. At most 4 MB
// is kept per thread. Plain data, so that a thread that never keeps a chunk pays
// nothing for it; the reaper, which frees what is kept when the thread ends, is set
// up by the first chunk kept.
struct NodeRegion::Spares {
    // Smaller chunks are never kept: keep refuses them and let_go frees them at once.
    static constexpr std::size_t min_size = 128 * 1024;
    // Cap on the sum of the sizes of all kept chunks on one thread.
    static constexpr std::size_t max_bytes = 4 * 1024 * 1024;
    // A singly linked list kept sorted largest first by keep, so take need only look at its head.
    Chunk* first = nullptr;
    std::size_t bytes = 0;

    // The largest spare when it has room for `size` bytes, else null.
    Chunk* take(std::size_t size) noexcept {
        // As the head is the largest spare, a head too small means no spare fits. take(0) returns
        // the head whenever the list is not empty, which the reaper uses to drain it.
        if (first == nullptr || first->size < size) return nullptr;
        Chunk* chunk = first;
        first = chunk->next;
        bytes -= chunk->size;
        return chunk;
    }
    bool keep(Chunk* chunk) noexcept {
        // A refused chunk is the caller's to free. Example: with 3 MB already kept, a 2 MB chunk
        // is refused because 3 + 2 MB exceeds the 4 MB cap.
        if (chunk->size < min_size || bytes + chunk->size > max_bytes) return false;
        // Walks past every strictly larger chunk, so a chunk is inserted ahead of any chunk of
        // equal size and the list stays sorted.
        Chunk** at = &first;
        while (*at != nullptr && (*at)->size > chunk->size) at = &(*at)->next;
        chunk->next = *at;
        *at = chunk;
        bytes += chunk->size;
        return true;
    }
};

// A thread-local whose destructor frees every chunk still kept when its thread ends.
struct NodeRegion::SparesReaper {
    SparesReaper() noexcept = default;
    SparesReaper(const SparesReaper&) = delete;
    SparesReaper& operator=(const SparesReaper&) = delete;
    ~SparesReaper() {
        while (Chunk* chunk = spares_.take(0)) ::operator delete(chunk);
    }
    // Empty: touching the thread-local is what sets up its destructor for this thread.
    void arm() noexcept {}
};

thread_local NodeRegion::Spares NodeRegion::spares_;
thread_local NodeRegion::SparesReaper NodeRegion::reaper_;

// Offers the chunk to this thread's spares and frees it if refused. The reaper is touched only
// after a chunk was actually kept.
CORVANE_HOT void NodeRegion::let_go(Chunk* chunk) noexcept {
    if (!spares_.keep(chunk)) {
        ::operator delete(chunk);
        return;
    }
    reaper_.arm();
}

// Every chunk goes through let_go, own-size ones included, so large chunks can serve the next
// region on this thread. Nothing built in the region is destroyed here; callers must have dropped
// or abandoned it first.
CORVANE_HOT NodeRegion::~NodeRegion() {
    while (chunks_ != nullptr) {
        Chunk* next = chunks_->next;
        let_go(chunks_);
        chunks_ = next;
    }
}

// Plain bump allocation with no alignment step: node_allocate passes only multiples of the header
// word, so the cursor stays word-aligned.
CORVANE_HOT void* NodeRegion::take(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - cursor_) < bytes) return take_slow(bytes);
    void* at = cursor_;
    cursor_ += bytes;
    return at;
}

// Example, on a fresh region: the first call makes an 8 KB chunk and sets the next size to 16 KB.
// A 5 KB request after that is over half of 16 KB, so it gets its own 5 KB chunk, and the next
// size still doubles.
CORVANE_HOT void* NodeRegion::take_slow(std::size_t bytes) {
    // Chunks double up to 4 MB, so a large tree needs few of them; a request bigger
    // than a chunk gets one of its own and the current chunk stays in use.
    std::size_t size = next_chunk_;
    if (next_chunk_ < 4 * 1024 * 1024) next_chunk_ *= 2;
    // A request over half a chunk would waste much of a shared chunk, so it gets an exact-size
    // chunk instead.
    bool own = bytes > size / 2;
    if (own) size = bytes;
    // Own-size chunks never come from the spares. A spare may be larger than `size`; end_ below
    // uses the chunk's own size, so all of it is used.
    Chunk* chunk = own ? nullptr : spares_.take(size);
    if (chunk == nullptr) {
        chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
        chunk->size = size;
    }
    // Every chunk, own or shared, joins chunks_, so the destructor and rewind can find it.
    chunk->next = chunks_;
    chunks_ = chunk;
    // The usable bytes start right after the two-word Chunk header, which keeps them word-aligned.
    char* start = reinterpret_cast<char*>(chunk + 1);
    // cursor_ and end_ still point into the previous chunk, so its remaining room stays in use.
    if (own) return start;
    current_ = chunk;
    cursor_ = start + bytes;
    end_ = start + chunk->size;
    return start;
}

// next_chunk_ is left as it is, so chunks made after a rewind keep the grown size.
void NodeRegion::rewind() noexcept {
    Chunk* chunk = chunks_;
    while (chunk != nullptr) {
        Chunk* next = chunk->next;
        if (chunk != current_) let_go(chunk);
        chunk = next;
    }
    chunks_ = current_;
    // Nothing was ever taken, so there is no chunk to keep.
    if (current_ == nullptr) {
        cursor_ = end_ = nullptr;
        return;
    }
    // current_ may still link to older chunks that were just let go; cutting the link leaves it as
    // the only chunk in the list.
    current_->next = nullptr;
    // end_ still marks the end of current_, so the whole chunk is free again.
    cursor_ = reinterpret_cast<char*>(current_ + 1);
}

// Called before a heap owner is made (owned text, tag box, shared box). Marking the scoped region
// makes release_in_region and DecodeOutput walk its trees instead of only reading them as Null.
void NodeRegion::note_heap_owner() noexcept {
    ++heap_blocks;
    if (active_region != nullptr) active_region->owns_heap_ = true;
}

std::uint64_t NodeRegion::heap_made() noexcept { return heap_blocks; }

// Saving the previous region lets scopes nest. An inner Scope(nullptr) sends allocations back to
// the heap until it ends.
CORVANE_HOT NodeRegion::Scope::Scope(NodeRegion* region) noexcept : previous_(active_region) { active_region = region; }

CORVANE_HOT NodeRegion::Scope::~Scope() { active_region = previous_; }

// Rounds up to a whole word and adds the header word. Example: 20 bytes becomes 24 plus 8, a
// 32-byte block, and the caller gets the block start plus 8. A request of 0 still takes one header
// word.
CORVANE_HOT void* node_allocate(std::size_t bytes) {
    bytes = (bytes + block_header - 1) / block_header * block_header + block_header;
    NodeRegion* region = active_region;
    void* block;
    // Region blocks are not counted in heap_blocks, so heap_made moves only for real heap blocks.
    if (region != nullptr) {
        block = region->take(bytes);
    } else {
        block = ::operator new(bytes);
        ++heap_blocks;
    }
    *static_cast<NodeRegion**>(block) = region;
    return static_cast<char*>(block) + block_header;
}

// Depends only on the header, not on the region in scope, so any thread may call it. Region blocks
// are left in place and come back when their region is rewound or dropped.
CORVANE_HOT void node_deallocate(void* block) noexcept {
    if (block == nullptr) return;
    char* start = static_cast<char*>(block) - block_header;
    if (*reinterpret_cast<NodeRegion**>(start) == nullptr) ::operator delete(start);
}

}  // namespace detail

// Empty input gives a Text with no owner and no count, so it reads as neither owned nor borrowed.
// Otherwise the new owner starts with one reference, held by the returned Text.
Text Text::owned(std::string bytes) {
    Text t;
    if (bytes.empty()) return t;
    detail::NodeRegion::note_heap_owner();
    auto* owner = new detail::TextOwner{1, std::move(bytes)};
    t.owner_ = owner;
    t.data_ = owner->bytes.data();
    t.size_ = owner->bytes.size();
    return t;
}

// The last reference deletes the buffer. owner_ is cleared, so a later release does nothing.
void Text::release_owner() noexcept {
    if (--owner_->refs == 0) delete owner_;
    owner_ = nullptr;
}

namespace {

// Nodes that may hold other nodes; a Shared box counts, since dropping the last
// reference to it drops what it holds.
bool is_container(ValueKind k) noexcept {
    // Tagged and Shared count here as well as the two collections, so the release and copy work
    // lists also take boxes.
    return k == ValueKind::Sequence || k == ValueKind::Mapping || k == ValueKind::Tagged || k == ValueKind::Shared;
}

}  // namespace

// Private access for the iterative algorithms of this file.
struct ValueAccess {
    static void destroy_shallow(YamlValue& v) noexcept { v.destroy_shallow(); }

    // Moves every container child of `v` to the end of `work`, leaving Null behind,
    // so that destroying `v` afterwards destroys scalars only.
    static void move_container_children(YamlValue& v, std::vector<YamlValue>& work) {
        // Scalars stay in place and are destroyed with their parent's storage. Each moved-out
        // container leaves a Null behind, so the parent's destructor recurses no further.
        switch (v.kind()) {
            case ValueKind::Sequence:
                for (auto& item : v.items())
                    if (is_container(item.kind())) work.push_back(std::move(item));
                break;
            case ValueKind::Mapping:
                for (auto& pair : v.pairs()) {
                    if (is_container(pair.key.kind())) work.push_back(std::move(pair.key));
                    if (is_container(pair.value.kind())) work.push_back(std::move(pair.value));
                }
                break;
            case ValueKind::Tagged:
                if (is_container(v.inner().kind())) work.push_back(std::move(v.inner()));
                break;
            // refs is not decremented here; the later destroy_shallow of v does that and deletes
            // the box, whose value is by then Null.
            case ValueKind::Shared:
                // Only the last reference takes the box's contents along.
                if (v.shared().refs == 1 && is_container(v.shared().value.kind()))
                    work.push_back(std::move(v.shared().value));
                break;
            default:
                break;
        }
    }

    // Same test as move_container_children but moves nothing, so release_tree can skip building a
    // work list for nodes with only scalar children.
    static bool has_container_children(const YamlValue& v) noexcept {
        switch (v.kind()) {
            case ValueKind::Sequence:
                for (auto& item : v.items())
                    if (is_container(item.kind())) return true;
                return false;
            case ValueKind::Mapping:
                for (auto& pair : v.pairs())
                    if (is_container(pair.key.kind()) || is_container(pair.value.kind())) return true;
                return false;
            case ValueKind::Tagged:
                return is_container(v.inner().kind());
            case ValueKind::Shared:
                return v.shared().refs == 1 && is_container(v.shared().value.kind());
            default:
                return false;
        }
    }

    // Release without recursion: container descendants go to a work list and each is
    // emptied of containers before its own storage is freed.
    static void release_tree(YamlValue& root) noexcept {
        // Nodes without container children skip building the work list altogether.
        if (has_container_children(root)) {
            std::vector<YamlValue> work;
            try {
                work.reserve(32);
                move_container_children(root, work);
                while (!work.empty()) {
                    // Taken from the back, so the walk is depth-first. The list holds pending
                    // containers, not a call stack, so depth costs no stack.
                    YamlValue v = std::move(work.back());
                    work.pop_back();
                    move_container_children(v, work);
                    v.destroy_shallow();
                    v.kind_ = ValueKind::Null;
                }
            } catch (const std::bad_alloc&) {
                // Out of memory while growing the work list: what is still held is
                // released by the ordinary destructors, which is correct if deep.
            }
        }
        // Freed last: its container children have all been moved out, so its own storage holds
        // only scalars and Nulls.
        root.destroy_shallow();
        root.kind_ = ValueKind::Null;
    }

    // A node with the same scalar payload, or an empty container sized like `src`.
    // A Shared node gets another reference to its box.
    static YamlValue shallow_clone(const YamlValue& src) {
        switch (src.kind()) {
            case ValueKind::Shared: {
                YamlValue v;
                v.kind_ = ValueKind::Shared;
                v.u_.shared = &src.shared();
                ++v.u_.shared->refs;
                return v;
            }
            case ValueKind::Sequence: {
                // Null items sized like the source, so copy_tree can fill them in place by index.
                // The vector takes its storage from the region in scope, if any.
                std::vector<YamlValue> items(src.items().size());
                return YamlValue::make_sequence(std::move(items));
            }
            case ValueKind::Mapping: {
                std::vector<YamlPair> pairs(src.pairs().size());
                return YamlValue::make_mapping(std::move(pairs));
            }
            case ValueKind::Tagged:
                return YamlValue::make_tagged(src.tag(), YamlValue());
            case ValueKind::Null:
                return YamlValue();
            case ValueKind::Bool:
                return YamlValue::make_bool(src.as_bool());
            case ValueKind::Int:
                return YamlValue::make_int(src.as_int());
            case ValueKind::BigInt:
                return YamlValue::make_big_int(src.text());
            case ValueKind::Float:
                return YamlValue::make_float(src.as_float());
            case ValueKind::String:
                return YamlValue::make_string(src.text());
            case ValueKind::Timestamp:
                return YamlValue::make_timestamp(src.as_timestamp());
        }
        // Reached only by a kind outside the enum; it yields Null.
        return YamlValue();
    }
};

YamlValue YamlValue::make_timestamp(const TimestampValue& t) noexcept {
    YamlValue v;
    v.kind_ = ValueKind::Timestamp;
    new (&v.u_.timestamp) TimestampValue(t);
    return v;
}

YamlValue YamlValue::make_sequence() noexcept { return make_sequence(std::vector<YamlValue>()); }

YamlValue YamlValue::make_mapping() noexcept { return make_mapping(std::vector<YamlPair>()); }

// The heap owner is noted first, so the scoped region knows that its trees hold boxes.
YamlValue YamlValue::make_tagged(Text tag, YamlValue inner) {
    detail::NodeRegion::note_heap_owner();
    auto* box = new TaggedValue{std::move(tag), std::move(inner)};
    YamlValue v;
    v.kind_ = ValueKind::Tagged;
    v.u_.tagged = box;
    return v;
}

// Returning a Shared value unchanged means a box made here never holds a Shared. Example:
// make_shared(make_shared(x)) gives one box with refs 1.
YamlValue YamlValue::make_shared(YamlValue inner) {
    if (inner.kind() == ValueKind::Shared) return inner;
    detail::NodeRegion::note_heap_owner();
    auto* box = new SharedValue{1, std::move(inner)};
    YamlValue v;
    v.kind_ = ValueKind::Shared;
    v.u_.shared = box;
    return v;
}

void YamlValue::release_container() noexcept { ValueAccess::release_tree(*this); }

// Frees only this node's storage. A Tagged box's delete destroys its inner value, and a Shared box
// is deleted only when its last reference goes; release_tree has already moved container children
// out.
void YamlValue::destroy_shallow() noexcept {
    switch (kind_) {
        case ValueKind::BigInt:
        case ValueKind::String:
            u_.text.~Text();
            break;
        case ValueKind::Sequence:
            u_.items.~vector();
            break;
        case ValueKind::Mapping:
            u_.pairs.~vector();
            break;
        case ValueKind::Tagged:
            delete u_.tagged;
            break;
        case ValueKind::Shared:
            if (--u_.shared->refs == 0) delete u_.shared;
            break;
        default:
            break;
    }
    // Reading as Null afterwards makes a later destructor or assignment do nothing.
    kind_ = ValueKind::Null;
}

YamlValue YamlValue::clone() const { return copy_tree(false); }

YamlValue YamlValue::expanded() const { return copy_tree(true); }

YamlValue YamlValue::copy_tree(bool expand) const {
    // Expanding copies what a box holds in place of the reference to it.
    auto through = [expand](const YamlValue& v) -> const YamlValue& {
        const YamlValue* at = &v;
        while (expand && at->kind() == ValueKind::Shared) at = &at->shared().value;
        return *at;
    };
    const YamlValue& top = through(*this);
    YamlValue root = ValueAccess::shallow_clone(top);
    // A Shared node passes this test when not expanding, but the switch below does nothing for it,
    // so its copy stays another reference to the same box.
    if (!is_container(top.kind())) return root;
    // Pending (source, destination) containers; destinations are sized up front and
    // never resized, so the pointers stay valid.
    std::vector<std::pair<const YamlValue*, YamlValue*>> work;
    work.reserve(32);
    work.emplace_back(&top, &root);
    // Copies one child and queues it if it has children of its own. Example, expanding a Sequence
    // holding an alias to a boxed Mapping of two pairs: the item becomes an empty two-pair
    // Mapping, which is queued and filled later.
    auto fill = [&](const YamlValue& from, YamlValue& dst) {
        const YamlValue& src = through(from);
        dst = ValueAccess::shallow_clone(src);
        if (is_container(src.kind())) work.emplace_back(&src, &dst);
    };
    while (!work.empty()) {
        // Copied out before pop_back, which would otherwise invalidate the reference.
        auto [src, dst] = work.back();
        work.pop_back();
        switch (src->kind()) {
            case ValueKind::Sequence:
                for (std::size_t i = 0; i < src->items().size(); ++i) fill(src->items()[i], dst->items()[i]);
                break;
            case ValueKind::Mapping:
                for (std::size_t i = 0; i < src->pairs().size(); ++i) {
                    fill(src->pairs()[i].key, dst->pairs()[i].key);
                    fill(src->pairs()[i].value, dst->pairs()[i].value);
                }
                break;
            case ValueKind::Tagged:
                fill(src->inner(), dst->inner());
                break;
            default:
                break;
        }
    }
    return root;
}

// Stops at the first difference. Boxes on either side are looked through, so a Shared node equals
// the unboxed value it holds.
bool value_eq(const YamlValue& a, const YamlValue& b) {
    std::vector<std::pair<const YamlValue*, const YamlValue*>> work;
    work.emplace_back(&a, &b);
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        while (x->kind() == ValueKind::Shared) x = &x->shared().value;
        while (y->kind() == ValueKind::Shared) y = &y->shared().value;
        // The same node (both sides reaching one box, or a and b being one value) is equal without
        // a walk, even when it holds a NaN.
        if (x == y) continue;
        if (x->kind() != y->kind()) return false;
        switch (x->kind()) {
            case ValueKind::Null:
                break;
            case ValueKind::Bool:
                if (x->as_bool() != y->as_bool()) return false;
                break;
            case ValueKind::Int:
                if (x->as_int() != y->as_int()) return false;
                break;
            case ValueKind::Float:
                // Plain IEEE comparison: 0.0 equals -0.0, and a NaN equals nothing, itself
                // included, apart from the same-node case above.
                if (!(x->as_float() == y->as_float())) return false;
                break;
            // Example: "+1_000" and "1000" differ as text but both give "1000", so they are equal.
            case ValueKind::BigInt:
                // Equal numbers: "+" and "_" of a literal as written carry no meaning.
                if (x->text().view() != y->text().view() &&
                    big_int_digits(x->text().view()) != big_int_digits(y->text().view()))
                    return false;
                break;
            case ValueKind::String:
                if (x->text().view() != y->text().view()) return false;
                break;
            case ValueKind::Timestamp: {
                auto& s = x->as_timestamp();
                auto& t = y->as_timestamp();
                // offset_minutes is compared only for DateTime, as an optional: two absent offsets
                // are equal, absent and present differ.
                if (s.kind != t.kind || s.year != t.year || s.month != t.month || s.day != t.day) return false;
                if (s.kind == TimestampKind::DateTime &&
                    (s.hour != t.hour || s.minute != t.minute || s.second != t.second ||
                     s.microsecond != t.microsecond || s.offset_minutes != t.offset_minutes))
                    return false;
                break;
            }
            case ValueKind::Sequence:
                // Sizes are checked first, so pairing children by index never runs past either
                // vector.
                if (x->items().size() != y->items().size()) return false;
                for (std::size_t i = 0; i < x->items().size(); ++i) work.emplace_back(&x->items()[i], &y->items()[i]);
                break;
            case ValueKind::Mapping:
                if (x->pairs().size() != y->pairs().size()) return false;
                for (std::size_t i = 0; i < x->pairs().size(); ++i) {
                    work.emplace_back(&x->pairs()[i].key, &y->pairs()[i].key);
                    work.emplace_back(&x->pairs()[i].value, &y->pairs()[i].value);
                }
                break;
            case ValueKind::Tagged:
                if (x->tag().view() != y->tag().view()) return false;
                work.emplace_back(&x->inner(), &y->inner());
                break;
            // Never reached: both sides were unwrapped above.
            case ValueKind::Shared:
                break;  // looked through above
        }
    }
    return true;
}

// visit_values enters a box at each reference, so boxed contents count once per reference.
// Example: a Sequence whose two items refer to one box holding an Int counts 3 (Sequence, Int,
// Int).
std::uint64_t count_nodes(const YamlValue& v) {
    std::uint64_t total = 0;
    visit_values(v, [&](const YamlValue& x) {
        if (!x.is(ValueKind::Shared)) ++total;  // a reference is not a node of its own
        return true;
    });
    return total;
}

// The count walks with a work list, so it needs no stack guard of its own.
std::uint64_t count_nodes_guarded(const YamlValue& v) { return count_nodes(v); }

// When the region owns no heap storage, reading the pairs as Null skips every destructor: their
// collections stay with the region and borrowed text needs no release.
void release_in_region(std::span<YamlPair> pairs, const detail::NodeRegion& region) noexcept {
    for (YamlPair& pair : pairs) {
        if (region.owns_heap()) {
            drop_yaml_value_iterative(std::move(pair.key));
            drop_yaml_value_iterative(std::move(pair.value));
        } else {
            pair.key.kind_ = pair.value.kind_ = ValueKind::Null;
        }
    }
}

void release_in_region(std::span<YamlValue> values, const detail::NodeRegion& region) noexcept {
    for (YamlValue& value : values) {
        if (region.owns_heap())
            drop_yaml_value_iterative(std::move(value));
        else
            value.kind_ = ValueKind::Null;
    }
}

// Moved into a local first, so the caller's value reads as Null right away; the local's destructor
// then finds Null and does nothing.
void drop_yaml_value_iterative(YamlValue&& v) noexcept {
    YamlValue taken(std::move(v));
    ValueAccess::release_tree(taken);
}

// Example: "+1_000_000" gives "1000000"; "-1_0" gives "-10", since only a leading "+" is dropped
// and "-" is kept. Empty text gives an empty string.
std::string big_int_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    if (!text.empty() && text[0] == '+') i = 1;
    for (; i < text.size(); ++i)
        if (text[i] != '_') out.push_back(text[i]);
    return out;
}

// ---- debug texts ---------------------------------------------------------------

namespace {

// 24 chars hold any long long: at most 19 digits and a sign.
void append_number(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void float_debug(std::string& out, double d) {
    if (std::isnan(d)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(d)) {
        out.append(d < 0 ? "-inf" : "inf");
        return;
    }
    char buf[64];
    double mag = std::fabs(d);
    if (mag == 0.0 || (mag >= 1e-4 && mag < 1e16)) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        std::string_view s(buf, r.ptr - buf);
        out.append(s);
        if (s.find('.') == std::string_view::npos) out.append(".0");
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, r.ptr - buf);
    std::size_t e = s.find('e');
    out.append(s.substr(0, e + 1));
    std::size_t k = e + 1;
    // A "+" exponent sign is dropped and a "-" kept; leading zeros go, though at least one digit
    // stays. Example: "1.5e-05" becomes "1.5e-5", "1e+00" becomes "1e0".
    if (s[k] == '+')
        ++k;
    else if (s[k] == '-')
        out.push_back(s[k++]);
    while (k + 1 < s.size() && s[k] == '0') ++k;
    out.append(s.substr(k));
}

// Prints every field as "name: number" inside braces. A Date shows only year, month and day; a
// DateTime adds the time fields and shows the offset as Some(n) or None.
void timestamp_debug(std::string& out, const TimestampValue& t) {
    auto field = [&](const char* name, long long v, bool last = false) {
        out.append(name);
        out.append(": ");
        append_number(out, v);
        out.append(last ? " }" : ", ");
    };
    if (t.is_date()) {
        out.append("Date { ");
        field("year", t.year);
        field("month", t.month);
        field("day", t.day, true);
        return;
    }
    out.append("DateTime { ");
    field("year", t.year);
    field("month", t.month);
    field("day", t.day);
    field("hour", t.hour);
    field("minute", t.minute);
    field("second", t.second);
    field("microsecond", t.microsecond);
    out.append("offset_minutes: ");
    if (t.offset_minutes) {
        out.append("Some(");
        append_number(out, *t.offset_minutes);
        out.append(")");
    } else {
        out.append("None");
    }
    out.append(" }");
}

// Nested values are printed by recursive calls made through guarded. Example: a sequence of Int 1
// and Int 2 gives Sequence([Int(1), Int(2)]). A Shared node prints only what its box holds, so a
// shared tree prints like its expanded copy.
void yaml_value_debug(std::string& out, const YamlValue& v) {
    switch (v.kind()) {
        case ValueKind::Null:
            out.append("Null");
            return;
        case ValueKind::Bool:
            out.append(v.as_bool() ? "Bool(true)" : "Bool(false)");
            return;
        case ValueKind::Int:
            out.append("Int(");
            append_number(out, v.as_int());
            out.push_back(')');
            return;
        case ValueKind::BigInt:
            out.append("BigInt(");
            append_debug_quoted(out, v.text().view());
            out.push_back(')');
            return;
        case ValueKind::Float:
            out.append("Float(");
            float_debug(out, v.as_float());
            out.push_back(')');
            return;
        case ValueKind::String:
            out.append("String(");
            append_debug_quoted(out, v.text().view());
            out.push_back(')');
            return;
        case ValueKind::Timestamp:
            out.append("Timestamp(");
            timestamp_debug(out, v.as_timestamp());
            out.push_back(')');
            return;
        case ValueKind::Sequence: {
            out.append("Sequence([");
            bool first = true;
            for (auto& item : v.items()) {
                if (!first) out.append(", ");
                first = false;
                guarded([&] { yaml_value_debug(out, item); });
            }
            out.append("])");
            return;
        }
        case ValueKind::Mapping: {
            out.append("Mapping([");
            bool first = true;
            for (auto& pair : v.pairs()) {
                if (!first) out.append(", ");
                first = false;
                out.push_back('(');
                guarded([&] { yaml_value_debug(out, pair.key); });
                out.append(", ");
                guarded([&] { yaml_value_debug(out, pair.value); });
                out.push_back(')');
            }
            out.append("])");
            return;
        }
        case ValueKind::Tagged:
            out.append("Tagged(");
            append_debug_quoted(out, v.tag().view());
            out.append(", ");
            guarded([&] { yaml_value_debug(out, v.inner()); });
            out.push_back(')');
            return;
        case ValueKind::Shared:
            guarded([&] { yaml_value_debug(out, v.shared().value); });
            return;
    }
}

// Convenience form that starts from an empty string and returns what the appending form wrote.
std::string yaml_value_debug(const YamlValue& v) {
    std::string out;
    yaml_value_debug(out, v);
    return out;
}

}  // namespace corvane::decode
