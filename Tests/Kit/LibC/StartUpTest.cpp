// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shell entry and the C library start-up, through a test program
// (Probe/) linked exactly as Vornak is, run on the simulator.
#include <Simulator/SimulatorTest.h>

#include <Simulator/ShellLaunch.h>

#include <string>
#include <vector>

namespace fwsim {
namespace {

constexpr EFI_STATUS kMinusOne = (EFI_STATUS)-1;

class StartUp : public SimulatorTest {
protected:
  // Runs the probe with the shell parameters protocol carrying Arguments.
  EFI_STATUS Run(std::initializer_list<std::u16string> Arguments) {
    ShellLaunch Launch(Arguments);
    return RunApplication("LibCProbe", {Launch.AsParameters()}).Status;
  }
  std::u16string Console() {
    return Sim.ConOut().Transcript();
  }
  void ExpectNoPoolLeft() {
    EXPECT_TRUE(Sim.Pool().Blocks().empty()) << Sim.Pool().Blocks().size() << " pool blocks left";
  }
};

TEST_F(StartUp, ExitValueBecomesTheImageStatusAfterTheHandlersRanLastFirst) {
  struct {
    std::u16string Command, Value;
    EFI_STATUS Status;
    std::u16string Console;
  } const Cases[] = {
      {u"return", u"0", EFI_SUCCESS, u"atexit 1\r\n"},
      {u"return", u"1", EFI_ABORTED, u"atexit 1\r\n"},
      {u"return", u"2", 2, u"atexit 1\r\n"},
      {u"return", u"-1", kMinusOne, u"atexit 1\r\n"},
      {u"return", u"2147483647", 0x7FFFFFFF, u"atexit 1\r\n"},
      {u"exit", u"0", EFI_SUCCESS, u"exit 0\r\natexit 3\r\natexit 2\r\natexit 1\r\n"},
      {u"exit", u"1", EFI_ABORTED, u"exit 1\r\natexit 3\r\natexit 2\r\natexit 1\r\n"},
      {u"exit", u"2", 2, u"exit 2\r\natexit 3\r\natexit 2\r\natexit 1\r\n"},
      {u"exit", u"-1", kMinusOne, u"exit -1\r\natexit 3\r\natexit 2\r\natexit 1\r\n"},
      {u"exit", u"-7", (EFI_STATUS)-7, u"exit -7\r\natexit 3\r\natexit 2\r\natexit 1\r\n"},
      // A handler's exit() sets a new value; the handlers left still run.
      {u"exit-in-handler", u"", 5, u"atexit 3\r\natexit exits 5\r\natexit 1\r\n"},
      {u"atexit-full", u"", EFI_SUCCESS, u"registered 32\r\nhandlers run 32\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Utf8(Case.Command + u" " + Case.Value));
    Sim.ConOut().Clear();
    EXPECT_EQ(Run({u"probe", Case.Command, Case.Value}), Case.Status);
    EXPECT_EQ(Utf8(Console()), Utf8(Case.Console));
    ExpectNoPoolLeft();
  }
}

TEST_F(StartUp, ArgumentsReachMainAsUtf8) {
  EXPECT_EQ(Run({u"probe", u"args", u"A", u"\u00FC", u"\u20AC", u"\U0001F600", u"\xD800x\xDC00", u""}), EFI_SUCCESS);
  EXPECT_EQ(Utf8(Console()),
            "argc 8\r\n"
            "[0] 70 72 6f 62 65\r\n"
            "[1] 61 72 67 73\r\n"
            "[2] 41\r\n"
            "[3] c3 bc\r\n"
            "[4] e2 82 ac\r\n"
            "[5] f0 9f 98 80\r\n"          // a surrogate pair is one character
            "[6] ef bf bd 78 ef bf bd\r\n" // lone halves are replaced
            "[7]\r\n"
            "end null\r\n");
  ExpectNoPoolLeft();
}

// Each argument alone, at every length boundary of UTF-8 and at both ends of
// each surrogate range, alone and paired: its bytes as main sees them.
TEST_F(StartUp, ArgumentsConvertAtEveryBoundary) {
  struct {
    const char *What;
    std::u16string Argument;
    const char *Bytes;
  } const Cases[] = {
      {"U+007F, the last of one byte", {0x007F}, " 7f"},
      {"U+0080, the first of two", {0x0080}, " c2 80"},
      {"U+07FF, the last of two", {0x07FF}, " df bf"},
      {"U+0800, the first of three", {0x0800}, " e0 a0 80"},
      {"U+D7FF, just below the surrogates", {0xD7FF}, " ed 9f bf"},
      {"U+E000, just above them", {0xE000}, " ee 80 80"},
      {"U+FFFF, the last of three", {0xFFFF}, " ef bf bf"},
      {"D800 DC00: U+10000, the first of four", {0xD800, 0xDC00}, " f0 90 80 80"},
      {"D800 DFFF: U+103FF", {0xD800, 0xDFFF}, " f0 90 8f bf"},
      {"DBFF DC00: U+10FC00", {0xDBFF, 0xDC00}, " f4 8f b0 80"},
      {"DBFF DFFF: U+10FFFF, the last", {0xDBFF, 0xDFFF}, " f4 8f bf bf"},
      // A surrogate without its partner is replaced by U+FFFD.
      {"D800 alone", {0xD800}, " ef bf bd"},
      {"DBFF alone", {0xDBFF}, " ef bf bd"},
      {"DC00 alone", {0xDC00}, " ef bf bd"},
      {"DFFF alone", {0xDFFF}, " ef bf bd"},
      {"D800 before a letter", {0xD800, 'x'}, " ef bf bd 78"},
      {"DFFF after a letter", {'x', 0xDFFF}, " 78 ef bf bd"},
      {"DC00 D800: the halves in the wrong order", {0xDC00, 0xD800}, " ef bf bd ef bf bd"},
      {"DBFF DBFF DFFF: the second high half pairs", {0xDBFF, 0xDBFF, 0xDFFF}, " ef bf bd f4 8f bf bf"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Sim.ConOut().Clear();
    EXPECT_EQ(Run({u"probe", u"args", Case.Argument}), EFI_SUCCESS);
    EXPECT_EQ(Utf8(Console()),
              std::string("argc 3\r\n[0] 70 72 6f 62 65\r\n[1] 61 72 67 73\r\n[2]") + Case.Bytes + "\r\nend null\r\n");
    ExpectNoPoolLeft();
  }
}

// A shell whose parameters count arguments but give no vector of them: main
// runs with argc 0 and an argv that holds only its closing null, from either
// protocol.
TEST_F(StartUp, ArgumentsCountedWithoutAVectorRunMainWithNone) {
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {nullptr, 3, nullptr, nullptr, nullptr};
  EFI_SHELL_INTERFACE Interface = {};
  Interface.Argc = 3;
  struct {
    const char *What;
    ProtocolOnHandle Launch;
  } const Cases[] = {{"shell parameters", {kShellParametersGuid, &Parameters}},
                     {"older shell interface", {kShellInterfaceGuid, &Interface}}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Sim.ConOut().Clear();
    EXPECT_EQ(RunApplication("LibCProbe", {Case.Launch}).Status, 3u);
    EXPECT_EQ(Utf8(Console()), "no command, argc 0, argv[argc] null\r\n");
    ExpectNoPoolLeft();
  }
}

TEST_F(StartUp, ShellParametersComeBeforeTheOlderShellInterface) {
  ShellLaunch Parameters({u"probe", u"args", u"new"});
  ShellLaunch Older({u"probe", u"args", u"old", u"shell"});

  EXPECT_EQ(RunApplication("LibCProbe", {Older.AsInterface(), Parameters.AsParameters()}).Status, EFI_SUCCESS);
  EXPECT_EQ(Utf8(Console()), "argc 3\r\n[0] 70 72 6f 62 65\r\n[1] 61 72 67 73\r\n[2] 6e 65 77\r\nend null\r\n");

  Sim.ConOut().Clear();
  EXPECT_EQ(RunApplication("LibCProbe", {Older.AsInterface()}).Status, EFI_SUCCESS);
  EXPECT_EQ(Utf8(Console()),
            "argc 4\r\n[0] 70 72 6f 62 65\r\n[1] 61 72 67 73\r\n[2] 6f 6c 64\r\n[3] 73 68 65 6c 6c\r\nend null\r\n");
  ExpectNoPoolLeft();
}

// An open that fails, with whatever status, counts as the protocol being
// absent: the start-up goes on to the older interface, or ends without
// running main, and never reads through what the failed call left behind.
TEST_F(StartUp, AFailedOpenIsNeverReadThrough) {
  const std::string Older = "argc 2\r\n[0] 70 72 6f 62 65\r\n[1] 61 72 67 73\r\nend null\r\n";
  struct {
    const char *What;
    UINT64 FailingOpen;
    EFI_STATUS Failure;
    bool WithParameters, WithOlder;
    EFI_STATUS Status;
    std::string Console;
  } const Cases[] = {
      {"parameters fail, older interface there", 1, EFI_DEVICE_ERROR, true, true, EFI_SUCCESS, Older},
      {"parameters fail, no older interface", 1, EFI_ACCESS_DENIED, true, false, kMinusOne, ""},
      // The open of the parameters, which are not there, fails on its own.
      {"no parameters, older interface fails", 2, EFI_DEVICE_ERROR, false, true, kMinusOne, ""},
  };
  ShellLaunch Parameters({u"probe", u"args", u"new"});
  ShellLaunch Interface({u"probe", u"args"});
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Sim.ConOut().Clear();
    Sim.Protocols().FailOpen(Case.FailingOpen, Case.Failure);
    std::vector<ProtocolOnHandle> Extra;
    if (Case.WithParameters) {
      Extra.push_back(Parameters.AsParameters());
    }
    if (Case.WithOlder) {
      Extra.push_back(Interface.AsInterface());
    }
    ImageRun Run = RunApplication("LibCProbe", Extra);
    EXPECT_EQ(Run.Status, Case.Status);
    EXPECT_EQ(Utf8(Console()), Case.Console);
    ExpectNoPoolLeft();
  }
}

// The program's result is settled before the start-up gives its pool back:
// a FreePool that the firmware refuses, of any of its blocks, changes
// neither the status nor what was printed.
TEST_F(StartUp, AFailedFreeKeepsTheProgramsResult) {
  UINT64 Before = Sim.Pool().FreeCalls();
  ASSERT_EQ(Run({u"probe", u"return", u"2"}), 2u);
  const UINT64 Frees = Sim.Pool().FreeCalls() - Before;
  ASSERT_GE(Frees, 3u) << "the print buffer, the arguments and the start-up's data";
  for (UINT64 Nth = 1; Nth <= Frees; ++Nth) {
    SCOPED_TRACE(Nth);
    Sim.ConOut().Clear();
    Sim.Pool().FailFree(Nth, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Run({u"probe", u"return", u"2"}), 2u);
    EXPECT_EQ(Utf8(Console()), "atexit 1\r\n");
  }
}

TEST_F(StartUp, WithoutAShellMainNeverRuns) {
  UINT64 Before = Sim.Pool().AllocationCalls();
  EXPECT_EQ(RunApplication("LibCProbe").Status, kMinusOne);
  EXPECT_EQ(Console(), u"");
  EXPECT_EQ(Sim.Pool().AllocationCalls(), Before) << "the start-up ran";
}

TEST_F(StartUp, AConsoleTheSystemTableLacksIsReportedAndTheProgramStillRuns) {
  const std::u16string Report = u"ERROR Initializing Standard IO: No such device.\r\n    Not Found\r\n";
  struct {
    const char *Missing;
    bool ConIn, StdErr;
    std::u16string Console;
  } const Cases[] = {
      {"console input", false, true, Report + u"atexit 1\r\n"},
      // Standard error falls back to the console output.
      {"standard error", true, false, u"atexit 1\r\n"},
      {"both", false, false, Report + u"atexit 1\r\n"},
  };
  VOID *ConIn = Sim.SystemTable()->ConIn;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr = Sim.SystemTable()->StdErr;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Missing);
    Sim.ConOut().Clear();
    Sim.SystemTable()->ConIn = Case.ConIn ? ConIn : nullptr;
    Sim.SystemTable()->StdErr = Case.StdErr ? StdErr : nullptr;
    EXPECT_EQ(Run({u"probe", u"return", u"2"}), 2u);
    EXPECT_EQ(Utf8(Console()), Utf8(Case.Console));
    ExpectNoPoolLeft();
  }
}

TEST_F(StartUp, WithoutConsoleOutputNothingIsShownAndTheProgramStillRuns) {
  Sim.SetConOutPresent(false);
  EXPECT_EQ(Run({u"probe", u"return", u"2"}), 2u);
  EXPECT_EQ(Console(), u"");
  EXPECT_EQ(Sim.StdErr().Transcript(), u"");
  ExpectNoPoolLeft();
}

// The start-up's own allocations are its data and the argument strings; the
// third is the print buffer of the handler's line.
TEST_F(StartUp, EachFailedAllocationEndsCleanly) {
  UINT64 Before = Sim.Pool().AllocationCalls();
  ASSERT_EQ(Run({u"probe", u"return", u"0"}), EFI_SUCCESS);
  ASSERT_EQ(Sim.Pool().AllocationCalls() - Before, 3u) << "the allocations this test walks through";

  struct {
    UINT64 Nth;
    EFI_STATUS Status;
    std::u16string Console;
  } const Cases[] = {
      {1, EFI_OUT_OF_RESOURCES, u""},
      {2, EFI_OUT_OF_RESOURCES, u""},
      {3, EFI_SUCCESS, u""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Nth);
    Sim.ConOut().Clear();
    Sim.Pool().FailAllocation(Case.Nth);
    EXPECT_EQ(Run({u"probe", u"return", u"0"}), Case.Status);
    EXPECT_EQ(Utf8(Console()), Utf8(Case.Console));
    ExpectNoPoolLeft();
    Sim.Pool().StopFailing();
  }
}

} // namespace
} // namespace fwsim
