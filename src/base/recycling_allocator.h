#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

// Memory for the small objects that every received message makes and drops again
// (its records, URIs, addresses, the message itself): single objects up to a few
// hundred bytes, taken from and given back to a per-thread list of blocks of their
// size instead of the C heap, which costs more than the parse of a short header.
// A block freed on another thread joins that thread's lists; the lists hold a
// bounded number of blocks and give them back to the heap when their thread ends.
// Sanitizer builds use the heap directly, so that a use after free is still caught.
namespace calvoro {

namespace recycling {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kEnabled = false;
#else
inline constexpr bool kEnabled = true;
#endif
#else
inline constexpr bool kEnabled = true;
#endif

inline constexpr std::size_t kGranule = 16;
inline constexpr std::size_t kClasses = 80;        // blocks up to 1280 bytes
inline constexpr std::uint32_t kKeptPerClass = 64; // what an idle thread holds, per size

struct Block {
    Block* next;
};

// Trivial, so that it is usable until its thread's very end; `closed` once the
// thread's lists were given back.
struct Lists {
    Block* head[kClasses];
    std::uint32_t count[kClasses];
    bool closed;
};

inline thread_local Lists t_lists{};

struct Drain {
    bool armed = false;
    ~Drain() {
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (Block* b = t_lists.head[c]) {
                t_lists.head[c] = b->next;
                ::operator delete(static_cast<void*>(b));
            }
            t_lists.count[c] = 0;
        }
        t_lists.closed = true;
    }
};

inline thread_local Drain t_drain;

inline std::size_t classOf(std::size_t bytes) {
    return bytes == 0 ? 1 : (bytes + kGranule - 1) / kGranule;
}

inline void* take(std::size_t bytes) {
    const std::size_t c = classOf(bytes);
    if (!kEnabled || c >= kClasses) return ::operator new(bytes);
    // Always the whole class: a block made while this thread's lists are closed may
    // still be kept by another thread's lists and handed out at its class's size.
    if (t_lists.closed) return ::operator new(c* kGranule);
    if (Block* b = t_lists.head[c]) {
        t_lists.head[c] = b->next;
        --t_lists.count[c];
        return b;
    }
    t_drain.armed = true; // this thread's lists are given back when it ends
    return ::operator new(c* kGranule);
}

inline void give(void* p, std::size_t bytes) {
    const std::size_t c = classOf(bytes);
    if (!kEnabled || c >= kClasses || t_lists.closed || t_lists.count[c] >= kKeptPerClass) {
        ::operator delete(p);
        return;
    }
    t_drain.armed = true;
    auto* b = static_cast<Block*>(p);
    b->next = t_lists.head[c];
    t_lists.head[c] = b;
    ++t_lists.count[c];
}

} // namespace recycling

// A standard allocator over those lists (std::allocate_shared, the small vectors of
// maps and header lists); what does not fit the largest block goes to the heap.
template <class T> class RecyclingAllocator {
public:
    using value_type = T;
    RecyclingAllocator() noexcept = default;
    template <class U> RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(recycling::take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { recycling::give(p, n * sizeof(T)); }
    template <class U> bool operator==(const RecyclingAllocator<U>&) const noexcept { return true; }
};

// std::make_shared over the recycled blocks.
template <class T, class... A> std::shared_ptr<T> makeRecycled(A&&... args) {
    return std::allocate_shared<T>(RecyclingAllocator<T>(), std::forward<A>(args)...);
}

} // namespace calvoro
