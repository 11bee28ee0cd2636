// SPDX-License-Identifier: BSD-2-Clause-Patent
// The texts that %r shows for the kit's status codes.
#include "StatusTexts.h"

namespace PrintEngine {

// Every text one after another, each ended by a null character: the warnings
// by code (0, success, to 5), then the errors by code without the top bit (1
// to 33).
static constexpr CHAR8 Texts[] = "Success\0"
                                 "Warning Unknown Glyph\0"
                                 "Warning Delete Failure\0"
                                 "Warning Write Failure\0"
                                 "Warning Buffer Too Small\0"
                                 "Warning Stale Data\0"
                                 "Load Error\0"
                                 "Invalid Parameter\0"
                                 "Unsupported\0"
                                 "Bad Buffer Size\0"
                                 "Buffer Too Small\0"
                                 "Not Ready\0"
                                 "Device Error\0"
                                 "Write Protected\0"
                                 "Out of Resources\0"
                                 "Volume Corrupt\0"
                                 "Volume Full\0"
                                 "No Media\0"
                                 "Media changed\0"
                                 "Not Found\0"
                                 "Access Denied\0"
                                 "No Response\0"
                                 "No mapping\0"
                                 "Time out\0"
                                 "Not started\0"
                                 "Already started\0"
                                 "Aborted\0"
                                 "ICMP Error\0"
                                 "TFTP Error\0"
                                 "Protocol Error\0"
                                 "Incompatible Version\0"
                                 "Security Violation\0"
                                 "CRC Error\0"
                                 "End of Media\0"
                                 "Reserved (29)\0"
                                 "Reserved (30)\0"
                                 "End of File\0"
                                 "Invalid Language\0"
                                 "Compromised Data";
constexpr UINTN WarningCount = 6;
constexpr UINTN ErrorCount = 33;
constexpr UINTN TextCount = WarningCount + ErrorCount;

// Where each text starts in Texts, and one more entry past the last text's
// terminator, so that text I has Start[I + 1] - Start[I] - 1 characters.
struct TextStarts {
  UINT16 Start[TextCount + 1];
};

static constexpr TextStarts FindStarts() {
  TextStarts Table{};
  UINTN Found = 1;
  for (UINTN Index = 0; Index < sizeof(Texts); Index++) {
    if (Texts[Index] == 0) {
      Table.Start[Found++] = (UINT16)(Index + 1);
    }
  }
  return Found == TextCount + 1 ? Table : TextStarts{};
}

static constexpr TextStarts Starts = FindStarts();
static_assert(Starts.Start[TextCount] == sizeof(Texts), "one text per warning and error code");
static_assert(sizeof(Texts) <= 0xFFFF);

const CHAR8 *StatusText(RETURN_STATUS Status, UINTN &Length) {
  UINTN Index;
  if (Status < WarningCount) {
    Index = Status;
  } else if ((Status & MAX_BIT) != 0 && (Status & ~MAX_BIT) - 1 < ErrorCount) {
    Index = WarningCount - 1 + (Status & ~MAX_BIT);
  } else {
    return nullptr;
  }
  Length = (UINTN)(Starts.Start[Index + 1] - Starts.Start[Index] - 1);
  return Texts + Starts.Start[Index];
}

} // namespace PrintEngine
