#include "platform/crt_table.h"

#include <algorithm>

namespace wexil {

namespace {

constexpr std::size_t countSize = 4;
constexpr std::size_t handleSize = 8;
constexpr std::uint8_t flagOpen = 0x01;

std::uint64_t readLe(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t k = size; k-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + k]);
    return v;
}

void writeLe(std::vector<std::byte>& out, std::uint64_t v, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) out.push_back(static_cast<std::byte>((v >> (8 * k)) & 0xff));
}

}  // namespace

std::vector<CrtDescriptor> readCrtTable(std::span<const std::byte> bytes) {
    if (bytes.size() < countSize) return {};
    std::uint64_t count = readLe(bytes, 0, countSize);
    // A negative count (the field is a signed int) is as malformed as a
    // count the bytes cannot hold.
    if (count > 0x7fffffff || count > (bytes.size() - countSize) / (1 + handleSize)) return {};
    std::vector<CrtDescriptor> table(static_cast<std::size_t>(count));
    std::size_t handles = countSize + table.size();
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k].flags = static_cast<std::uint8_t>(bytes[countSize + k]);
        table[k].handle = readLe(bytes, handles + k * handleSize, handleSize);
    }
    return table;
}

std::vector<std::byte> writeCrtTable(const std::vector<CrtDescriptor>& table) {
    std::vector<std::byte> out;
    if (table.empty()) return out;
    out.reserve(countSize + table.size() * (1 + handleSize));
    writeLe(out, table.size(), countSize);
    for (const auto& d : table) out.push_back(static_cast<std::byte>(d.flags));
    for (const auto& d : table) writeLe(out, d.handle, handleSize);
    return out;
}

CrtForwarding forwardCrtTable(const std::vector<CrtDescriptor>& table,
                              const std::function<bool(std::uint64_t)>& inheritable) {
    CrtForwarding f;
    std::size_t used = 0;  // one past the last descriptor kept
    f.table.assign(table.size(), CrtDescriptor{0, crtNoHandle});
    for (std::size_t k = 3; k < table.size(); ++k) {
        const CrtDescriptor& d = table[k];
        // A value that is no inheritable handle of ours (a parent's stale
        // table, or one of the launcher's own handles by chance) would name
        // nothing, or something else, in the child.
        if ((d.flags & flagOpen) == 0 || d.handle == crtNoHandle || d.handle == 0 || !inheritable(d.handle)) continue;
        f.table[k] = d;
        used = k + 1;
        if (std::find(f.handles.begin(), f.handles.end(), d.handle) == f.handles.end()) f.handles.push_back(d.handle);
    }
    f.table.resize(used);
    return f;
}

}  // namespace wexil
