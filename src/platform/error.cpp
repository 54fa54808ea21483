/*
 * Builds error values as chains of immutable shared nodes and formats the text they carry. A
 * wrapping error stores its cause twice: as text, where the pattern has %w, and as a link to the
 * cause's node, which has() and is() follow. The path helpers go through wrapf, which formats
 * first and then links. Untrusted text gets escaped only where a pattern asks for it with %q,
 * which calls quote().
 */
#include "platform/error.h"

#include "platform/utf16.h"

#include <cstdio>
#include <optional>

namespace wexil {

struct Error::node {
    std::string message;
    // Copying an Error copies only its pointer, so the wrapper refers to the cause's own node.
    // That keeps is() working through wrapping.
    std::optional<Error> cause;
    bool hasCode = false;
    std::int64_t code = 0;
    Condition cond = Condition::other;
};

Error::Error(std::shared_ptr<const node> n) : node_(std::move(n)) {}

Error::Error(std::string message)
    : node_(std::make_shared<const node>(node{std::move(message), std::nullopt, false, 0, Condition::other})) {}

Error::Error(std::string message, const Error& cause)
    : node_(std::make_shared<const node>(node{std::move(message), cause, false, 0, Condition::other})) {}

Error Error::system(std::string message, std::int64_t code, Condition cond) {
    return Error(std::make_shared<const node>(node{std::move(message), std::nullopt, true, code, cond}));
}

const std::string& Error::message() const { return node_->message; }

// The pointer leads into this error's node and is valid only while some Error still holds that
// node.
const Error* Error::cause() const { return node_->cause ? &*node_->cause : nullptr; }

bool Error::hasCode() const { return node_->hasCode; }
std::int64_t Error::code() const { return node_->code; }
Condition Error::cond() const { return node_->cond; }

// Wrapping nodes carry Condition::other themselves, so has(Condition::other) is true for every
// error that wraps another, whatever its cause is.
bool Error::has(Condition c) const {
    for (const node* n = node_.get(); n != nullptr; n = n->cause ? n->cause->node_.get() : nullptr) {
        if (n->cond == c) return true;
    }
    return false;
}

bool Error::is(const Error& sentinel) const {
    for (const node* n = node_.get(); n != nullptr; n = n->cause ? n->cause->node_.get() : nullptr) {
        // Copies of one Error share a node and match; building the same message again makes a new
        // node, which does not.
        if (n == sentinel.node_.get()) return true;
    }
    return false;
}

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    // The longest output is \U with eight digits, ten characters and the NUL, so 16 bytes suffice.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
    out += buf;
}

// A conservative notion of "printable": no control characters, no
// separators other than the ASCII space, no unassigned planes or private use.
bool printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;          // C1 controls
    if (cp == 0xAD) return false;                        // soft hyphen
    if (cp >= 0x2000 && cp <= 0x200F) return false;      // wide spaces, zero-width, marks
    if (cp >= 0x2028 && cp <= 0x202F) return false;      // line/para separators, bidi
    if (cp >= 0x2060 && cp <= 0x206F) return false;      // invisible formatting
    if (cp == 0xFEFF) return false;                      // byte-order mark
    if (cp >= 0xFFF0 && cp <= 0xFFFF) return false;      // specials
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;      // private use
    if (cp >= 0xF0000) return false;                     // private use planes
    if (cp >= 0xE0000 && cp <= 0xE0FFF) return false;    // tags, selectors
    return true;
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decodeUtf8(s, i, cp);
        if (len == 0) {
            // An undecodable byte is escaped alone and decoding resumes at the next one. The cast
            // keeps a byte such as 0xff from being sign-extended, giving \xff.
            appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
            i += 1;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (printable(cp)) {
                    out.append(s.substr(i, len));
                } else if (cp < 0x80) {
                    appendHex(out, "\\x", static_cast<unsigned>(cp), 2);
                } else if (cp < 0x10000) {
                    appendHex(out, "\\u", static_cast<unsigned>(cp), 4);
                } else {
                    appendHex(out, "\\U", static_cast<unsigned>(cp), 8);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

namespace {

std::string formatWith(std::string_view pattern, std::initializer_list<std::string_view> args,
                       const Error* cause) {
    std::string out;
    auto next = args.begin();
    auto take = [&]() -> std::string_view {
        // Too few arguments leave a visible marker in the text instead of reading past the list;
        // surplus arguments are ignored.
        if (next == args.end()) return "%!(MISSING)";
        return *next++;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A percent sign that ends the pattern has no verb and is copied as it is.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        char verb = pattern[++i];
        switch (verb) {
            // Inserted text is not scanned again, so a percent sign inside a path stays literal.
            case 's': case 'd': case 'v': out.append(take()); break;
            case 'q': out += quote(take()); break;
            case 'w': out += cause != nullptr ? cause->message() : std::string_view("%!w(MISSING)"); break;
            case '%': out += '%'; break;
            // An unknown verb is copied with its percent sign and uses up no argument.
            default: out += '%'; out += verb;
        }
    }
    return out;
}

}  // namespace

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    return formatWith(pattern, args, nullptr);
}

Error errorf(std::string_view pattern, std::initializer_list<std::string_view> args) {
    return Error(formatWith(pattern, args, nullptr));
}

Error wrapf(std::string_view pattern, std::initializer_list<std::string_view> args, const Error& cause) {
    // Without a %w in the pattern the text omits the cause, but the chain still holds it.
    return Error(formatWith(pattern, args, &cause), cause);
}

Error pathError(std::string_view op, std::string_view path, const Error& cause) {
    return wrapf("%s %s: %w", {op, path}, cause);
}

Error pathError(std::string_view op, std::string_view from, std::string_view to, const Error& cause) {
    return wrapf("%s %s to %s: %w", {op, from, to}, cause);
}

}  // namespace wexil
