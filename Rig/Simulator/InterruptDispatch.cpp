// SPDX-License-Identifier: BSD-2-Clause-Patent
// Real `int N` dispatch. In user mode the instruction `int N` (CD nn) for a
// vector that the kernel keeps for itself raises a general-protection fault,
// which the kernel delivers as SIGSEGV with the vector in the error code.
// The simulator's handler hands the vector to the CPU protocol with the
// interrupted processor state, as the firmware's interrupt dispatch does,
// then resumes after the instruction. Faults of any other kind go back to
// the handler that was installed before (under AddressSanitizer, its own).
#include <Simulator/FirmwareSimulator.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ucontext.h>

namespace fwsim {

namespace {
constexpr greg_t kGeneralProtection = 13;
// The error code of a fault on an IDT gate: index << 3, IDT bit set.
constexpr greg_t kIdtErrorBit = 2;

int Depth = 0;
struct sigaction Previous;
stack_t PreviousStack;
bool OwnStack = false;
void *AltStack = nullptr;

void RestorePrevious() {
  sigaction(SIGSEGV, &Previous, nullptr);
}

// The vector of the `int N` that faulted, or -1 when the fault is anything else.
int SoftwareInterruptVector(const siginfo_t *Info, const greg_t *Registers) {
  if (Info->si_code != SI_KERNEL || Registers[REG_TRAPNO] != kGeneralProtection) {
    return -1;
  }
  greg_t Error = Registers[REG_ERR];
  if ((Error & 7) != kIdtErrorBit) {
    return -1;
  }
  // The fault came from an IDT gate, so RIP points at the executed, and so
  // readable, instruction.
  const UINT8 *Code = reinterpret_cast<const UINT8 *>(Registers[REG_RIP]);
  int Vector = static_cast<int>(Error >> 3);
  return Code[0] == 0xCD && Code[1] == Vector ? Vector : -1;
}

void OnSegv(int Signal, siginfo_t *Info, void *Raw) {
  ucontext_t *Context = static_cast<ucontext_t *>(Raw);
  greg_t *R = Context->uc_mcontext.gregs;
  int Vector = SoftwareInterruptVector(Info, R);
  if (Vector < 0) {
    // Not ours: the previous handler takes this fault and any later one.
    RestorePrevious();
    if (Info->si_code <= 0) {
      raise(Signal); // sent by a process: it does not recur on return
    }
    return;
  }

  // The saved state as the firmware's dispatch records it: RIP already past
  // the instruction, as the processor pushes it for a software interrupt.
  EFI_SYSTEM_CONTEXT_X64 Saved;
  std::memset(&Saved, 0, sizeof Saved);
  Saved.Rip = static_cast<UINT64>(R[REG_RIP]) + 2;
  Saved.Rflags = R[REG_EFL];
  Saved.Cr2 = R[REG_CR2];
  UINT64 Segments = R[REG_CSGSFS];
  Saved.Cs = Segments & 0xFFFF;
  Saved.Gs = (Segments >> 16) & 0xFFFF;
  Saved.Fs = (Segments >> 32) & 0xFFFF;
  Saved.Ss = (Segments >> 48) & 0xFFFF;
  Saved.Rdi = R[REG_RDI];
  Saved.Rsi = R[REG_RSI];
  Saved.Rbp = R[REG_RBP];
  Saved.Rsp = R[REG_RSP];
  Saved.Rbx = R[REG_RBX];
  Saved.Rdx = R[REG_RDX];
  Saved.Rcx = R[REG_RCX];
  Saved.Rax = R[REG_RAX];
  Saved.R8 = R[REG_R8];
  Saved.R9 = R[REG_R9];
  Saved.R10 = R[REG_R10];
  Saved.R11 = R[REG_R11];
  Saved.R12 = R[REG_R12];
  Saved.R13 = R[REG_R13];
  Saved.R14 = R[REG_R14];
  Saved.R15 = R[REG_R15];
  if (Context->uc_mcontext.fpregs != nullptr) {
    static_assert(sizeof(*Context->uc_mcontext.fpregs) == sizeof(Saved.FxSaveState));
    std::memcpy(&Saved.FxSaveState, Context->uc_mcontext.fpregs, sizeof(Saved.FxSaveState));
  }

  CpuArch &Cpu = FirmwareSimulator::Current().Cpu();
  Cpu.CountInstructionInterrupt();
  EFI_SYSTEM_CONTEXT System;
  System.SystemContextX64 = &Saved;
  Cpu.RaiseInterrupt(Vector, System);

  // Resume from the saved state, as the dispatch's return does: a handler
  // may change the general registers and where execution goes on.
  R[REG_RIP] = static_cast<greg_t>(Saved.Rip);
  R[REG_RDI] = Saved.Rdi;
  R[REG_RSI] = Saved.Rsi;
  R[REG_RBP] = Saved.Rbp;
  R[REG_RBX] = Saved.Rbx;
  R[REG_RDX] = Saved.Rdx;
  R[REG_RCX] = Saved.Rcx;
  R[REG_RAX] = Saved.Rax;
  R[REG_R8] = Saved.R8;
  R[REG_R9] = Saved.R9;
  R[REG_R10] = Saved.R10;
  R[REG_R11] = Saved.R11;
  R[REG_R12] = Saved.R12;
  R[REG_R13] = Saved.R13;
  R[REG_R14] = Saved.R14;
  R[REG_R15] = Saved.R15;
}
} // namespace

RealInterruptScope::RealInterruptScope() {
  if (Depth++ > 0) {
    return;
  }
  // Run on an alternate stack, so that a fault on an exhausted stack still
  // reaches the previous handler. Keep the one already set up if any.
  sigaltstack(nullptr, &PreviousStack);
  OwnStack = (PreviousStack.ss_flags & SS_DISABLE) != 0;
  if (OwnStack) {
    constexpr size_t kStackSize = 256 * 1024;
    AltStack = std::malloc(kStackSize);
    stack_t Stack{};
    Stack.ss_sp = AltStack;
    Stack.ss_size = kStackSize;
    sigaltstack(&Stack, nullptr);
  }
  struct sigaction Action;
  std::memset(&Action, 0, sizeof Action);
  Action.sa_sigaction = &OnSegv;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  if (sigaction(SIGSEGV, &Action, &Previous) != 0) {
    ADD_FAILURE() << "cannot install the SIGSEGV handler for `int N` dispatch";
  }
}

RealInterruptScope::~RealInterruptScope() {
  if (--Depth > 0) {
    return;
  }
  RestorePrevious();
  if (OwnStack) {
    sigaltstack(&PreviousStack, nullptr);
    std::free(AltStack);
    AltStack = nullptr;
    OwnStack = false;
  }
}

} // namespace fwsim
