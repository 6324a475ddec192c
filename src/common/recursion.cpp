// Stack bounds per thread and the switch onto new segments (ucontext). The bounds
// of the segment we run on are kept per thread so nested switches measure right.
#include "common/recursion.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

#include "common/hot.hpp"
#include "common/panic.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#ifdef CORVANE_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace corvane {

namespace {
struct Bounds {
    char* low = nullptr;  // lowest usable address (stacks grow down)
    bool known = false;
    bool probed = false;
};
struct Trampoline;

// The guard's state, read by every guarded step, kept together so that a step
// finds all of it through one lookup of the module's thread-local block. It stays
// general-dynamic: the initial-exec model would make that lookup a plain load, but
// it moves the module's whole block into the loader's small static TLS surplus,
// and a thread started with a small stack was seen reading a clobbered pointer
// from it.
struct GuardState {
    Bounds current;
    StackSegmentObserver* observer = nullptr;
    Trampoline* pending = nullptr;
};
thread_local GuardState state;

// The main thread's bounds without pthread_getattr_np, which reads and parses the
// whole of /proc/self/maps (about 100 us, most of what a first small load cost).
// The kernel puts the executable's name at the very top of the main stack, and the
// stack may grow to the soft limit below that top. The answer is only trusted where
// nothing else can be mapped in that range: the kernel keeps its mappings at least
// 128 MB below the stack top, so a limit above that (or none) is left to glibc.
CORVANE_HOT bool probe_main_stack(char* frame) noexcept {
#if defined(__linux__)
    constexpr std::uint64_t mapping_gap = std::uint64_t{128} << 20;
    const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name == nullptr) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > mapping_gap)
        return false;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void*);
    if (page == 0 || top % page != 0 || top < limit.rlim_cur) return false;
    const std::uintptr_t low = top - limit.rlim_cur;
    const auto here = reinterpret_cast<std::uintptr_t>(frame);
    if (here <= low || here >= top) return false;  // another thread's stack, or a segment of ours
    state.current.low = reinterpret_cast<char*>(low);
    state.current.known = true;
    return true;
#else
    (void)frame;
    return false;
#endif
}

CORVANE_HOT void probe_thread_stack() noexcept {
    state.current.probed = true;
    if (probe_main_stack(static_cast<char*>(__builtin_frame_address(0)))) return;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
        pthread_attr_getguardsize(&attr, &guard);
        state.current.low = static_cast<char*>(addr) + guard;
        state.current.known = true;
    }
    pthread_attr_destroy(&attr);
}

struct Trampoline {
    void (*fn)(void*);
    void* arg;
    ucontext_t* back;
#ifdef CORVANE_ASAN
    void* fake_stack = nullptr;
    const void* caller_bottom = nullptr;
    std::size_t caller_size = 0;
#endif
};

void segment_entry() {
    Trampoline* t = state.pending;
#ifdef CORVANE_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &t->caller_bottom, &t->caller_size);
#endif
    // fn never throws: guarded() wraps the step and carries exceptions itself.
    t->fn(t->arg);
#ifdef CORVANE_ASAN
    __sanitizer_start_switch_fiber(nullptr, t->caller_bottom, t->caller_size);
#endif
}
}  // namespace

CORVANE_HOT std::optional<std::size_t> stack_remaining() noexcept {
    if (!state.current.probed) probe_thread_stack();
    if (!state.current.known) return std::nullopt;
    // The frame address, not the address of a local: under AddressSanitizer locals
    // may live on a heap-allocated fake stack.
    char* sp = static_cast<char*>(__builtin_frame_address(0));
    if (sp <= state.current.low) return 0;
    return static_cast<std::size_t>(sp - state.current.low);
}

CORVANE_HOT StackSegmentObserver* set_stack_segment_observer(StackSegmentObserver* next) noexcept {
    StackSegmentObserver* previous = state.observer;
    state.observer = next;
    return previous;
}

void run_on_new_segment(void (*fn)(void*), void* arg, std::size_t size) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t total = size + page;
    void* map =
        mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    // The lowest page stays inaccessible, so running off the segment faults at once.
    mprotect(map, page, PROT_NONE);
    char* low = static_cast<char*>(map) + page;

    if (!state.current.probed) probe_thread_stack();
    Bounds saved = state.current;
    StackSegmentObserver* watching = state.observer;

    ucontext_t here{}, there{};
    getcontext(&there);
    there.uc_stack.ss_sp = low;
    there.uc_stack.ss_size = size;
    there.uc_link = &here;
    makecontext(&there, segment_entry, 0);
    Trampoline t{fn, arg, &here};
    Trampoline* outer = state.pending;
    state.pending = &t;
    state.current = Bounds{low, true, true};
    if (watching) watching->entered(low, size);
#ifdef CORVANE_ASAN
    __sanitizer_start_switch_fiber(&t.fake_stack, low, size);
#endif
    swapcontext(&here, &there);
#ifdef CORVANE_ASAN
    __sanitizer_finish_switch_fiber(t.fake_stack, nullptr, nullptr);
#endif
    if (watching) watching->left();
    state.current = saved;
    state.pending = outer;
    munmap(map, total);
}

}  // namespace corvane
