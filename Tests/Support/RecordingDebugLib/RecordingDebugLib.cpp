#include "RecordingDebugLib.h"
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace RecordingDebugLib {
namespace {
struct State {
  std::vector<AssertRecord> Asserts;
  std::vector<PrintRecord> Prints;
  bool AssertEnabled = true;
  bool PrintEnabled = true;
};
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
const std::vector<PrintRecord> &Prints() {
  return Recorder().Prints;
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
void SetPrintEnabled(bool Enabled) {
  Recorder().PrintEnabled = Enabled;
}

} // namespace RecordingDebugLib

extern "C" {

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  RecordingDebugLib::PrintRecord Record{ErrorLevel, Format != nullptr ? Format : "", ""};
  if (Format != nullptr) {
    CHAR8 Message[512];
    VA_LIST Marker;
    VA_START(Marker, Format);
    UINTN Length = AsciiVSPrint(Message, sizeof(Message), Format, Marker);
    VA_END(Marker);
    Record.Message.assign(Message, Length);
  }
  RecordingDebugLib::Recorder().Prints.push_back(Record);
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  RecordingDebugLib::Recorder().Asserts.push_back(
      {FileName != nullptr ? FileName : "", LineNumber, Description != nullptr ? Description : ""});
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) {
  return RecordingDebugLib::Recorder().AssertEnabled ? TRUE : FALSE;
}

BOOLEAN EFIAPI DebugPrintEnabled(VOID) {
  return RecordingDebugLib::Recorder().PrintEnabled ? TRUE : FALSE;
}

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  return (ErrorLevel & PcdDebugPrintErrorLevel) != 0 ? TRUE : FALSE;
}

} // extern "C"
