// Pointers shared by the platform code of the host and of every module loaded into the
// process, for test hooks that must exist once per process (the synthetic test fonts). Each
// module links its own copy of the platform layer, so such state is reached through a slot of
// this library, which all of them share. What a host uses lives in runtime/HostServices.h.
#pragma once

extern "C" {
// Well-known slots.
inline constexpr int ZM_SLOT_TEST_FONTS = 2;
inline constexpr int ZM_SLOT_COUNT = 8;

// The slot's value; null while unset or for a slot number out of range.
void* ZmProcessSlot(int slot);
// Stores value when the slot is still empty; returns the slot's value afterwards, so every
// caller ends up with the same pointer.
void* ZmProcessSlotInit(int slot, void* value);
}
