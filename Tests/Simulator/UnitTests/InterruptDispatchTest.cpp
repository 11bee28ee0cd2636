// SPDX-License-Identifier: BSD-2-Clause-Patent
// Real `int N` dispatch: code that executes the instruction itself reaches
// the registered handler with the processor state, and resumes after it.
#include <Simulator/SimulatorTest.h>

#include <sys/mman.h>

#include <csignal>
#include <cstring>

namespace fwsim {
namespace {

// A page of executable code made from the given bytes.
class CodePage {
public:
  // The page is filled while writable and only then switched to read and execute, so it is never
  // writable and executable at once. The bytes have to fit in the single 4096-byte mapping.
  CodePage(std::initializer_list<UINT8> Bytes) {
    Page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(Page, MAP_FAILED);
    std::memcpy(Page, Bytes.begin(), Bytes.size());
    EXPECT_EQ(mprotect(Page, 4096, PROT_READ | PROT_EXEC), 0);
  }
  ~CodePage() {
    munmap(Page, 4096);
  }
  // The caller picks the signature, so the bytes must suit it and end in `ret`; the CodePage has
  // to outlive the call.
  template <typename Function> Function As() const {
    return reinterpret_cast<Function>(Page);
  }
  UINT64 Address() const {
    return reinterpret_cast<UINT64>(Page);
  }

private:
  VOID *Page;
};

// RecordingHandler is a plain function with no context argument, so it passes what it saw to the
// tests through this global.
struct Seen {
  int Calls = 0;
  EFI_EXCEPTION_TYPE Type = -1;
  EFI_SYSTEM_CONTEXT_X64 Context{};
} Handled;

// Records what it was given and sets RAX in the saved state.
VOID EFIAPI RecordingHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  ++Handled.Calls;
  Handled.Type = Type;
  // The copy is taken before Rax is overwritten, so a test sees the 7 the code loaded and not the
  // 1984 it gets back.
  Handled.Context = *Context.SystemContextX64;
  Context.SystemContextX64->Rax = 1984;
}

class InterruptDispatchTest : public SimulatorTest {
protected:
  void SetUp() override {
    // Handled outlives each test, so counts from an earlier one must be cleared. Only 0x41 is
    // registered here, which leaves 0x42 free as the vector without a handler.
    Handled = Seen{};
    ASSERT_EQ(Sim.Cpu().Register(0x41, RecordingHandler), EFI_SUCCESS);
  }
};

TEST_F(InterruptDispatchTest, IntInstructionReachesTheHandlerAndResumesAfterIt) {
  CodePage Code({0xCD, 0x41, 0xC3}); // int 0x41; ret
  {
    // In user mode these `int` instructions fault and arrive as SIGSEGV, so the scope must be
    // alive whenever the page runs.
    RealInterruptScope Scope;
    for (int I = 0; I < 3; ++I) {
      Code.As<void (*)()>()();
    }
  }
  EXPECT_EQ(Handled.Calls, 3);
  EXPECT_EQ(Handled.Type, 0x41);
  // `CD 41` takes two bytes, so start + 2 is the `ret`. Resuming at the start would raise the
  // interrupt again without end.
  EXPECT_EQ(Handled.Context.Rip, Code.Address() + 2) << "the saved RIP is the instruction after `int`";
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 3u);
}

TEST_F(InterruptDispatchTest, HandlerSeesAndChangesTheRegisters) {
  // mov ecx, 0x1234; mov eax, 7; int 0x41; ret
  CodePage Code({0xB9, 0x34, 0x12, 0x00, 0x00, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xCD, 0x41, 0xC3});
  UINT32 Result;
  {
    RealInterruptScope Scope;
    Result = Code.As<UINT32 (*)()>()();
  }
  // Writing ECX clears the upper half of RCX, so the whole 64-bit register can be compared.
  EXPECT_EQ(Handled.Context.Rcx, 0x1234u);
  EXPECT_EQ(Handled.Context.Rax, 7u);
  EXPECT_NE(Handled.Context.Rsp, 0u);
  EXPECT_NE(Handled.Context.Cs, 0u);
  EXPECT_EQ(Result, 1984u) << "the handler's RAX is what the code goes on with";
}

TEST_F(InterruptDispatchTest, VectorWithoutHandlerIsCountedAndResumes) {
  CodePage Code({0xCD, 0x42, 0xC3}); // int 0x42; ret
  {
    RealInterruptScope Scope;
    Code.As<void (*)()>()();
  }
  EXPECT_EQ(Handled.Calls, 0);
  EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 1u);
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 1u);
}

TEST_F(InterruptDispatchTest, ScopesNestAndRestoreThePreviousHandler) {
  struct sigaction Before;
  struct sigaction During;
  struct sigaction After;
  sigaction(SIGSEGV, nullptr, &Before);
  CodePage Code({0xCD, 0x41, 0xC3});
  {
    RealInterruptScope Outer;
    {
      RealInterruptScope Inner;
      Code.As<void (*)()>()();
    }
    // Read after Inner has ended, so it shows what Inner put back while Outer is still active.
    sigaction(SIGSEGV, nullptr, &During);
    Code.As<void (*)()>()(); // the outer scope still dispatches
  }
  sigaction(SIGSEGV, nullptr, &After);
  EXPECT_EQ(Handled.Calls, 2);
  EXPECT_NE(During.sa_sigaction, Before.sa_sigaction);
  EXPECT_EQ(After.sa_sigaction, Before.sa_sigaction);
  EXPECT_EQ(After.sa_flags, Before.sa_flags);
}

TEST_F(InterruptDispatchTest, OtherFaultsReachThePreviousHandler) {
  // Writing to a PROT_NONE page raises SIGSEGV too, but no `int` caused it, so the dispatcher must
  // not swallow it.
  VOID *Guard = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Guard, MAP_FAILED);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RealInterruptScope Scope;
        *static_cast<volatile int *>(Guard) = 1;
      },
      "");
  munmap(Guard, 4096);
}

} // namespace
} // namespace fwsim
