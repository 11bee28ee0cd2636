// The table libraries' constructors: the tables they keep and the exact
// texts of the boot-services table checks.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <regex>
#include <string>

#include "ConsoleFixture.h"

namespace {
using TableLib = ConsoleFixture;

std::string Report(const char *Check) {
  return std::string("ASSERT \\[testmod\\] Kit/Library/UefiBootServicesTableLib/UefiBootServicesTableLib\\.cpp"
                     "\\([0-9]+\\): ") +
         Check + "\r\n";
}

TEST_F(TableLib, KeepsTheEntryArgumentsSilently) {
  int Image = 0;
  EXPECT_EQ(UefiBootServicesTableLibConstructor(&Image, &SystemTable), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, &Image);
  EXPECT_EQ(gST, &SystemTable);
  EXPECT_EQ(gBS, &BootServices);
  EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(&Image, &SystemTable), EFI_SUCCESS);
  EXPECT_EQ(gRT, &RuntimeServices);
  EXPECT_TRUE(Written().empty());
}

TEST_F(TableLib, ReportsEachMissingTableWithItsCheck) {
  SystemTable.BootServices = nullptr;
  EXPECT_EQ(UefiBootServicesTableLibConstructor(nullptr, &SystemTable), EFI_SUCCESS);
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
