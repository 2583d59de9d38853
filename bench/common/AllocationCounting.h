// The replaced global operator new of a benchmark program: every heap
// allocation of the process (operator new and new[], any thread) calls the
// program's hook before it is served from malloc. One replacement per
// program: link AllocationCounting.cpp into each benchmark program that
// counts allocations, and set the hook for what that program counts.
#pragma once

namespace BenchAllocations {

using Hook = void (*)();

// The hook runs on the allocating thread, inside operator new: it must not
// allocate through operator new itself. Null (the start) counts nothing.
void SetHook(Hook hook);

} // namespace BenchAllocations
