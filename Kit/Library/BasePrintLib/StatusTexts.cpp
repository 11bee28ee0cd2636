// SPDX-License-Identifier: BSD-2-Clause-Patent
// The texts that %r shows for the kit's status codes.
#include "StatusTexts.h"

namespace PrintEngine {

struct StatusName {
  RETURN_STATUS Code;
  const CHAR8 *Text;
};

// Every code with its text: the warnings by code (0, success, to 5), then the
// errors by code without the top bit (1 to 33). Only the build reads this
// list (it holds pointers, which would need base relocations); the image
// keeps the packed table made of it below.
static constexpr StatusName Names[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {ENCODE_ERROR(29), "Reserved (29)"},
    {ENCODE_ERROR(30), "Reserved (30)"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
};

constexpr UINTN WarningCount = 6;
constexpr UINTN ErrorCount = 33;
constexpr UINTN NameCount = sizeof(Names) / sizeof(Names[0]);

// The code that entry Index of Names must have.
static constexpr RETURN_STATUS CodeAt(UINTN Index) {
  return Index < WarningCount ? ENCODE_WARNING(Index) : ENCODE_ERROR(Index - WarningCount + 1);
}

static constexpr BOOLEAN InCodeOrder() {
  for (UINTN Index = 0; Index < NameCount; Index++) {
    if (Names[Index].Code != CodeAt(Index)) {
      return FALSE;
    }
  }
  return NameCount == WarningCount + ErrorCount;
}
static_assert(InCodeOrder(), "one text per warning and error code, in the order of the codes");

static constexpr UINTN LengthOf(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

static constexpr UINTN TotalLength() {
  UINTN Total = 0;
  for (const StatusName &Name : Names) {
    Total += LengthOf(Name.Text);
  }
  return Total;
}

// The texts one after another, with no terminators, and where each starts:
// text I is Start[I + 1] - Start[I] characters at Texts + Start[I]. Offsets
// instead of pointers: an image that links the table needs no base
// relocation for it.
struct PackedTexts {
  CHAR8 Texts[TotalLength()];
  UINT16 Start[NameCount + 1];
};
static_assert(TotalLength() <= 0xFFFF);

static constexpr PackedTexts Pack() {
  PackedTexts Table{};
  UINTN At = 0;
  for (UINTN Index = 0; Index < NameCount; Index++) {
    Table.Start[Index] = (UINT16)At;
    for (const CHAR8 *Text = Names[Index].Text; *Text != 0; Text++) {
      Table.Texts[At++] = *Text;
    }
  }
  Table.Start[NameCount] = (UINT16)At;
  return Table;
}

static constexpr PackedTexts Packed = Pack();

const CHAR8 *StatusText(RETURN_STATUS Status, UINTN &Length) {
  UINTN Index;
  if (Status < WarningCount) {
    Index = Status;
  } else if ((Status & MAX_BIT) != 0 && (Status & ~MAX_BIT) - 1 < ErrorCount) {
    Index = WarningCount - 1 + (Status & ~MAX_BIT);
  } else {
    return nullptr;
  }
  Length = (UINTN)(Packed.Start[Index + 1] - Packed.Start[Index]);
  return Packed.Texts + Packed.Start[Index];
}

} // namespace PrintEngine
