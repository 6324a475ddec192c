// Collections decoded into a node region: the same trees as from the heap, storage
// that may be released from either side of the region's scope, and outputs whose
// region is dropped as a whole only when nothing in it owns heap storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "decode/value.hpp"

using namespace corvane::decode;
using corvane::resolver::ResolveMode;

namespace {

std::string large_mapping() {
    // Wider than the first chunk: its pair vector gets a chunk of its own.
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "key" + std::to_string(i) + ": [" + std::to_string(i) + ", x]\n";
    return text;
}

std::string deep_sequence() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "[";
    text += "1";
    for (int i = 0; i < 200; ++i) text += "]";
    return text;
}

struct RegionCase {
    const char* name;
    std::string text;
    bool owns_heap;  // a box or owned text was made, so the documents are released node by node
};

}  // namespace

TEST(DecodeRegion, TreesMatchHeapDecodingAndOwnershipIsTracked) {
    const RegionCase cases[] = {
        {"plain mapping", "a: 1\nb: [x, y, {c: d}]\nc: null\n", false},
        {"escaped text", "a: \"x\\ty\"\nb: |\n  block\n  text\n", false},
        {"large mapping", large_mapping(), false},
        {"deep nesting", deep_sequence(), false},
        {"custom tag", "a: !thing {b: 1}\n", true},
        {"anchor and alias", "a: &x [1, 2]\nb: *x\n", true},
        {"merge key", "base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n", true},
        {"converted big int", "a: 0x1ffffffffffffffffff\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeFlags flags;
        flags.share_anchors = true;
        auto heap = decode_stream(c.text, ResolveMode::Yaml12, flags);
        flags.node_region = true;
        auto region = decode_stream(c.text, ResolveMode::Yaml12, flags);
        ASSERT_TRUE(heap.has_value()) << heap.error().message;
        ASSERT_TRUE(region.has_value()) << region.error().message;
        EXPECT_EQ(heap->node_region, nullptr);
        ASSERT_NE(region->node_region, nullptr);
        EXPECT_EQ(region->node_region->owns_heap(), c.owns_heap);
        ASSERT_EQ(heap->documents.size(), region->documents.size());
        for (std::size_t i = 0; i < heap->documents.size(); ++i)
            EXPECT_TRUE(value_eq(heap->documents[i], region->documents[i]));
    }
}

TEST(DecodeRegion, FailedDecodeReleasesItsPartialTrees) {
    // Symptom to guard: partial trees held by the decoder outliving the region on failure.
    // Cause it would have: the region dropped before the decoder that still holds nodes.
    DecodeFlags flags;
    flags.node_region = true;
    flags.share_anchors = true;
    flags.dup_error = true;  // fails in the decoder, with nodes built and anchors held
    auto out = decode_stream("a: &x [1, {b: !t 2}]\nb: *x\na: 3\n", ResolveMode::Yaml12, flags);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, DecodeErrorKind::DuplicateKey);
}

TEST(DecodeRegion, StorageFromEitherSideIsReleasedByEither) {
    detail::NodeRegion region;
    std::vector<YamlValue> from_heap{};
    from_heap.push_back(YamlValue::make_int(1));
    std::vector<YamlValue> from_region;
    {
        detail::NodeRegion::Scope scope(&region);
        from_region.push_back(YamlValue::make_int(2));
        from_region.push_back(YamlValue::make_sequence(std::vector<YamlValue>(3)));
        from_heap.clear();
        from_heap.shrink_to_fit();  // heap storage released while the region is in scope
    }
    // Growing after the scope moves the items to the heap; the region block is left behind.
    for (int i = 0; i < 100; ++i) from_region.push_back(YamlValue::make_int(i));
    ASSERT_EQ(from_region.size(), 102u);
    EXPECT_EQ(from_region[1].items().size(), 3u);
    EXPECT_EQ(from_region[101].as_int(), 99);
}

TEST(DecodeRegion, MoveAssignmentDropsTheOldDocumentsBeforeTheirRegion) {
    DecodeFlags flags;
    flags.node_region = true;
    flags.share_anchors = true;  // a box: the old documents are released node by node
    auto first = decode_stream("a: &x [1, 2]\nb: *x\n", ResolveMode::Yaml12, flags);
    auto second = decode_stream("c: [3]\n", ResolveMode::Yaml12, flags);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    *first = std::move(*second);
    ASSERT_EQ(first->documents.size(), 1u);
    EXPECT_EQ(first->documents[0].pairs()[0].value.items()[0].as_int(), 3);
}

TEST(DecodeRegion, EndedRegionsLendTheirChunksWithoutTouchingLiveOnes) {
    // Symptom to guard: a tree changing under its owner, or two trees sharing storage.
    // Cause it would have: a chunk handed to the next region while still in use.
    const std::string text = large_mapping();
    DecodeFlags flags;
    auto expected = decode_stream(text, ResolveMode::Yaml12, flags);
    flags.node_region = true;
    auto live = decode_stream(text, ResolveMode::Yaml12, flags);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(live.has_value());
    for (int round = 0; round < 3; ++round) {
        auto passing = decode_stream(text, ResolveMode::Yaml12, flags);
        ASSERT_TRUE(passing.has_value());
        EXPECT_TRUE(value_eq(expected->documents[0], passing->documents[0]));
    }
    EXPECT_TRUE(value_eq(expected->documents[0], live->documents[0]));
}

TEST(DecodeRegion, HeapMadeCountsWhatATreeKeepsOnTheHeap) {
    detail::NodeRegion region;
    std::uint64_t before = detail::NodeRegion::heap_made();
    {
        detail::NodeRegion::Scope scope(&region);
        std::vector<YamlValue> carved(4);
        EXPECT_EQ(detail::NodeRegion::heap_made(), before);
        YamlValue text = YamlValue::make_string(Text::owned("owned"));  // owned even in a region
        EXPECT_EQ(detail::NodeRegion::heap_made(), before + 1);
    }
    before = detail::NodeRegion::heap_made();
    std::vector<YamlValue> heap(4);
    EXPECT_EQ(detail::NodeRegion::heap_made(), before + 1);
}
