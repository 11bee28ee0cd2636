// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RecordingDebugLib.h"
#include <Library/DebugLib.h>

namespace RecordingDebugLib {
namespace {
// Turns assertions into records that a test can read back. DebugAssert appends to one shared state
// and returns, so the code under test runs on past the assertion. That state lasts as long as the
// process, so Reset has to separate one test from the next.
struct State {
  std::vector<AssertRecord> Asserts;
  bool AssertEnabled = true;
};
// Built on first use, so it is ready even for an assertion raised during static initialisation.
State &Recorder() {
  static State Instance;
  return Instance;
}
} // namespace

void Reset() {
  Recorder() = State{};
}
const std::vector<AssertRecord> &Asserts() {
  return Recorder().Asserts;
}
std::vector<std::string> AssertDescriptions() {
  std::vector<std::string> Descriptions;
  for (const AssertRecord &Record : Recorder().Asserts) {
    Descriptions.push_back(Record.Description);
  }
  return Descriptions;
}
void SetAssertEnabled(bool Enabled) {
  Recorder().AssertEnabled = Enabled;
}

} // namespace RecordingDebugLib

extern "C" {

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  (VOID) ErrorLevel;
  (VOID) Format;
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  // Null strings are replaced first, because std::string cannot be built from a null pointer.
  RecordingDebugLib::Recorder().Asserts.push_back(
      {FileName != nullptr ? FileName : "", LineNumber, Description != nullptr ? Description : ""});
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) {
  return RecordingDebugLib::Recorder().AssertEnabled ? TRUE : FALSE;
}

BOOLEAN EFIAPI DebugPrintEnabled(VOID) {
  return TRUE;
}

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  return (ErrorLevel & PcdDebugPrintErrorLevel) != 0 ? TRUE : FALSE;
}

} // extern "C"
