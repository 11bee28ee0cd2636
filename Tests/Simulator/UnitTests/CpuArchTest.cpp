// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CPU architectural protocol: its presence, the registration rules per
// vector, and raising a vector from a test.
#include <Simulator/SimulatorTest.h>

#include <gtest/gtest-spi.h>

namespace fwsim {
namespace {

// Exercises the simulated CPU protocol from both sides: handlers are registered through the
// protocol, as a driver would, and vectors are raised and inspected through the simulator. Two
// handlers each write to a global record of their own, so a test can tell which one ran, how often
// and with what. The fixture clears both records before each of its tests, because they outlive
// the simulator.
struct Seen {
  int Calls = 0;
  EFI_EXCEPTION_TYPE Type = -1;
  EFI_SYSTEM_CONTEXT_X64 *Context = nullptr;
} First, Second;

VOID EFIAPI FirstHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  ++First.Calls;
  First.Type = Type;
  First.Context = Context.SystemContextX64;
}

VOID EFIAPI SecondHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  ++Second.Calls;
  Second.Type = Type;
  Second.Context = Context.SystemContextX64;
}

class CpuArchTest : public SimulatorTest {
protected:
  void SetUp() override {
    // Without this, calls counted in one test would show up in the next.
    First = Second = Seen{};
  }
  // Looks the protocol up on each call, so it also checks that the protocol can be found at that
  // moment.
  EFI_CPU_ARCH_PROTOCOL *Cpu() {
    VOID *Found = nullptr;
    EXPECT_EQ(Sim.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&kCpuArchProtocolGuid), nullptr, &Found),
              EFI_SUCCESS);
    return static_cast<EFI_CPU_ARCH_PROTOCOL *>(Found);
  }
  EFI_STATUS Register(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler) {
    EFI_CPU_ARCH_PROTOCOL *Protocol = Cpu();
    return Protocol->RegisterInterruptHandler(Protocol, Vector, Handler);
  }
};

TEST_F(CpuArchTest, InstalledByDefaultAndRemovable) {
  EXPECT_EQ(Cpu(), Sim.Cpu().Protocol());
  Sim.SetCpuArchInstalled(false);
  // Starts as a non-null pointer; only the returned status is checked here.
  VOID *Found = &First;
  EXPECT_EQ(Sim.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&kCpuArchProtocolGuid), nullptr, &Found),
            EFI_NOT_FOUND);
  Sim.SetCpuArchInstalled(true);
  EXPECT_EQ(Cpu(), Sim.Cpu().Protocol());
}

class CpuArchOptionTest : public SimulatorTest {
protected:
  // The option has to be given at construction, whereas SetCpuArchInstalled changes a simulator
  // that already exists.
  CpuArchOptionTest() : SimulatorTest(SimulatorOptions{.InstallCpuArch = false}) {}
};

TEST_F(CpuArchOptionTest, ASimulatorCanStartWithoutIt) {
  EXPECT_TRUE(Sim.Protocols().HandlesWith(kCpuArchProtocolGuid).empty());
  EXPECT_EQ(Sim.CpuArchHandle(), nullptr);
}

TEST_F(CpuArchTest, RegistrationRules) {
  struct Step {
    EFI_EXCEPTION_TYPE Vector;
    EFI_CPU_INTERRUPT_HANDLER Handler;
    EFI_STATUS Expected;
    EFI_CPU_INTERRUPT_HANDLER HolderAfter;
  };
  // The steps build on one another, so their order matters: vector 65 is taken, refused to others,
  // freed, and taken again by the second handler. Vectors 0 and 255 are the ends of the accepted
  // range, and 256 and -1 lie just outside it.
  const Step Steps[] = {
      {65, FirstHandler, EFI_SUCCESS, FirstHandler},
      {65, SecondHandler, EFI_ALREADY_STARTED, FirstHandler}, // taken: the first keeps it
      {65, FirstHandler, EFI_ALREADY_STARTED, FirstHandler},
      {65, nullptr, EFI_SUCCESS, nullptr},           // null unregisters
      {65, nullptr, EFI_INVALID_PARAMETER, nullptr}, // nothing to unregister
      {65, SecondHandler, EFI_SUCCESS, SecondHandler},
      {0, FirstHandler, EFI_SUCCESS, FirstHandler},
      {255, FirstHandler, EFI_SUCCESS, FirstHandler},
      {256, FirstHandler, EFI_UNSUPPORTED, nullptr},
      {-1, FirstHandler, EFI_UNSUPPORTED, nullptr},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(testing::Message() << "vector " << S.Vector);
    EXPECT_EQ(Register(S.Vector, S.Handler), S.Expected);
    EXPECT_EQ(Sim.Cpu().HandlerFor(S.Vector), S.HolderAfter);
  }
  // Ascending order, although 65 was registered first. The refused vectors left no trace.
  EXPECT_EQ(Sim.Cpu().RegisteredVectors(), (std::vector<EFI_EXCEPTION_TYPE>{0, 65, 255}));
}

TEST_F(CpuArchTest, InjectedRegistrationFailureTakesAnyStatusAndChangesNothing) {
  ASSERT_EQ(Register(65, FirstHandler), EFI_SUCCESS);
  // The last status is an error built from an arbitrary code, to show that the injected value is
  // passed on unchanged.
  for (EFI_STATUS Status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, ENCODE_ERROR(0x1234)}) {
    SCOPED_TRACE(Status);
    // The count starts afresh in each round: call 1 succeeds, call 2 fails, call 3 succeeds.
    Sim.Cpu().FailRegister(2, Status);
    EXPECT_EQ(Register(66, SecondHandler), EFI_SUCCESS) << "the first call from now on";
    EXPECT_EQ(Register(65, nullptr), Status) << "not even an unregistration goes through";
    EXPECT_EQ(Sim.Cpu().HandlerFor(65), FirstHandler);
    // This also frees vector 66, which the next round registers again.
    EXPECT_EQ(Register(66, nullptr), EFI_SUCCESS) << "only the Nth call fails";
  }
  // Without arguments, the very next call fails.
  Sim.Cpu().FailRegister();
  EXPECT_EQ(Register(67, FirstHandler), EFI_DEVICE_ERROR) << "the default status";
  EXPECT_EQ(Sim.Cpu().RegisteredVectors(), (std::vector<EFI_EXCEPTION_TYPE>{65}));
}

TEST_F(CpuArchTest, RaisingAVectorCallsItsHandlerOnly) {
  ASSERT_EQ(Register(65, FirstHandler), EFI_SUCCESS);
  ASSERT_EQ(Register(66, SecondHandler), EFI_SUCCESS);
  EFI_SYSTEM_CONTEXT_X64 Saved{};
  EFI_SYSTEM_CONTEXT Context;
  Context.SystemContextX64 = &Saved;
  EXPECT_TRUE(Sim.Cpu().RaiseInterrupt(65, Context));
  // Raised without a context, the handler still receives a non-null one. This second call is the
  // one whose context is checked below.
  EXPECT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  EXPECT_EQ(First.Calls, 2);
  EXPECT_EQ(First.Type, 65);
  EXPECT_NE(First.Context, nullptr);
  EXPECT_EQ(Second.Calls, 0);

  EXPECT_TRUE(Sim.Cpu().RaiseInterrupt(66, Context));
  // A context passed by the test reaches the handler as the same object, not as a copy.
  EXPECT_EQ(Second.Context, &Saved);
  EXPECT_EQ(Second.Type, 66);

  // Nothing is registered for 67, so raising it returns false and is counted as unhandled.
  EXPECT_FALSE(Sim.Cpu().RaiseInterrupt(67));
  EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 1u);
}

TEST_F(CpuArchTest, OtherServicesFailUnderTheirNames) {
  EFI_CPU_ARCH_PROTOCOL *Protocol = Cpu();
  EXPECT_NONFATAL_FAILURE(Protocol->EnableInterrupt(Protocol), "Cpu->EnableInterrupt");
  EXPECT_NONFATAL_FAILURE(Protocol->SetMemoryAttributes(Protocol, 0, 0, 0), "Cpu->SetMemoryAttributes");
  // The copy holds the same function pointers but lives at another address, and it is the address
  // that gives it away.
  EFI_CPU_ARCH_PROTOCOL Other = *Protocol;
  EXPECT_NONFATAL_FAILURE(Protocol->RegisterInterruptHandler(&Other, 65, FirstHandler), "not the CPU protocol");
}

} // namespace
} // namespace fwsim
