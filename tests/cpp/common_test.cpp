// The shared helpers: UTF-8 validation details, white space, text formatting,
// seeded hashing and the recursion guard.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

using namespace corvane;

TEST(Utf8, ValidationDetails) {
    struct Case {
        std::string bytes;
        const char* detail;  // nullptr: valid
    } cases[] = {
        {"", nullptr},
        {"plain ascii text longer than eight bytes", nullptr},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xFF"
         "b",
         "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"ok\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"12345678\xF0\x9F", "incomplete utf-8 byte sequence from index 8"},
    };
    // Each case either expects success or compares the exact detail text, so any change to the
    // wording, or to the length and index a failure reports, breaks this loop.
    for (const auto& c : cases) {
        auto r = utf8::validate(c.bytes);
        if (c.detail == nullptr) {
            EXPECT_TRUE(r.has_value()) << c.bytes;
        } else {
            // ASSERT rather than EXPECT because the next line reads r.error(), which is only
            // meaningful on a failed result.
            ASSERT_FALSE(r.has_value()) << c.detail;
            EXPECT_EQ(r.error().detail(), c.detail);
        }
    }
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
    for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
        std::string s;
        utf8::append(s, cp);
        char32_t back = 0;
        // decode returns the number of bytes it consumed. A round trip must consume the whole
        // encoding, for example 3 bytes for U+20AC and 4 for U+10FFFF.
        EXPECT_EQ(utf8::decode(s, 0, back), static_cast<int>(s.size()));
        EXPECT_EQ(back, cp);
    }
    char32_t cp;
    // A truncated sequence yields 0 bytes consumed, and cp is not read afterwards.
    EXPECT_EQ(utf8::decode("\xE2\x82", 0, cp), 0);
}

TEST(Utf8, WhiteSpaceTrimming) {
    EXPECT_EQ(utf8::trim(" \t\u3000x y\u00a0\r\n"), "x y");
    EXPECT_EQ(utf8::trim("\u2028\u0085"), "");
    EXPECT_EQ(utf8::trim("\ufeffx"), "\ufeffx");                  // a byte-order mark is not white space
    EXPECT_EQ(utf8::trim_end("x\u200b"), "x\u200b");              // zero-width space is not either
    // The count is in bytes: VT, FF, CR and space make 4, and the backspace stops it.
    EXPECT_EQ(utf8::white_space_prefix("\x0b\x0c\r \x08x"), 4u);  // ASCII by its own rule: VT to CR, space
    EXPECT_EQ(utf8::white_space_prefix(" \xc2\xa0\x1f"), 3u);
}

TEST(Text, Format) {
    // Each {} takes the next argument in order, whether it is a string, an unsigned or a 64-bit
    // value.
    EXPECT_EQ(format("{} at line {}, column {}", "oops", 3u, std::uint64_t{7}), "oops at line 3, column 7");
    EXPECT_EQ(format("no placeholders"), "no placeholders");
    // A char argument is written as its character, not its number.
    EXPECT_EQ(format("{}{}", -5, 'c'), "-5c");
}

TEST(Hash, SeededAndStable) {
    EXPECT_EQ(hash_text("abc"), hash_text(std::string("abc")));
    EXPECT_NE(hash_text("abc"), hash_text("abd"));
    // Equal bytes under seeds 1 and 2 must differ, so the third argument really reaches the
    // result.
    EXPECT_NE(hash_bytes("abc", 3, 1), hash_bytes("abc", 3, 2));
    // The two inputs differ only in their seventeenth byte, so bytes past the first sixteen must
    // change the hash.
    EXPECT_NE(hash_text("0123456789abcdefX"), hash_text("0123456789abcdefY"));
}

namespace {
// A walk far deeper than a 256 KiB thread stack allows without the guard.
std::size_t deep(std::size_t n) {
    // The volatile 512-byte array gives every frame real size, so 200,000 levels need about 100 MB
    // of stack.
    volatile char pad[512];
    pad[0] = static_cast<char>(n);
    // At the bottom pad[0] holds 0, so the sum of the +1 at each level equals the depth.
    if (n == 0) return pad[0];
    // The walk can pass the thread's 256 KiB only if guarded moves it onward when stack runs low.
    return guarded([&] { return deep(n - 1) + 1; });
}

void* run_deep(void* out) {
    *static_cast<std::size_t*>(out) = deep(200'000);
    return nullptr;
}
}  // namespace

// The main thread's bound is worked out without glibc's /proc walk; a bound too low
// would send walks to new segments early, one too high would let them run off the stack.
TEST(RecursionGuard, MainThreadBoundMatchesGlibc) {
    auto ours = stack_remaining();
    ASSERT_TRUE(ours.has_value());
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void* low = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
    pthread_attr_destroy(&attr);
    // glibc's figure is the distance from this frame down to the stack's low end, which assumes a
    // downward-growing stack.
    auto glibc = static_cast<std::size_t>(static_cast<char*>(__builtin_frame_address(0)) - static_cast<char*>(low));
    // Our bound may exceed glibc's by at most one 4096-byte page, or fall short by at most 64 KiB.
    EXPECT_LE(*ours, glibc + 4096);
    EXPECT_GE(*ours + 64 * 1024, glibc);
}

TEST(RecursionGuard, DeepWalkOnSmallThreadStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    std::size_t result = 0;
    pthread_t thread;
    // The thread writes result before pthread_join returns, so reading it after the join is
    // ordered.
    ASSERT_EQ(pthread_create(&thread, &attr, run_deep, &result), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result, 200'000u);
}

namespace {
std::size_t throw_at_bottom(std::size_t n) {
    volatile char pad[1024];
    pad[0] = 1;
    // This throw must unwind through every guarded call and each segment to reach the catch in
    // run_throwing.
    if (n == 0) throw std::runtime_error("bottom");
    return guarded([&] { return throw_at_bottom(n - 1) + pad[0]; });
}

void* run_throwing(void* out) {
    try {
        throw_at_bottom(100'000);  // ~100 MiB of frames: several segments deep
    } catch (const std::runtime_error& e) {
        *static_cast<std::string*>(out) = e.what();
    }
    return nullptr;
}
}  // namespace

TEST(RecursionGuard, ExceptionsCrossSegments) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    std::string caught;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_throwing, &caught), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // caught stays empty unless the exception arrives with its message intact.
    EXPECT_EQ(caught, "bottom");
}

TEST(RecursionGuard, ReturnsReferencesAndValues) {
    int x = 5;
    // The explicit int& return type makes guarded pass back a reference; comparing addresses shows
    // it is not a copy.
    int& r = guarded([&]() -> int& { return x; });
    EXPECT_EQ(&r, &x);
    std::string s;
    // The lambda captures nothing and reaches its target only through the void* argument, here &s.
    run_on_new_segment([](void* p) { *static_cast<std::string*>(p) = "ran"; }, &s);
    EXPECT_EQ(s, "ran");
}
