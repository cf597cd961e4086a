// Counts the program's heap allocations through operator new, and can make
// one of them fail. Linking this library replaces the global operator new and
// delete of the whole test program, the plug-in code inside it and modules it
// loads included (on Linux the module's calls bind to the program's
// definitions).
#pragma once

namespace twtest {

// operator new calls since the program started. [any thread]
long allocationCount();

// Bytes requested through operator new since the program started.
long long allocatedBytes();

// Makes the n-th allocation from now (0 = the next one) fail: the throwing
// forms throw std::bad_alloc, the nothrow forms return null. Only that one
// fails; a negative n disarms it.
void failAllocation(long n);

}  // namespace twtest
