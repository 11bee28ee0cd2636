// A debug library instance for host tests: every DebugAssert and DebugPrint
// call is recorded, nothing is printed, and execution goes on, so a test can
// check exactly which misuse a routine reported.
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

struct PrintRecord {
  UINTN ErrorLevel;
  std::string Format;
  // The message as the kit's AsciiVSPrint formats it.
  std::string Message;
};

// Forgets everything recorded and enables assertions and prints again.
void Reset();
const std::vector<AssertRecord> &Asserts();
const std::vector<PrintRecord> &Prints();
// The descriptions of the recorded assertions, in order.
std::vector<std::string> AssertDescriptions();

// What DebugAssertEnabled / DebugPrintEnabled answer (both TRUE after Reset).
void SetAssertEnabled(bool Enabled);
void SetPrintEnabled(bool Enabled);

} // namespace RecordingDebugLib
