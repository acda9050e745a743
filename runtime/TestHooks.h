// The task allocator's test hooks, for the allocation-failure tests; no host uses them.
#pragma once

extern "C" {
// The Nth allocation from now (1 = the next one) fails and returns null; 0 turns the hook
// off.
void CoTaskMemFailAt(long n);
// How many allocations were made since the hook was last set, so a sweep can tell when an
// operation stopped allocating.
long CoTaskMemAllocCount();
}
