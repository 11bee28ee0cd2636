// SPDX-License-Identifier: BSD-2-Clause-Patent
// Vornak on the simulator: started the way a shell starts it, with the real
// Quellan module or a stand-in table under Print9Protocol's GUID.
#include <Simulator/SimulatorTest.h>

#include <Protocol/Print9.h>
#include <Simulator/ShellLaunch.h>

#include <string>

namespace fwsim {
namespace {

// Runs the Vornak application and compares its console text, exit status and pool use with what
// each test expects. RunFromShell builds the shell parameters and hands them to Run, which clears
// the transcript, starts the module and leaves the exit status in Status, so a test reads Status
// after the run it belongs to. The table that Vornak looks up comes from LoadQuellan, from
// InstallStandIn or from a test's own Install call.
constexpr EFI_GUID kPrint9Guid = PRINT9_PROTOCOL_GUID;
const std::string kNotFound = "Can't find Print9Protocol.\r\n";
const std::string kFound = "Find Print9Protocol.\r\n";

int mShowCounterCalls = 0;
// Leaves two traces of a call: the count, and a line in the same transcript as Vornak's own text,
// so a test can also check where in the output the call came.
EFI_STATUS EFIAPI FakeShowCounter() {
  ++mShowCounterCalls;
  FirmwareSimulator::Current().ConOut().Output(FirmwareSimulator::Current().ConOut().Protocol(), u"<counter>\r\n");
  return EFI_SUCCESS;
}

class VornakTest : public SimulatorTest {
protected:
  VornakTest() {
    // The count is global to the file and would otherwise carry over from the test before.
    mShowCounterCalls = 0;
  }

  // Runs Vornak with the shell parameters protocol; its console output.
  std::string RunFromShell(std::initializer_list<std::u16string> Arguments = {u"Vornak.efi"}) {
    ShellLaunch Launch(Arguments);
    return Run({Launch.AsParameters()});
  }
  // Clearing first makes the returned text that of this run alone, so a test can call this
  // repeatedly without subtracting earlier output.
  std::string Run(const std::vector<ProtocolOnHandle> &Extra) {
    Sim.ConOut().Clear();
    size_t BlocksBefore = Sim.Pool().Blocks().size();
    Status = RunApplication("Vornak", Extra).Status;
    EXPECT_EQ(Sim.Pool().Blocks().size(), BlocksBefore) << "Vornak left pool blocks behind";
    return Sim.ConOut().TranscriptUtf8();
  }
  void LoadQuellan() {
    ASSERT_TRUE(RunDriver("Quellan").Resident);
    Sim.ConOut().Clear();
  }
  void InstallStandIn(VOID *Interface) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Sim.Protocols().Install(&Handle, kPrint9Guid, Interface), EFI_SUCCESS);
  }

  // No test expects this value, so a check of Status made before a run fails.
  EFI_STATUS Status = EFI_NOT_STARTED;
};

TEST_F(VornakTest, WithoutQuellanSaysSoOnItsOwnLineAndSucceeds) {
  EXPECT_EQ(RunFromShell(), kNotFound);
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(VornakTest, WithQuellanShowsItsCounterThenAnEmptyLineEveryRun) {
  LoadQuellan();
  for (int Run = 1; Run <= 2; ++Run) {
    SCOPED_TRACE(Run);
    EXPECT_EQ(RunFromShell(), kFound + "1984\r\n" + "\r\n");
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
}

TEST_F(VornakTest, ShowsTheCounterAfterInterrupts) {
  LoadQuellan();
  for (int Count = 0; Count < 3; ++Count) {
    // 65 is 0x41, the vector Quellan handles. Three raises take the counter from 1984 to 1987; the
    // assertion stops the test if no handler is registered.
    ASSERT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  }
  EXPECT_EQ(RunFromShell(), kFound + "1987\r\n\r\n");
}

TEST_F(VornakTest, ArgumentsChangeNothing) {
  LoadQuellan();
  const std::string Expected = kFound + "1984\r\n\r\n";
  EXPECT_EQ(RunFromShell({u"Vornak.efi", u"-v", u"two words", u"\u00FCml\u00E4ut", u""}), Expected);
  EXPECT_EQ(RunFromShell({}), Expected) << "no arguments at all, not even the name";
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(VornakTest, CallsOnlyATableThatHasShowCounter) {
  PRINT9_PROTOCOL Table = {};
  struct {
    const char *What;
    VOID *Interface;
    PRINT9_SHOW_COUNTER ShowCounter;
    std::string Console;
    int Calls;
  } const Cases[] = {
      {"null interface", nullptr, nullptr, kNotFound, 0},
      {"null ShowCounter slot", &Table, nullptr, kNotFound, 0},
      {"ShowCounter set", &Table, &FakeShowCounter, kFound + "<counter>\r\n\r\n", 1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Set even for the null interface, where the table is not installed and the slot plays no
    // part.
    Table.ShowCounter = Case.ShowCounter;
    mShowCounterCalls = 0;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Sim.Protocols().Install(&Handle, kPrint9Guid, Case.Interface), EFI_SUCCESS);
    EXPECT_EQ(RunFromShell(), Case.Console);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(mShowCounterCalls, Case.Calls);
    // The interface has to go before the next round, or the lookup could find the table of an
    // earlier case.
    ASSERT_EQ(Sim.Protocols().Uninstall(Handle, kPrint9Guid, Case.Interface), EFI_SUCCESS);
  }
}

// A lookup that fails says nothing about what its out-parameter holds: with
// Quellan loaded and serving, Vornak must not call through it.
TEST_F(VornakTest, ALookupThatFailsIsNotUsedWhateverItsStatus) {
  LoadQuellan();
  for (EFI_STATUS Failure : {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER}) {
    SCOPED_TRACE(Failure);
    // Armed again in each round, before the run whose lookup it is to hit. The run after the loop
    // has nothing armed.
    Sim.Protocols().FailLocate(1, Failure);
    EXPECT_EQ(RunFromShell(), kNotFound);
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  EXPECT_EQ(RunFromShell(), kFound + "1984\r\n\r\n") << "the next lookup succeeds";
}

TEST_F(VornakTest, StartedWithoutAShellEndsWithMinusOneAndRunsNothing) {
  PRINT9_PROTOCOL Table = {};
  Table.ShowCounter = &FakeShowCounter;
  InstallStandIn(&Table);
  EXPECT_EQ(Run({}), "");
  // The cast sets all bits, including the top one that marks an EFI_STATUS as an error.
  EXPECT_EQ(Status, (EFI_STATUS)-1);
  EXPECT_EQ(mShowCounterCalls, 0);
}

TEST_F(VornakTest, RunsUnderTheOlderShellInterface) {
  ShellLaunch Launch({u"Vornak.efi", u"ignored"});
  EXPECT_EQ(Run({Launch.AsInterface()}), kNotFound);
  EXPECT_EQ(Status, EFI_SUCCESS);

  LoadQuellan();
  EXPECT_EQ(Run({Launch.AsInterface()}), kFound + "1984\r\n\r\n");
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(VornakTest, ReportsAConsoleInputItCannotOpenAndGoesOn) {
  // The start-up code complains first and Vornak's own line follows, still with success.
  Sim.SystemTable()->ConIn = nullptr;
  EXPECT_EQ(RunFromShell(), "ERROR Initializing Standard IO: No such device.\r\n    Not Found\r\n" + kNotFound);
  EXPECT_EQ(Status, EFI_SUCCESS);
}

// Vornak's allocations, in order: the start-up's data, the argument strings,
// then one print buffer per line it prints. A failed print buffer loses
// only its own line.
TEST_F(VornakTest, EachFailedAllocationEndsCleanly) {
  LoadQuellan();
  // Taken after Quellan is loaded, so that the driver's own allocations stay out of the
  // difference.
  UINT64 Before = Sim.Pool().AllocationCalls();
  ASSERT_EQ(RunFromShell(), kFound + "1984\r\n\r\n");
  ASSERT_EQ(Sim.Pool().AllocationCalls() - Before, 4u) << "the allocations this test walks through";

  struct {
    UINT64 Nth;
    EFI_STATUS Status;
    std::string Console;
  } const Cases[] = {
      {1, EFI_OUT_OF_RESOURCES, ""},
      {2, EFI_OUT_OF_RESOURCES, ""},
      {3, EFI_SUCCESS, "1984\r\n\r\n"},
      {4, EFI_SUCCESS, kFound + "1984\r\n"},
  };
  // Failing the 3rd allocation drops the "Find" line and failing the 4th drops the closing empty
  // line. The counter line survives both, since it takes none of the four allocations.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Nth);
    Sim.Pool().FailAllocation(Case.Nth);
    EXPECT_EQ(RunFromShell(), Case.Console);
    EXPECT_EQ(Status, Case.Status);
    Sim.Pool().StopFailing();
  }
}

} // namespace
} // namespace fwsim
