// SPDX-License-Identifier: BSD-2-Clause-Patent
// A console output device that keeps everything written to it.
#include <Simulator/FirmwareSimulator.h>

#include "UnexpectedService.h"

#include <cstddef>

namespace fwsim {

namespace {
EFI_STATUS EFIAPI OutputStringService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  Console *Device = Console::Owning(This);
  if (Device == nullptr) {
    ADD_FAILURE() << "OutputString called with " << This << ", which is no console of the simulator";
    return EFI_INVALID_PARAMETER;
  }
  return Device->Output(This, String);
}

EFI_STATUS EFIAPI ResetService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  return Console::Owning(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
} // namespace

Console::Console(const char *DeviceName) : Table{}, Mode{}, Name(DeviceName) {
  Mode.MaxMode = 1;
  Mode.CursorVisible = TRUE;
  Table.Reset = &ResetService;
  Table.OutputString = &OutputStringService;
  FWSIM_UNEXPECTED(Table, TestString, "ConOut->");
  FWSIM_UNEXPECTED(Table, QueryMode, "ConOut->");
  FWSIM_UNEXPECTED(Table, SetMode, "ConOut->");
  FWSIM_UNEXPECTED(Table, SetAttribute, "ConOut->");
  FWSIM_UNEXPECTED(Table, ClearScreen, "ConOut->");
  FWSIM_UNEXPECTED(Table, SetCursorPosition, "ConOut->");
  FWSIM_UNEXPECTED(Table, EnableCursor, "ConOut->");
  Table.Mode = &Mode;
}

Console *Console::Owning(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  FirmwareSimulator &Sim = FirmwareSimulator::Current();
  for (Console *Device : {&Sim.ConOut(), &Sim.StdErr()}) {
    if (Device->Protocol() == This) {
      return Device;
    }
  }
  return nullptr;
}

void Console::FailOutput(EFI_STATUS Status, UINT64 Count) {
  FailStatus = Status;
  FailCount = Count;
}

EFI_STATUS Console::Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  ++Calls;
  if (String == nullptr) {
    ADD_FAILURE() << Name << "->OutputString with a null string";
    return EFI_INVALID_PARAMETER;
  }
  if (FailCount != 0) {
    --FailCount;
    return FailStatus;
  }
  Text += String;
  return EFI_SUCCESS;
}

std::string Utf8(std::u16string_view Text) {
  std::string Result;
  for (char16_t Unit : Text) {
    if (Unit < 0x80) {
      Result += static_cast<char>(Unit);
    } else if (Unit < 0x800) {
      Result += static_cast<char>(0xC0 | (Unit >> 6));
      Result += static_cast<char>(0x80 | (Unit & 0x3F));
    } else {
      // UCS-2 has no surrogate pairs: every unit is one character.
      Result += static_cast<char>(0xE0 | (Unit >> 12));
      Result += static_cast<char>(0x80 | ((Unit >> 6) & 0x3F));
      Result += static_cast<char>(0x80 | (Unit & 0x3F));
    }
  }
  return Result;
}

} // namespace fwsim
