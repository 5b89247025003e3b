// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Makes chosen system calls fail in the calling process and its children,
// so that a test can run our code as on a system that refuses them: an old
// kernel, a file system without unnamed files, a file that is a mount point.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct SyscallFault {
  long number;            // the call, as SYS_linkat
  int error;              // what it fails with
  int argument = -1;      // when not -1, only calls with one of these bits...
  std::uint32_t bits = 0; // ...set in this argument (its low 32 bits) fail
};

// Installs the faults with seccomp; false when the system cannot. Only in a
// child process: they cannot be taken back.
inline bool FailSyscalls(const std::vector<SyscallFault>& faults) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  const auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at(offsetof(seccomp_data, arch))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const SyscallFault& fault : faults) {
    const bool masked = fault.argument >= 0;
    const auto skip = static_cast<std::uint8_t>(masked ? 4 : 1);  // the instructions of this fault after the test
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at(offsetof(seccomp_data, nr))));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fault.number), 0, skip));
    if (masked) {
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                 at(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(fault.argument))));
      program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, fault.bits));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(fault.error) & 0xFFFF)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A kernel before 6.10 without /proc: unnamed files cannot be linked.
inline const std::vector<SyscallFault> kNoLinkingByDescriptor = {{SYS_linkat, ENOENT}};
// A file system without unnamed files, as many FUSE ones.
inline const std::vector<SyscallFault> kNoUnnamedFiles = {{SYS_openat, EOPNOTSUPP, 2, 020000000 /* __O_TMPFILE */}};
// Every existing file a mount point: none can be renamed over.
inline const std::vector<SyscallFault> kNoRenaming = {
    {SYS_rename, EBUSY}, {SYS_renameat, EBUSY}, {SYS_renameat2, EBUSY}};
