// The C runtime's table of inherited descriptors on Windows: how a parent
// built on the Microsoft C runtime (Node's libuv among them) hands a child
// descriptors beyond the standard three, an IPC pipe at descriptor 3 for
// one. CreateProcessW carries it in STARTUPINFO cbReserved2/lpReserved2, and
// the child's C runtime sets its descriptors up from it. The layout: a
// 32-bit count n, then n flag bytes, then n handles of 64 bits each,
// unaligned, all little-endian. Portable code, so its rules are tested on
// every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace wexil {

struct CrtDescriptor {
    std::uint8_t flags = 0;     // bit 0 (FOPEN): the descriptor is open
    std::uint64_t handle = 0;   // the handle's value, as the child sees it
    bool operator==(const CrtDescriptor&) const = default;
};

// The handle value of a descriptor that is not there (INVALID_HANDLE_VALUE).
inline constexpr std::uint64_t crtNoHandle = ~std::uint64_t{0};

// The table in `bytes`; empty when there is none or it is shorter than its
// count says (bytes beyond the table are ignored, as the C runtime does).
std::vector<CrtDescriptor> readCrtTable(std::span<const std::byte> bytes);

// The bytes of `table`, or none for an empty table.
std::vector<std::byte> writeCrtTable(const std::vector<CrtDescriptor>& table);

// What a launcher passes on of the table it was started with, and the
// handles the child must inherit for it.
struct CrtForwarding {
    std::vector<CrtDescriptor> table;    // empty: pass no table
    std::vector<std::uint64_t> handles;  // each once
};

// Descriptors 0 to 2 are left out (the child gets the launcher's standard
// handles, which the C runtime then takes for them); of the others, every
// open one whose handle `inheritable` accepts is kept, at its own number,
// and the rest are marked closed. No descriptor above 2 kept: no table.
CrtForwarding forwardCrtTable(const std::vector<CrtDescriptor>& table,
                              const std::function<bool(std::uint64_t)>& inheritable);

}  // namespace wexil
