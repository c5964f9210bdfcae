#pragma once
// How many files and sockets the process may hold open at once.

namespace platform {

// Raises the soft limit on open descriptors to the hard one, as far as the system lets it. Every
// connection holds a descriptor, and the soft limit a service starts with (1,024 under systemd)
// is far below what it may have. Where there is no such limit (Windows) it does nothing.
void raiseOpenFilesLimit();

// The most descriptors the process may hold open now (its soft limit); 0 where there is no such
// limit (Windows) or it cannot be read.
unsigned long openFilesLimit();

}  // namespace platform
