#include "platform/process.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/cmdline.h"
#include "platform/crt_table.h"
#include "platform/env.h"
#include "platform/relay.h"
#include "platform/utf16.h"
#include "platform/wide_windows.h"

namespace wexil {

const char pathListSeparator = ';';

struct ChildProcess::state {
    OwnedHandle process;
    DWORD pid = 0;
    // The job that ends the child once its last handle closes. Never
    // closed here: the handle lives as long as the launcher, so that only
    // the launcher's ending, however it comes, ends the child.
    HANDLE job = nullptr;
};

std::int64_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

namespace {

std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The launcher's standard handles, each duplicated once as inheritable,
// and the handles named by the C runtime's table the launcher was started
// with. stdout and stderr are often one handle; listing it twice makes
// CreateProcessW fail, so equal handles share one duplicate.
struct InheritedHandles {
    HANDLE forStd[3] = {nullptr, nullptr, nullptr};
    std::vector<OwnedHandle> owned;
    std::vector<HANDLE> list;
    std::vector<std::byte> crtTable;

    explicit InheritedHandles(const STARTUPINFOW& own) {
        // Taken first: the duplicates below are new inheritable handles,
        // which a stale value in the table must not be taken for.
        auto table = readCrtTable(std::span<const std::byte>(reinterpret_cast<const std::byte*>(own.lpReserved2),
                                                             own.lpReserved2 != nullptr ? own.cbReserved2 : 0));
        CrtForwarding forwarded = forwardCrtTable(table, [](std::uint64_t value) {
            DWORD flags = 0;
            return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) &&
                   (flags & HANDLE_FLAG_INHERIT) != 0;
        });

        const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE originals[3];
        owned.reserve(3);
        for (int k = 0; k < 3; ++k) {
            originals[k] = GetStdHandle(ids[k]);
            HANDLE h = originals[k];
            if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
            bool seen = false;
            for (int j = 0; j < k; ++j) {
                if (originals[j] == h && forStd[j] != nullptr) {
                    forStd[k] = forStd[j];
                    seen = true;
                }
            }
            if (seen) continue;
            HANDLE dup = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                                 DUPLICATE_SAME_ACCESS)) {
                continue;  // a handle we cannot pass on is left out, as a missing one
            }
            owned.emplace_back(dup);
            forStd[k] = dup;
            list.push_back(dup);
        }
        for (std::uint64_t h : forwarded.handles) list.push_back(reinterpret_cast<HANDLE>(h));
        crtTable = writeCrtTable(forwarded.table);
    }
};

// A job that ends its processes once its last handle is closed, and lets
// the processes they start leave it silently: a daemon the application
// starts detached outlives the launcher. Null when the system refuses one;
// the child then runs without it.
HANDLE newChildJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

struct AttributeList {
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
        if (list != nullptr) DeleteProcThreadAttributeList(list);
    }
};

}  // namespace

[[nodiscard]] Result<ChildProcess> startChild(const ChildSpec& spec) {
    auto program = toWidePath(spec.program);
    if (!program) return std::unexpected(program.error());
    for (const auto& a : spec.args) {
        if (a.find('\0') != std::string::npos) return std::unexpected(invalidArgument());
    }
    std::wstring commandLine = wide(toUtf16(buildCommandLine(spec.args)));
    std::wstring block =
        wide(packEnvironmentBlock(windowsEnvironmentEntries(spec.env, getEnv("SYSTEMROOT").value_or(""))));

    STARTUPINFOW own{};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    InheritedHandles handles(own);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    if (!handles.crtTable.empty()) {
        si.StartupInfo.cbReserved2 = static_cast<WORD>(handles.crtTable.size());
        si.StartupInfo.lpReserved2 = reinterpret_cast<BYTE*>(handles.crtTable.data());
    }
    AttributeList attrs;
    if (!handles.list.empty()) {
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = handles.forStd[0];
        si.StartupInfo.hStdOutput = handles.forStd[1];
        si.StartupInfo.hStdError = handles.forStd[2];
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attrs.storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return std::unexpected(lastError());
        }
        attrs.list = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.list.data(),
                                       handles.list.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(lastError());
        }
        si.lpAttributeList = list;
    }

    // A show-window request the launcher was started with is meant for
    // the application's window, so it goes on to the child.
    if ((own.dwFlags & STARTF_USESHOWWINDOW) != 0) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = own.wShowWindow;
    }
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    // Without a console of our own (started detached, as a service), the
    // system would give the console child a new console and, on a desktop,
    // a window whose closing ends it. Detached, the child has no console,
    // just as if it had been started in our place.
    DWORD attached = 0;
    if (GetConsoleProcessList(&attached, 1) == 0) flags |= DETACHED_PROCESS;
    // Suspended until it is in the job, so that nothing it starts first
    // escapes the job's reach.
    HANDLE job = newChildJob();
    if (job != nullptr) flags |= CREATE_SUSPENDED;

    PROCESS_INFORMATION pi{};
    // The program path is the application name, so no search path is
    // consulted; the child joins our console, if any, and process group.
    BOOL created = CreateProcessW(reinterpret_cast<const wchar_t*>(program->c_str()), commandLine.data(), nullptr,
                                  nullptr, handles.list.empty() ? FALSE : TRUE, flags, block.data(), nullptr,
                                  &si.StartupInfo, &pi);
    if (!created) {
        Error err = wrapf("%s: %w", {spec.program}, lastError());
        if (job != nullptr) CloseHandle(job);
        return std::unexpected(err);
    }
    OwnedHandle thread(pi.hThread);
    auto s = std::make_shared<ChildProcess::state>();
    s->process.reset(pi.hProcess);
    s->pid = pi.dwProcessId;
    if (job != nullptr) {
        // A launcher inside a job that takes no nested one (before Windows
        // 8) runs the child outside any job of its own.
        if (AssignProcessToJobObject(job, pi.hProcess)) {
            s->job = job;
        } else {
            CloseHandle(job);
        }
        if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
            Error err = wrapf("%s: %w", {spec.program}, lastError());
            TerminateProcess(pi.hProcess, 1);
            return std::unexpected(err);
        }
    }
    return ChildProcess(std::move(s));
}

[[nodiscard]] Result<ChildExit> waitChild(ChildProcess& child) {
    if (!child.started()) return std::unexpected(Error("no child process"));
    HANDLE h = child.shared()->process.get();
    if (WaitForSingleObject(h, INFINITE) == WAIT_FAILED) return std::unexpected(lastError());
    DWORD code = 0;
    if (!GetExitCodeProcess(h, &code)) return std::unexpected(lastError());
    ChildExit ending;
    ending.how = ChildExit::Kind::exited;
    ending.code = code;
    return ending;
}

[[nodiscard]] Status deliverNotification(const ChildProcess&, Notification) {
    // The child shares our console and receives its events itself; Windows
    // has no way to send it one on our behalf.
    return std::unexpected(Error("not supported by windows"));
}

// A terminate handler never returns, and the system's control routine that
// runs it holds the console's handler-list lock all the while. Unregistering
// needs that lock, so once a terminate handler is held the registration
// cannot be undone: the phase says which of the two, the handler and the
// undoing, came first.
enum RegistrationPhase : int { phaseRegistered, phaseTerminateHeld, phaseUndoing };

// The queue: NotificationSlot, woken through an event.
struct NotificationRegistration::queue : NotificationSlot {
    HANDLE ready = nullptr;  // auto-reset event: a notification is queued
    std::atomic<int> phase{phaseRegistered};
};

void wakeRelay(NotificationSlot& s) {
    HANDLE ready = static_cast<NotificationRegistration::queue&>(s).ready;
    if (ready != nullptr) SetEvent(ready);
}

bool waitForWake(NotificationSlot& s) {
    HANDLE ready = static_cast<NotificationRegistration::queue&>(s).ready;
    return ready != nullptr && WaitForSingleObject(ready, INFINITE) == WAIT_OBJECT_0;
}

namespace {

std::atomic<NotificationRegistration::queue*> activeQueue{nullptr};

// Set for good once a terminate handler is held: the process must then end
// without any step that could wait for the lock that handler's thread holds.
std::atomic<bool> terminateHeld{false};

// Runs on a thread of the system for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    auto* q = activeQueue.load();
    if (q == nullptr) return FALSE;  // the default handler ends the launcher
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            queueNotification(*q, Notification::interrupt);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            // Once the registration is being undone, the event takes the
            // default course, as it would a moment later.
            int phase = phaseRegistered;
            if (!q->phase.compare_exchange_strong(phase, phaseTerminateHeld) && phase == phaseUndoing) return FALSE;
            terminateHeld.store(true);
            queueNotification(*q, Notification::terminate);
            // Returning would let the system end the launcher now; instead
            // it keeps waiting for the child, which got the event as well,
            // until the child ends (exitWith then ends the launcher with
            // the child's code) or the system ends the launcher.
            for (;;) Sleep(INFINITE);
        }
        default:
            return FALSE;
    }
}

}  // namespace

NotificationRegistration::NotificationRegistration() : queue_(new queue) {
    queue_->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    activeQueue.store(queue_);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

NotificationRegistration::~NotificationRegistration() {
    int phase = phaseRegistered;
    if (queue_->phase.compare_exchange_strong(phase, phaseUndoing)) {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        activeQueue.store(nullptr);
    }
    // Otherwise a terminate handler is held and unregistering would wait
    // for it forever; the handler stays, still taking events, until
    // exitWith ends the process.
    retireQueue(*queue_);
}

void NotificationRegistration::startRelay(const ChildProcess&) {
    // Nothing to relay: the child shares the console and gets its events
    // itself, and deliverNotification cannot send one. A relay thread would
    // only wake to end as the launcher ends, and under Wine 8 a thread that
    // ends by itself while another ends the process can take the process
    // down by SIGSEGV after the child's work is done: the termination
    // signal reaches it after it has left Wine, whose handler then finds
    // no thread data.
}

void claimStandardDescriptors() {}

void writeStandardError(std::string_view text) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        std::u16string w = toUtf16(text);
        DWORD written = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        DWORD chunk = text.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(text.size());
        if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

void exitWith(const ExitStatus& status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // ExitProcess kills the held handler's thread and then runs every
    // library's detach code, which may want the handler-list lock that
    // thread took with it; ending the process outright waits for nothing.
    if (terminateHeld.load()) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status.code));
    ExitProcess(static_cast<UINT>(status.code));
}

}  // namespace wexil
