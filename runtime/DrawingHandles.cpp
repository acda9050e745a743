// The process's drawing-handle table.
#include "runtime/DrawingHandles.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Values below are never handed out, so small integers are refused.
constexpr std::uint32_t kFirstHandle = 0x10000;

// The entry owns one reference to its object, taken over at insertion. For a stock object it is
// never given back.
struct Entry {
    ZmHandleObject* object;
    bool stock;
};

// lock guards objects, next and live; stockLock guards stock. Where both are needed, stockLock is
// taken first, and no function here takes them the other way round.
struct Table {
    std::mutex lock;
    std::unordered_map<std::uint32_t, Entry> objects;
    std::uint32_t next = kFirstHandle;
    std::size_t live = 0;  // objects that are not stock

    // Made apart from the table's lock: make inserts.
    std::mutex stockLock;
    std::map<std::uint32_t, std::vector<std::uint32_t>> stock;  // layout -> handles
};

Table& TheTable() {
    static Table* const table = new Table;  // never destroyed: handles may be released at exit
    return *table;
}

}  // namespace

extern "C" void ZmHandleAddRef(ZmHandleObject* object) {
    // Relaxed is enough: the caller already has a reference or holds the table lock, so the object
    // cannot go away meanwhile.
    if (object) __atomic_add_fetch(&object->references, 1, __ATOMIC_RELAXED);
}

extern "C" void ZmHandleRelease(ZmHandleObject* object) {
    // The ordering makes the writes of every earlier holder visible to the thread that frees the
    // object.
    if (object && __atomic_sub_fetch(&object->references, 1, __ATOMIC_ACQ_REL) == 0)
        object->release(object);
}

extern "C" std::uint32_t ZmHandleInsert(ZmHandleObject* object, BOOL stock) {
    if (!object) return 0;
    Table& t = TheTable();
    {
        std::lock_guard guard(t.lock);
        try {
            std::uint32_t value;
            do {
                value = t.next++;
                // After 0xFFFFFFFF the counter wraps to 0 and restarts at 0x10000, so 0 stays free
                // to mean failure. The loop then skips values still in use.
                if (t.next == 0) t.next = kFirstHandle;
            } while (t.objects.count(value) != 0);
            t.objects.emplace(value, Entry{object, stock != 0});
            // Counted only once emplace has succeeded, so a failed insertion leaves live
            // unchanged.
            if (!stock) ++t.live;
            return value;
        } catch (...) {
        }
    }
    // Reached only after an exception. The guard is gone by now, so the object's release function
    // may call into the table.
    ZmHandleRelease(object);
    return 0;
}

extern "C" ZmHandleObject* ZmHandleLookup(std::uint32_t handle, std::uint32_t kind,
                                          std::uint32_t layout) {
    if (handle == 0) return nullptr;
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    const auto it = t.objects.find(handle);
    if (it == t.objects.end()) return nullptr;
    ZmHandleObject* object = it->second.object;
    if (object->kind != kind || object->layout != layout) return nullptr;
    // Taken under the lock; otherwise a ZmHandleRemove on another thread could free the object
    // between the find and this line.
    ZmHandleAddRef(object);
    return object;
}

extern "C" BOOL ZmHandleRemove(std::uint32_t handle) {
    ZmHandleObject* doomed = nullptr;  // released outside the lock
    {
        Table& t = TheTable();
        std::lock_guard guard(t.lock);
        const auto it = t.objects.find(handle);
        if (it == t.objects.end()) return 0;
        if (it->second.stock) return 1;
        doomed = it->second.object;
        t.objects.erase(it);
        --t.live;
    }
    // The release function may remove further handles, which would deadlock on the non-recursive
    // mutex if it were still held.
    ZmHandleRelease(doomed);
    return 1;
}

extern "C" std::size_t ZmHandleLiveCount(void) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    return t.live;
}

extern "C" BOOL ZmHandleStockSet(std::uint32_t layout, std::uint32_t* handles, std::uint32_t count,
                                 BOOL (*make)(std::uint32_t*, std::uint32_t, void*),
                                 void* context) {
    if (!handles || !make || count == 0) return 0;
    Table& t = TheTable();
    // Held while make runs, so concurrent first callers cannot build two sets. make may insert
    // handles but must not call this function.
    std::lock_guard guard(t.stockLock);
    try {
        const auto it = t.stock.find(layout);
        if (it != t.stock.end()) {
            // With 7 handles stored, a request for 5 fails and leaves the caller's array
            // untouched.
            if (it->second.size() != count) return 0;
            std::copy(it->second.begin(), it->second.end(), handles);
            return 1;
        }
        std::vector<std::uint32_t> made(count, 0);
        // make fills a local array, so a failure neither changes the caller's handles nor records
        // a set, and a later call can try again.
        if (!make(made.data(), count, context)) return 0;
        t.stock.emplace(layout, made);
        std::copy(made.begin(), made.end(), handles);
        return 1;
    } catch (...) {
        return 0;
    }
}
