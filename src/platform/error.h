// The one error value every layer returns.
//
// An Error is a message plus an optional wrapped cause and an optional
// platform code. Platform codes are classified once, in the platform layer,
// into a portable condition, so callers ask `isNotFound()` or
// `isPermission()` instead of comparing raw errno or Win32 values. The
// classifiers and `is(sentinel)` walk the whole cause chain, so a condition
// stays recognisable through any number of wrappings.
//
// Errors are cheap to copy: the chain is shared and immutable.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace wexil {

// What a platform code means, independent of the platform.
enum class Condition {
    other,
    notFound,          // ENOENT, ENOTDIR; ERROR_FILE_NOT_FOUND, _PATH_NOT_FOUND, _BAD_NETPATH
    permission,        // EACCES, EPERM; ERROR_ACCESS_DENIED
    exists,            // EEXIST; ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
    invalidArgument,   // EINVAL; ERROR_INVALID_PARAMETER, _INVALID_NAME; a NUL inside a path
};

class Error {
public:
    // A plain error with its own text and nothing wrapped.
    explicit Error(std::string message);

    // An error whose text is `message` and which wraps `cause`. The text
    // already contains the cause's text where the message format says so
    // (use wrapf below rather than calling this directly).
    Error(std::string message, const Error& cause);

    // An error from the operating system: `code` is errno or a Win32 code,
    // `cond` its classification, `message` the system's own wording.
    static Error system(std::string message, std::int64_t code, Condition cond);

    const std::string& message() const;
    // The wrapped cause, or nullptr.
    const Error* cause() const;
    // The platform code of this error itself (not of its causes), if any.
    bool hasCode() const;
    std::int64_t code() const;
    // The classification of this error itself.
    Condition cond() const;

    // True when this error or any error it wraps has the condition.
    bool has(Condition c) const;
    bool isNotFound() const { return has(Condition::notFound); }
    bool isPermission() const { return has(Condition::permission); }
    bool isExists() const { return has(Condition::exists); }

    // True when this very value, or one it wraps, is `sentinel` (identity,
    // not text: two errors with equal text are different errors).
    bool is(const Error& sentinel) const;

private:
    struct node;
    explicit Error(std::shared_ptr<const node> n);
    std::shared_ptr<const node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline Status ok() { return {}; }

// Formats a message. Each placeholder takes the next argument in order:
//   %s, %d, %v  the argument unchanged (callers pass numbers as text);
//   %q          the argument quoted, see quote();
//   %w          (wrapf only) the cause's message; it takes no argument.
// "%%" is a literal percent sign.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);

// An error with a formatted message and no cause.
Error errorf(std::string_view pattern, std::initializer_list<std::string_view> args = {});

// An error with a formatted message that wraps `cause` at its %w.
Error wrapf(std::string_view pattern, std::initializer_list<std::string_view> args, const Error& cause);

// A string in double quotes with Go-style escapes: printable UTF-8 stays as it
// is; \" \\ \a \b \f \n \r \t \v; other control characters and invalid bytes
// as \xHH; non-printable code points as \uHHHH or \UHHHHHHHH.
std::string quote(std::string_view s);

// The "invalid argument" error returned for a path that holds a NUL: the
// platform's own (EINVAL on POSIX, ERROR_INVALID_NAME on Windows), with its
// wording. Implemented per platform.
Error invalidArgument();

// The error of a file-system operation on a path, "<op> <path>: <cause>",
// wrapping `cause` so that its condition stays recognisable. The path is
// written as given, unquoted. `op` is a POSIX verb, the same word on every
// platform: open, create, read, write, sync, close, stat, lstat, mkdir,
// chmod, remove, readdir, lock, unlock.
Error pathError(std::string_view op, std::string_view path, const Error& cause);
// The same for an operation on two paths: "<op> <from> to <to>: <cause>".
Error pathError(std::string_view op, std::string_view from, std::string_view to, const Error& cause);

// The error for a platform code (errno on POSIX, a Win32 code on Windows):
// the system's own wording, on one line without a final full stop, and the
// code classified into a condition. Implemented per platform.
Error systemError(std::int64_t code);

}  // namespace wexil
