// The portable half of process.h: the child's owner, the notification queue
// and the relay task that passes queued notifications on to the child.
#include <system_error>
#include <thread>

#include "platform/relay.h"

namespace wexil {

// The state is per platform; a shared_ptr needs it complete only where one
// is made.
childProcess::childProcess() = default;
childProcess::childProcess(std::shared_ptr<state> s) : state_(std::move(s)) {}
childProcess::childProcess(childProcess&&) noexcept = default;
childProcess& childProcess::operator=(childProcess&&) noexcept = default;
childProcess::~childProcess() = default;

void queueNotification(notificationSlot& q, notification n) {
    int expected = 0;
    if (q.slot.compare_exchange_strong(expected, static_cast<int>(n))) wakeRelay(q);
}

void retireQueue(notificationSlot& q) {
    q.retired.store(true);
    wakeRelay(q);
}

namespace {

void relayLoop(notificationSlot* q, childProcess child) {
    while (waitForWake(*q)) {
        if (q->retired.load()) break;
        int n = q->slot.exchange(0);
        if (n != 0) (void)deliverNotification(child, static_cast<notification>(n));
    }
}

}  // namespace

void startRelayTask(notificationSlot& q, const childProcess& child) {
    if (!child.started()) return;
    try {
        std::thread(relayLoop, &q, childProcess(child.shared())).detach();
    } catch (const std::system_error&) {
        // No relay task: the launch goes on without relaying.
    }
}

}  // namespace wexil
