// The process-wide slots.
#include "runtime/ProcessSlots.h"

#include <atomic>

namespace {
// Holds pointers by slot number; the first non-null one stored stays for good.
std::atomic<void*> g_slots[ZM_SLOT_COUNT];
}

extern "C" void* ZmProcessSlot(int slot) {
    if (slot < 0 || slot >= ZM_SLOT_COUNT) return nullptr;
    return g_slots[slot].load();
}

extern "C" void* ZmProcessSlotInit(int slot, void* value) {
    if (slot < 0 || slot >= ZM_SLOT_COUNT) return nullptr;
    void* expected = nullptr;
    if (g_slots[slot].compare_exchange_strong(expected, value)) return value;
    // The failed exchange has put the pointer already stored into expected.
    return expected;
}
