// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table libraries' constructors: the tables they keep and the exact
// texts of the boot-services table checks.
#include <AutoGen.h>
#include <ConsoleFixture.h>

#include <regex>
#include <string>

extern "C" CONST CHAR8 gEfiCallerBaseName[] = "testmod";

namespace {
using TableLib = ConsoleFixture;

std::string Report(const char *Check) {
  return std::string("ASSERT \\[testmod\\] Kit/Library/UefiBootServicesTableLib/UefiBootServicesTableLib\\.cpp"
                     "\\([0-9]+\\): ") +
         Check + "\r\n";
}

TEST_F(TableLib, KeepsTheEntryArgumentsSilently) {
  int Image = 0;
  gST = nullptr;
  EXPECT_EQ(UefiBootServicesTableLibConstructor(&Image, Sim.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, &Image);
  EXPECT_EQ(gST, Sim.SystemTable());
  EXPECT_EQ(gBS, Sim.BootServices());
  EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(&Image, Sim.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gRT, Sim.RuntimeServices());
  EXPECT_EQ(Sim.ConOut().OutputCalls(), 0u);
}

TEST_F(TableLib, ReportsEachMissingTableWithItsCheck) {
  Sim.SystemTable()->BootServices = nullptr;
  EXPECT_EQ(UefiBootServicesTableLibConstructor(nullptr, Sim.SystemTable()), EFI_SUCCESS);
  Sim.SystemTable()->BootServices = Sim.BootServices();
  const std::regex Expected("(" + Report("gImageHandle != \\(\\(void \\*\\) 0\\)") + ")(" +
                            Report("gBS != \\(\\(void \\*\\) 0\\)") + ")");
  EXPECT_TRUE(std::regex_match(Text(), Expected)) << Text();
  EXPECT_EQ(gBS, nullptr);
}

TEST_F(TableLib, ReportsMissingSystemTableWithoutTouchingIt) {
  // The report of the gST check itself has no console to go to; the
  // constructor still must not reach through the null table.
  int Image = 0;
  EXPECT_EQ(UefiBootServicesTableLibConstructor(&Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gST, nullptr);
  EXPECT_EQ(gBS, nullptr);
  EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(&Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gRT, nullptr);
}
} // namespace
