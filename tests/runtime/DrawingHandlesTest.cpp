// The runtime's drawing-handle table: book-keeping of objects other code lays out, by handle,
// kind and layout, with the maker's release run once when the last reference goes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "runtime/DrawingHandles.h"

namespace {

constexpr std::uint32_t kKind = 3;
constexpr std::uint32_t kLayout = 0x5EED;

struct Thing final : ZmHandleObject {
    static std::atomic<int> freed;
    int payload = 0;
    // The release callback stored in each object. The downcast holds because every object that
    // carries this callback is made by Make as a Thing, and the count rises before the delete so
    // that a test can tell when the object went.
    static void Free(ZmHandleObject* object) {
        ++freed;
        delete static_cast<Thing*>(object);
    }
    static Thing* Make(int payload, std::uint32_t kind = kKind, std::uint32_t layout = kLayout) {
        auto* t = new Thing;
        t->kind = kind;
        t->layout = layout;
        // The one starting reference passes to the table on insert. The tests never release it
        // themselves, yet the object is freed once its handle is removed and the lookups are
        // released.
        t->references = 1;
        t->release = &Free;
        t->payload = payload;
        return t;
    }
};
std::atomic<int> Thing::freed{0};

}  // namespace

TEST(DrawingHandles, LookupAnswersOnlyItsKindAndLayoutAndRemoveFreesOnce) {
    Thing::freed = 0;
    // The table is shared by the whole process and stock entries stay in it, so counts are
    // compared with this starting value and not with zero.
    const std::size_t live = ZmHandleLiveCount();
    const std::uint32_t h = ZmHandleInsert(Thing::Make(7), 0);
    ASSERT_GE(h, 0x10000u) << "small integers are never handles";
    EXPECT_EQ(live + 1, ZmHandleLiveCount());

    struct Row {
        const char* name;
        std::uint32_t handle, kind, layout;
        bool found;
    } rows[] = {
        {"its own", h, kKind, kLayout, true},
        {"another kind", h, kKind + 1, kLayout, false},
        {"another layout", h, kKind, kLayout + 1, false},
        {"no handle", 0, kKind, kLayout, false},
        {"never made", h + 0x100000, kKind, kLayout, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZmHandleObject* o = ZmHandleLookup(row.handle, row.kind, row.layout);
        EXPECT_EQ(row.found, o != nullptr);
        if (o) {
            EXPECT_EQ(7, static_cast<Thing*>(o)->payload);
            // Each successful lookup adds a reference. Without this release the object would
            // outlive the last release below and the freed count would stay 0.
            ZmHandleRelease(o);
        }
    }

    // A reference taken by a lookup keeps the object after its handle goes.
    ZmHandleObject* held = ZmHandleLookup(h, kKind, kLayout);
    ASSERT_NE(nullptr, held);
    // The first removal takes the handle out of the table and answers 1, and the second finds
    // nothing and answers 0. From here a lookup fails and the live count is back at its start,
    // though the object itself still exists through the reference in held.
    EXPECT_EQ(1, ZmHandleRemove(h));
    EXPECT_EQ(0, ZmHandleRemove(h));
    EXPECT_EQ(nullptr, ZmHandleLookup(h, kKind, kLayout));
    EXPECT_EQ(live, ZmHandleLiveCount());
    EXPECT_EQ(0, Thing::freed.load());
    ZmHandleRelease(held);
    EXPECT_EQ(1, Thing::freed.load());
}

TEST(DrawingHandles, StockObjectsStayAndAreNotCounted) {
    Thing::freed = 0;
    const std::size_t live = ZmHandleLiveCount();
    // The second argument of 1 makes this a stock object. It does not enter the live count, and a
    // removal reports success but leaves it to be found by the next lookup.
    const std::uint32_t h = ZmHandleInsert(Thing::Make(1), 1);
    ASSERT_NE(0u, h);
    EXPECT_EQ(live, ZmHandleLiveCount());
    EXPECT_EQ(1, ZmHandleRemove(h)) << "removing a stock handle succeeds and does nothing";
    ZmHandleObject* o = ZmHandleLookup(h, kKind, kLayout);
    ASSERT_NE(nullptr, o);
    ZmHandleRelease(o);
    EXPECT_EQ(0, Thing::freed.load());
}

namespace {

struct StockMaker {
    int calls = 0;
    bool fail = false;
    // The context pointer must be a StockMaker. The call is counted before the failure check, so a
    // failed attempt shows in calls too, and on failure no handle is written.
    static BOOL Make(std::uint32_t* handles, std::uint32_t count, void* context) {
        auto* self = static_cast<StockMaker*>(context);
        ++self->calls;
        if (self->fail) return 0;
        for (std::uint32_t i = 0; i < count; ++i)
            handles[i] = ZmHandleInsert(Thing::Make(int(i)), 1);
        return 1;
    }
};

}  // namespace

TEST(DrawingHandles, OneStockSetPerLayoutMadeByTheFirstCallerThatSucceeds) {
    constexpr std::uint32_t kStockLayout = 0xA11CE;
    StockMaker failing{0, true}, first, second;
    std::uint32_t a[3] = {}, b[3] = {}, c[4] = {};
    // A failing maker must leave nothing behind for this layout, or the next call would be
    // answered from the failed attempt and first.calls would stay 0.
    EXPECT_EQ(0, ZmHandleStockSet(kStockLayout, a, 3, &StockMaker::Make, &failing));
    EXPECT_EQ(1, failing.calls);
    ASSERT_EQ(1, ZmHandleStockSet(kStockLayout, a, 3, &StockMaker::Make, &first))
        << "a failed set is tried again";
    ASSERT_EQ(1, ZmHandleStockSet(kStockLayout, b, 3, &StockMaker::Make, &second));
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(0, second.calls) << "the set is made once";
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(0u, a[i]);
        EXPECT_EQ(a[i], b[i]);
    }
    EXPECT_EQ(0, ZmHandleStockSet(kStockLayout, c, 4, &StockMaker::Make, &second))
        << "a set of another size for the same layout is refused";
    std::uint32_t other[3] = {};
    // Until now the second maker has not been needed for three handles, because the set already
    // existed. A new layout value makes it run, and the handles differ from the first set.
    ASSERT_EQ(1, ZmHandleStockSet(kStockLayout + 1, other, 3, &StockMaker::Make, &second));
    EXPECT_NE(a[0], other[0]) << "another layout has its own set";
}

TEST(DrawingHandles, ThreadsInsertingLookingUpAndRemovingFreeEveryObjectOnce) {
    Thing::freed = 0;
    const std::size_t live = ZmHandleLiveCount();
    // 8 threads of 2000 rounds make 16000 objects. Each thread removes its 1000 even rounds at
    // once and keeps 1000 odd ones, so 8000 handles are live after the join.
    constexpr int kThreads = 8, kRounds = 2000;
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own inner one, so no lock is needed.
    std::vector<std::vector<std::uint32_t>> kept(kThreads);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &kept, &bad] {
            for (int i = 0; i < kRounds; ++i) {
                const std::uint32_t h = ZmHandleInsert(Thing::Make(i), 0);
                ZmHandleObject* o = ZmHandleLookup(h, kKind, kLayout);
                if (!o || static_cast<Thing*>(o)->payload != i) ++bad;
                if (i % 2 == 0) {
                    if (!ZmHandleRemove(h)) ++bad;
                } else {
                    kept[t].push_back(h);
                }
                ZmHandleRelease(o);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, bad.load());
    // The set drops duplicates, so a handle given out twice while live would bring the size below
    // 8000.
    std::set<std::uint32_t> all;
    for (const auto& list : kept) all.insert(list.begin(), list.end());
    EXPECT_EQ(std::size_t(kThreads) * (kRounds / 2), all.size());
    EXPECT_EQ(live + all.size(), ZmHandleLiveCount());
    for (std::uint32_t h : all) ZmHandleRemove(h);
    EXPECT_EQ(live, ZmHandleLiveCount());
    EXPECT_EQ(kThreads * kRounds, Thing::freed.load());
}
