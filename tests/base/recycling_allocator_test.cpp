#include "base/recycling_allocator.h"

#include "base/ordered_map.h"

#include <gtest/gtest.h>

#include <QString>

#include <malloc.h>

#include <array>
#include <thread>
#include <vector>

namespace calvoro {
namespace {

struct Small {
    std::array<char, 40> bytes{};
};
struct Large {
    std::array<char, 4000> bytes{}; // beyond the largest block
};

TEST(RecyclingAllocator, AGivenBackBlockServesTheNextObjectOfItsSize) {
    if (!recycling::kEnabled) GTEST_SKIP() << "sanitizer build: the heap serves every object";
    const void* first = nullptr;
    {
        auto a = makeRecycled<Small>();
        first = a.get();
    }
    auto b = makeRecycled<Small>();
    EXPECT_EQ(b.get(), first);
    // Two live objects never share a block.
    auto c = makeRecycled<Small>();
    EXPECT_NE(c.get(), b.get());
}

TEST(RecyclingAllocator, GrowingVectorsAndLargeObjectsKeepTheirContents) {
    std::vector<QString, RecyclingAllocator<QString>> texts;
    for (int i = 0; i < 500; ++i) // from the recycled sizes into the heap's
        texts.push_back(QString::number(i));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(texts[std::size_t(i)], QString::number(i));
    auto large = makeRecycled<Large>();
    large->bytes.back() = 'x';
    EXPECT_EQ(large->bytes.back(), 'x');
    OrderedMap<QString, int> map;
    for (int i = 0; i < 20; ++i)
        map.insert(QString::number(i), i);
    EXPECT_EQ(*map.get(QStringLiteral("19")), 19);
}

TEST(RecyclingAllocator, ObjectsFreedOnAnotherThreadAndThatThreadsEndAreSafe) {
    std::vector<std::shared_ptr<Small>> made;
    for (int i = 0; i < 200; ++i) // more than a thread's lists keep
        made.push_back(makeRecycled<Small>());
    std::thread other([&] {
        made.clear(); // joins the other thread's lists, which its end gives back
        auto own = makeRecycled<Small>();
        own->bytes[0] = 'y';
    });
    other.join();
    auto again = makeRecycled<Small>();
    again->bytes[0] = 'z';
    EXPECT_EQ(again->bytes[0], 'z');
}

// Made first on its thread, so destroyed after that thread's lists were given back.
struct AtThreadEnd {
    std::size_t* usable = nullptr;
    ~AtThreadEnd() {
        if (!usable) return;
        void* p = recycling::take(40);
        *usable = malloc_usable_size(p);
        recycling::give(p, 40);
    }
};

TEST(RecyclingAllocator, ABlockMadeAfterItsThreadsListsClosedHasItsWholeClass) {
    if (!recycling::kEnabled) GTEST_SKIP() << "sanitizer build: the heap serves every object";
    // Another thread's lists may keep such a block and hand it out for any object of
    // its class, up to the class's full size.
    std::size_t usable = 0;
    std::thread t([&] {
        static thread_local AtThreadEnd probe;
        probe.usable = &usable;
        auto own = makeRecycled<Small>(); // opens the lists after the probe
    });
    t.join();
    EXPECT_GE(usable, recycling::classOf(40) * recycling::kGranule);
}

} // namespace
} // namespace calvoro
