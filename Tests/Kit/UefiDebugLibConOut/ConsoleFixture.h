// A system table whose ConOut records every string written to it, installed
// as gST for the debug library under test.
#pragma once
#include <Library/UefiBootServicesTableLib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ConsoleFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ConOut.OutputString = &ConsoleFixture::Record;
    SystemTable.ConOut = &ConOut;
    SystemTable.BootServices = &BootServices;
    SystemTable.RuntimeServices = &RuntimeServices;
    Written().clear();
    gST = &SystemTable;
  }
  void TearDown() override {
    gST = nullptr;
  }

  // Everything written, as UTF-8 (the kit only writes ASCII).
  static std::string Text() {
    std::string All;
    for (const std::u16string &Line : Written()) {
      for (char16_t C : Line) {
        All += (char)C;
      }
    }
    return All;
  }
  static std::vector<std::u16string> &Written() {
    static std::vector<std::u16string> Strings;
    return Strings;
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SYSTEM_TABLE SystemTable{};

private:
  static EFI_STATUS EFIAPI Record(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
    Written().emplace_back(String);
    return EFI_SUCCESS;
  }
};
