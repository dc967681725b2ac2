#pragma once

#include <cstddef>

// The largest single allocation any code of this process asks for while a
// probe is open: malloc and its kin, and through them operator new, in this
// program and in every library it loads (a decoder's picture buffers
// included). A test counts what a decode takes instead of timing it. Link
// it only into the test that uses it; one probe at a time.
class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t largest() const;
};
