#pragma once
// A memory barrier across the whole process, for lock-free code whose fast side carries no fence
// at all: the slow side, which stores and then loads what the fast side stores, calls it between
// the two, and one of the two sides then sees the other's store.

// True when the kernel offers the barrier; the first call registers the process for it.
bool processBarrierAvailable();
// When it returns, every thread of this process that was running has passed a full memory
// barrier (one that was not running passes one when it runs again). Only once
// processBarrierAvailable() has said true; false when the kernel refused it (it does not, for a
// registered process).
bool processBarrier();
