// Points where tests step into removeAll's walk to show behaviour the local
// file system never produces on its own (a listing that misses names, a
// directory swapped for a link at the worst moment). Production code leaves
// them unset.
#pragma once

#include <string>

#include "platform/error.h"

namespace wexil {

// POSIX: called each time the walk has read a directory of the tree to its
// end without entering a subdirectory, before it decides whether the
// directory is empty. A test adds entries here to play a file system (NFS)
// whose listing misses names deleted around it.
extern void (*removeTreePassHook)();

// Windows: called with the path of each directory the walk is about to
// enter, after listing it in its parent and before opening it.
extern void (*removeAllBeforeEntering)(const std::string& path);

// Called at the start of each File::writeAll with the file's path, on the
// writing thread. An error it returns fails that write, as "write <path>:
// <its error>"; a test plays a full disk this way, or watches the writer.
extern Status (*beforeWriteHook)(const std::string& path);

// Called at the start of each File::sync with the file's path, on the
// flushing thread. An error it returns fails that flush, as "sync <path>:
// <its error>"; a test plays storage that lost a write this way.
extern Status (*beforeSyncHook)(const std::string& path);

// Called at the start of each flushWrittenFiles with its directory. An
// error it returns fails the flush as the system's would ("syncfs <dir>:
// <its error>" on POSIX, "sync <dir>: ..." on Windows); a test plays a
// failed write-back, or watches what stands on disk at the flush.
extern Status (*beforeFlushWrittenHook)(const std::string& dir);

}  // namespace wexil
