#pragma once
// The process's memory as the system sees it.

namespace platform {

// Hands back to the system the memory the process has freed but the C library still keeps, so
// that a burst of large requests does not leave the process large once it is over.
void releaseFreedMemory();

}  // namespace platform
