// The notification queue and relay task shared by process_posix.cpp and
// process_windows.cpp (not part of process.h's contract). Each platform's
// NotificationRegistration::queue derives from NotificationSlot and adds its
// wake-up primitive, reached through the two hooks below.
#pragma once

#include <atomic>

#include "platform/process.h"

namespace wexil {

// The queue of capacity 1: `slot` holds the queued notification or 0; once
// `retired` is set, the relay task ends at its next wake-up. Lock-free
// atomics, safe in a signal handler.
struct NotificationSlot {
    std::atomic<int> slot{0};
    std::atomic<bool> retired{false};
};

// Queues `n` and wakes the relay task, unless a notification is queued
// already (then `n` is dropped). Safe in a signal handler and on any thread.
void queueNotification(NotificationSlot& q, Notification n);
// Makes the relay task end, now or when it starts.
void retireQueue(NotificationSlot& q);
// Starts the relay task for a started child: it takes notifications from
// `q` one at a time and delivers each to the child, ignoring the result,
// until `q` is retired. Should the task not start, nothing is relayed.
void startRelayTask(NotificationSlot& q, const ChildProcess& child);

// The per-platform hooks, in process_<platform>.cpp.
// Wakes the relay task; safe in a signal handler, leaves errno as it was.
void wakeRelay(NotificationSlot& q);
// Waits until woken; false when the platform cannot wait (the task then
// ends).
bool waitForWake(NotificationSlot& q);

}  // namespace wexil
