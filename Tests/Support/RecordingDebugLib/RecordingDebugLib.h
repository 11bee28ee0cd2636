// SPDX-License-Identifier: BSD-2-Clause-Patent
// A debug library instance for host tests: every DebugAssert call is
// recorded, nothing is printed, and execution goes on, so a test can check
// exactly which misuse a routine reported. DebugPrint does nothing.
#pragma once
#include <Base.h>
#include <string>
#include <vector>

namespace RecordingDebugLib {

struct AssertRecord {
  std::string FileName;
  UINTN LineNumber;
  std::string Description;
};

// Forgets everything recorded and enables assertions again.
void Reset();
const std::vector<AssertRecord> &Asserts();
// The descriptions of the recorded assertions, in order.
std::vector<std::string> AssertDescriptions();

// What DebugAssertEnabled answers (TRUE after Reset).
void SetAssertEnabled(bool Enabled);

} // namespace RecordingDebugLib
