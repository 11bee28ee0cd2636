// SPDX-License-Identifier: BSD-2-Clause-Patent
// The console debug library: level filter, message and report limits, the
// report formats, and no output (and no crash) without a console.
#include <AutoGen.h>
#include <ConsoleFixture.h>
#include <Library/DebugLib.h>

#include <regex>
#include <string>

// Calls DebugPrint, DebugAssert and ASSERT_EFI_ERROR and compares what reaches the console with
// the exact text expected. The module name defined here is the one the reports show in brackets,
// so the expected strings change with it. Text() joins everything written so far, which is why a
// test with several checks clears the console between them.
extern "C" CONST CHAR8 gEfiCallerBaseName[] = "testmod";

namespace {
using DebugLibConOut = ConsoleFixture;

TEST_F(DebugLibConOut, PrintsOnlyErrorLevelMessages) {
  struct {
    UINTN Level;
    const char *Expected;
  } Cases[] = {
      {DEBUG_ERROR, "error 7\r\n"},
      {DEBUG_ERROR | DEBUG_INFO, "error 7\r\n"},
      {DEBUG_INFO, ""},
      {DEBUG_WARN | DEBUG_VERBOSE | DEBUG_INIT, ""},
  };
  // One matching bit is enough: DEBUG_ERROR | DEBUG_INFO prints, DEBUG_INFO alone does not. The
  // expected text also shows "\n" going out as "\r\n".
  for (const auto &Case : Cases) {
    Sim.ConOut().Clear();
    DebugPrint(Case.Level, "error %d\n", 7);
    EXPECT_EQ(Text(), Case.Expected) << "level " << std::hex << Case.Level;
  }
  EXPECT_TRUE(DebugPrintEnabled());
  EXPECT_TRUE(DebugAssertEnabled());
}

TEST_F(DebugLibConOut, CutsMessagesAt127AndReportsAt255Characters) {
  const std::string Long(400, 'x');
  DebugPrint(DEBUG_ERROR, "%a", Long.c_str());
  EXPECT_EQ(Text(), std::string(127, 'x'));

  Sim.ConOut().Clear();
  DebugAssert("File.cpp", 1, Long.c_str());
  // The limit covers the whole report: this prefix takes 30 of the 255 characters, so 225 of the
  // 400 x's remain and the closing line break is cut off.
  const std::string Prefix = "ASSERT [testmod] File.cpp(1): ";
  EXPECT_EQ(Text(), Prefix + std::string(255 - Prefix.size(), 'x'));
}

TEST_F(DebugLibConOut, AssertReportNamesModuleFileLineAndCheckThenReturns) {
  DebugAssert("MdeModulePkg/Quellan/Quellan.cpp", 84, "!EFI_ERROR (Status)");
  EXPECT_EQ(Text(), "ASSERT [testmod] MdeModulePkg/Quellan/Quellan.cpp(84): !EFI_ERROR (Status)\r\n");
}

TEST_F(DebugLibConOut, AssertEfiErrorReportsStatusByNameThenTheCheck) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  ASSERT_EFI_ERROR(Status);
  // The line number is matched as digits, so that edits above the macro do not break the test.
  const std::regex Expected("\r\nASSERT_EFI_ERROR \\(Status = Not Found\\)\r\n"
                            "ASSERT \\[testmod\\] Tests/Kit/UefiDebugLibConOut/DebugLibConOutTest\\.cpp\\([0-9]+\\): "
                            "!EFI_ERROR \\(Status\\)\r\n");
  EXPECT_TRUE(std::regex_match(Text(), Expected)) << Text();

  Sim.ConOut().Clear();
  Status = EFI_SUCCESS;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(Text(), "");
}

TEST_F(DebugLibConOut, WritesNothingWithoutConsole) {
  Sim.SetConOutPresent(false);
  DebugPrint(DEBUG_ERROR, "lost\n");
  DebugAssert("File.cpp", 1, "lost");
  // With gST itself null there is no table to read ConOut from, so both calls must check the
  // pointer before following it.
  gST = nullptr;
  DebugPrint(DEBUG_ERROR, "lost\n");
  DebugAssert("File.cpp", 1, "lost");
  EXPECT_EQ(Sim.ConOut().OutputCalls(), 0u);
}
} // namespace
