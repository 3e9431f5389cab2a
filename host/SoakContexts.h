// The GL contexts a soak spreads its instances over, as a host with several
// outputs has: the current one first, the others made beside it (unshared,
// so each hands out the same small names). Further contexts need EGL, so on
// Windows there is only the first. Also the figures a soak watches: live GL
// objects on every context, the heap in use and the process's resident memory.
#pragma once

#include "GLObjectCensus.h"

#include <cstddef>
#include <memory>
#include <string>

namespace oruhost {

class SoakContexts {
public:
    // `count` contexts, the current one first; null with a reason.
    static std::unique_ptr<SoakContexts> open(int count, std::string& error);
    ~SoakContexts();  // the further contexts go; the first is current again
    SoakContexts(const SoakContexts&) = delete;
    SoakContexts& operator=(const SoakContexts&) = delete;

    int count() const;
    bool makeCurrent(int index);
    // Every context's census, summed kind by kind; the first is current afterwards.
    GLObjectCensus census();

private:
    struct Impl;
    explicit SoakContexts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

size_t totalObjects(const GLObjectCensus& census);

// Resident memory of this process in bytes; 0 when it cannot be read.
size_t residentBytes();

// Bytes the C heap holds for the program (allocated, not yet freed), so that
// what an allocator keeps for reuse does not count; 0 when unknown.
size_t heapBytesInUse();

// Hands the heap's free pages back to the system, so that resident memory
// measures what is in use rather than what the allocator keeps for later.
void releaseFreeHeap();

}  // namespace oruhost
