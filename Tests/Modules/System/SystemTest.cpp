// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole system on the simulator, from a fresh start each test: Quellan
// loaded as a driver, Vornak started as the shell starts it, Borvik started
// as an application whose real int 0x41 reaches Quellan's handler. The
// console transcript is compared whole.
#include <Simulator/SimulatorTest.h>

#include <Simulator/ShellLaunch.h>

#include <string>

namespace fwsim {
namespace {

const std::string kBorvik = "Generate a Interrupt\r\n";
const std::string kNotFound = "Can't find Print9Protocol.\r\n";

// What Vornak prints when Quellan's counter is Counter.
std::string Shows(UINT64 Counter) {
  return "Find Print9Protocol.\r\n" + std::to_string(Counter) + "\r\n\r\n";
}

std::string Times(UINT64 Count, const std::string &Text) {
  std::string Result;
  for (UINT64 I = 0; I < Count; ++I) {
    Result += Text;
  }
  return Result;
}

class SystemTest : public SimulatorTest {
protected:
  void LoadQuellan() {
    ImageRun Run = RunDriver("Quellan");
    EXPECT_EQ(Run.Status, EFI_SUCCESS);
    EXPECT_TRUE(Run.Resident);
  }
  // The applications own nothing beyond their run: each must end with
  // EFI_SUCCESS and leave the pool as it found it.
  void Start(const char *Name, const std::vector<ProtocolOnHandle> &Extra = {}) {
    SCOPED_TRACE(Name);
    size_t BlocksBefore = Sim.Pool().Blocks().size();
    EXPECT_EQ(RunApplication(Name, Extra).Status, EFI_SUCCESS);
    EXPECT_EQ(Sim.Pool().Blocks().size(), BlocksBefore) << Name << " left pool blocks behind";
  }
  void Borvik() {
    Start("Borvik");
  }
  void Vornak() {
    ShellLaunch Launch({u"Vornak.efi"});
    Start("Vornak", {Launch.AsParameters()});
  }
  std::string Console() {
    return Sim.ConOut().TranscriptUtf8();
  }

  // Once the road is over only Quellan's record is left, and every
  // interrupt was raised by executing the instruction.
  void ExpectOnlyQuellanLeft(UINT64 Interrupts) {
    EXPECT_EQ(Sim.Pool().Blocks().size(), 1u) << "only Quellan's record stays";
    EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), Interrupts);
    EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 0u);
  }
};

TEST_F(SystemTest, TheRoadOfOneTypicalUse) {
  LoadQuellan();
  Vornak();
  Borvik();
  Borvik();
  Borvik();
  Vornak();
  EXPECT_EQ(Console(), Shows(1984) + kBorvik + kBorvik + kBorvik + Shows(1987));
  ExpectOnlyQuellanLeft(3);
}

class RaisedInterrupts : public SystemTest, public ::testing::WithParamInterface<UINT64> {};

TEST_P(RaisedInterrupts, CounterIs1984PlusTheRunsOfBorvik) {
  const UINT64 Runs = GetParam();
  LoadQuellan();
  for (UINT64 I = 0; I < Runs; ++I) {
    Borvik();
  }
  Vornak();
  EXPECT_EQ(Console(), Times(Runs, kBorvik) + Shows(1984 + Runs));
  ExpectOnlyQuellanLeft(Runs);
}

INSTANTIATE_TEST_SUITE_P(Runs, RaisedInterrupts, ::testing::Values(0, 1, 3, 100));

TEST_F(SystemTest, BorvikBeforeQuellanDoesNoHarmAndIsNotCounted) {
  Borvik();
  Borvik();
  Vornak();
  EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 2u);
  LoadQuellan();
  Vornak();
  Borvik();
  Vornak();
  EXPECT_EQ(Console(), kBorvik + kBorvik + kNotFound + Shows(1984) + kBorvik + Shows(1985));
  EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 2u) << "the one after the load was handled";
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 3u);
}

TEST_F(SystemTest, VornakOnlyReadsTheCounterAndArgumentsChangeNothing) {
  LoadQuellan();
  Borvik();
  Vornak();
  Vornak();
  ShellLaunch BorvikArguments({u"Borvik.efi", u"-n", u"100", u"two words"});
  Start("Borvik", {BorvikArguments.AsParameters()});
  ShellLaunch VornakArguments({u"Vornak.efi", u"-v", u"42"});
  Start("Vornak", {VornakArguments.AsParameters()});
  EXPECT_EQ(Console(), kBorvik + Shows(1985) + Shows(1985) + kBorvik + Shows(1986));
  ExpectOnlyQuellanLeft(2);
}

} // namespace
} // namespace fwsim
