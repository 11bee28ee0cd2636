// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulator's record of one loaded image.
#pragma once
#include <Simulator/FirmwareSimulator.h>

#include <string>

namespace fwsim {

struct FirmwareSimulator::Image {
  std::string Source;
  ImageType Type;
  VOID *Library = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  VOID *Base = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Started = false;
  bool Resident = false;
};

} // namespace fwsim
