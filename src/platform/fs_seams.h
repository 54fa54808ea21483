// Points where tests step into the POSIX file operations to show behaviour
// the local file system never produces on its own. Production code leaves
// them unset.
#pragma once

namespace wexil {

// Called by removeAll each time it has read a directory of the tree to its
// end without entering a subdirectory, before it decides whether the
// directory is empty. A test adds entries here to play a file system (NFS)
// whose listing misses names deleted around it. POSIX only.
extern void (*removeTreePassHook)();

}  // namespace wexil
