// Runs a program as if on a file system that refuses rename flags (the NFS
// client, FUSE servers without rename2): a seccomp filter makes every
// renameat2 with non-zero flags fail with EINVAL, as those file systems do
// for RENAME_NOREPLACE. Plain renames are let through.
//
// Usage: rename_flags_refused PROGRAM [ARG...]
// Exits with 125 when the filter cannot be installed (under qemu-user, say).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The filter sees the calls of the processor the helper is built for.
#if defined(__x86_64__)
constexpr __u32 ownArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 ownArch = AUDIT_ARCH_AARCH64;
#else
#error "rename_flags_refused: no audit architecture for this processor"
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rename_flags_refused PROGRAM [ARG...]\n");
        return 2;
    }
    // The flags argument is an unsigned int: its low 32 bits, which on
    // x86-64 and arm64 (little-endian) are the first word of the 64-bit
    // slot.
    constexpr unsigned flagsLow = offsetof(seccomp_data, args) + 4 * sizeof(__u64);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ownArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        std::fprintf(stderr, "rename_flags_refused: no seccomp filter: %s\n", std::strerror(errno));
        return 125;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "rename_flags_refused: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
