// The portable half of process.h: the child's owner, the notification queue
// and the relay task that passes queued notifications on to the child.
#include <system_error>
#include <thread>

#include "platform/relay.h"

namespace wexil {

// The state is per platform; a shared_ptr needs it complete only where one
// is made.
ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::shared_ptr<state> s) : state_(std::move(s)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

void queueNotification(NotificationSlot& q, Notification n) {
    int expected = 0;
    if (q.slot.compare_exchange_strong(expected, static_cast<int>(n))) wakeRelay(q);
}

void retireQueue(NotificationSlot& q) {
    q.retired.store(true);
    wakeRelay(q);
}

namespace {

void relayLoop(NotificationSlot* q, ChildProcess child) {
    while (waitForWake(*q)) {
        if (q->retired.load()) break;
        int n = q->slot.exchange(0);
        if (n != 0) (void)deliverNotification(child, static_cast<Notification>(n));
    }
}

}  // namespace

void startRelayTask(NotificationSlot& q, const ChildProcess& child) {
    if (!child.started()) return;
    try {
        std::thread(relayLoop, &q, ChildProcess(child.shared())).detach();
    } catch (const std::system_error&) {
        // No relay task: the launch goes on without relaying.
    }
}

}  // namespace wexil
