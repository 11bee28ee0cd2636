// SPDX-License-Identifier: BSD-2-Clause-Patent
// Print9Hostile: finds Quellan's Print9Protocol on the running firmware and
// calls every print slot with the misuse the print library must survive: null
// buffers and formats, CHAR16 text at odd addresses, sizes and formats above
// the library's 1,000,000-character limit, tiny buffers and output cut in the
// middle of a conversion. Each case checks the result and every byte around
// the buffer itself and prints one verdict line. The assertion reports the
// misuse causes come from Quellan's own debug library, on the same console;
// the firmware test checks them line by line. Test-only: never shipped.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Print9.h>

// A named namespace, not an anonymous one: the debug information names
// anonymous namespaces by a hash of the source's absolute path, which would
// make the debug image depend on where the tree is checked out.
namespace Print9HostileCases {

constexpr UINTN kMaximumLength = 1000000;
constexpr UINT8 kSentinel = 0xA5;

// Character widths of each slot's output buffer and format (0: no print slot).
constexpr UINT8 kOutWidth[10] = {2, 2, 2, 0, 0, 1, 1, 1, 1, 0};
constexpr UINT8 kFormatWidth[10] = {2, 2, 1, 0, 0, 1, 1, 2, 2, 0};
constexpr UINTN kPrintSlots[] = {0, 1, 2, 5, 6, 7, 8};

enum BUFFER_KIND : UINT8 { BufferReal, BufferNull, BufferOdd };
enum FORMAT_KIND : UINT8 { FormatText, FormatNull, FormatOdd, FormatTooLong, FormatLongest };

// One 8-byte argument slot: a number, or the address of a string.
struct ARGUMENT {
  UINT64 Value;
  const VOID *Pointer;
};

// What one call must do for one output width: BufferSize passed, result, and
// the text written before the terminator (nullptr: nothing at all written,
// not even a terminator).
struct OUTCOME {
  UINTN BufferSize;
  UINTN Result;
  const CHAR8 *Text;
};

struct HOSTILE_CASE {
  const CHAR8 *Name;
  BUFFER_KIND Buffer;
  FORMAT_KIND Format;
  const CHAR8 *FormatText; // written at the format's width; FormatText/FormatOdd only
  ARGUMENT Arguments[2];
  OUTCOME Unicode; // slots 0, 1, 2 (CHAR16 output, N = BufferSize / 2)
  OUTCOME Ascii;   // slots 5, 6, 7, 8 (CHAR8 output, N = BufferSize)
};

constexpr UINT64 kNotFound = 0x800000000000000EULL;

// Run on every print slot, in this order; the expected transcript lists the
// verdicts and the assertion reports in the same order.
// The case table keeps one case a line.
// clang-format off
constexpr HOSTILE_CASE kCases[] = {
    // Null buffers: refused with a report once N is at least 1, silently when
    // N is 0 (BufferSize 1 is N of 0 for CHAR16 output only).
    {"null-buffer", BufferNull, FormatText, "%d", {{7, nullptr}}, {16, 0, nullptr}, {16, 0, nullptr}},
    {"null-buffer-size-0", BufferNull, FormatText, "%d", {{7, nullptr}}, {0, 0, nullptr}, {0, 0, nullptr}},
    {"null-buffer-size-1", BufferNull, FormatText, "%d", {{7, nullptr}}, {1, 0, nullptr}, {1, 0, nullptr}},
    {"null-buffer-and-format", BufferNull, FormatNull, nullptr, {}, {16, 0, nullptr}, {16, 0, nullptr}},
    {"null-format", BufferReal, FormatNull, nullptr, {}, {16, 0, nullptr}, {16, 0, nullptr}},
    // Odd addresses: reported where CHAR16 text must be aligned, then printed
    // as usual; CHAR8 text may sit anywhere.
    {"odd-buffer", BufferOdd, FormatText, "%d\n", {{42, nullptr}}, {16, 4, "42\r\n"}, {16, 4, "42\r\n"}},
    {"odd-format", BufferReal, FormatOdd, "%d\n", {{42, nullptr}}, {16, 4, "42\r\n"}, {16, 4, "42\r\n"}},
    {"odd-buffer-and-format", BufferOdd, FormatOdd, "%d\n", {{42, nullptr}}, {16, 4, "42\r\n"}, {16, 4, "42\r\n"}},
    {"odd-buffer-size-0", BufferOdd, FormatText, "%d", {{7, nullptr}}, {0, 0, nullptr}, {0, 0, nullptr}},
    {"odd-buffer-null-format", BufferOdd, FormatNull, nullptr, {}, {16, 0, nullptr}, {16, 0, nullptr}},
    // The limits: N above 1,000,000 and formats longer than 1,000,000
    // characters are refused whole; exactly the limit is printed. The buffer
    // is small: only the sentinels show that nothing was written beyond it.
    {"size-above-max", BufferReal, FormatText, "%d", {{5, nullptr}}, {2000002, 0, nullptr}, {1000001, 0, nullptr}},
    {"size-at-max", BufferReal, FormatText, "%d", {{5, nullptr}}, {2000001, 1, "5"}, {1000000, 1, "5"}},
    {"format-too-long", BufferReal, FormatTooLong, nullptr, {}, {16, 0, nullptr}, {16, 0, nullptr}},
    {"format-at-max", BufferReal, FormatLongest, nullptr, {}, {16, 7, "fffffff"}, {16, 15, "fffffffffffffff"}},
    // Small buffers: N of 0 writes nothing, N of 1 only the terminator; an odd
    // BufferSize leaves its last byte alone on CHAR16 output.
    {"size-0", BufferReal, FormatText, "%d", {{5, nullptr}}, {0, 0, nullptr}, {0, 0, nullptr}},
    {"size-1", BufferReal, FormatText, "%d", {{5, nullptr}}, {1, 0, nullptr}, {1, 0, ""}},
    {"size-16", BufferReal, FormatText, "%d\n", {{99999, nullptr}}, {16, 7, "99999\r\n"}, {16, 7, "99999\r\n"}},
    {"size-16-line-cut", BufferReal, FormatText, "%d\n", {{100000, nullptr}}, {16, 7, "100000\r"},
     {16, 8, "100000\r\n"}},
    {"size-17", BufferReal, FormatText, "%d\n", {{100000, nullptr}}, {17, 7, "100000\r"}, {17, 8, "100000\r\n"}},
    {"size-17-number-cut", BufferReal, FormatText, "%d%d\n", {{12345678, nullptr}, {123456789, nullptr}},
     {17, 7, "1234567"}, {17, 16, "1234567812345678"}},
    // Output cut in the middle of each kind of conversion.
    {"cut-decimal", BufferReal, FormatText, "%d", {{1234567, nullptr}}, {10, 4, "1234"}, {5, 4, "1234"}},
    {"cut-sign", BufferReal, FormatText, "%d", {{0xFFFFFF85ULL, nullptr}}, {4, 1, "-"}, {2, 1, "-"}},
    {"cut-padding", BufferReal, FormatText, "%08d", {{42, nullptr}}, {8, 3, "000"}, {4, 3, "000"}},
    {"cut-hex", BufferReal, FormatText, "%lX", {{0x123456789ABCDEF0ULL, nullptr}}, {18, 8, "12345678"},
     {9, 8, "12345678"}},
    {"cut-strings", BufferReal, FormatText, "<%s|%a>", {{0, u"abc"}, {0, "defgh"}}, {16, 7, "<abc|de"},
     {8, 7, "<abc|de"}},
    {"cut-status", BufferReal, FormatText, "%r", {{kNotFound, nullptr}}, {10, 4, "Not "}, {5, 4, "Not "}},
    // "%d" reads the low 32 bits of its slot as a signed value.
    {"int-slot", BufferReal, FormatText, "%d|%d", {{0x100000005ULL, nullptr}, {0x80000000ULL, nullptr}},
     {28, 13, "5|-2147483648"}, {14, 13, "5|-2147483648"}},
};
// clang-format on

// The buffer sits inside a larger area of sentinels: every byte of the area is
// checked after each call.
constexpr UINTN kAreaSize = 96;
constexpr UINTN kBufferOffset = 16;

UINTN CallSlot(const PRINT9_PROTOCOL *Print9, UINTN Slot, VOID *Buffer, UINTN BufferSize, const VOID *Format,
               UINT64 *Arguments) {
  BASE_LIST Marker = (BASE_LIST)Arguments;
  switch (Slot) {
  case 0:
    return Print9->UnicodeBSPrint((CHAR16 *)Buffer, BufferSize, (const CHAR16 *)Format, Marker);
  case 1:
    return Print9->UnicodeSPrint((CHAR16 *)Buffer, BufferSize, (const CHAR16 *)Format, Arguments[0], Arguments[1]);
  case 2:
    return Print9->UnicodeBSPrintAsciiFormat((CHAR16 *)Buffer, BufferSize, (const CHAR8 *)Format, Marker);
  case 5:
    return Print9->AsciiBSPrint((CHAR8 *)Buffer, BufferSize, (const CHAR8 *)Format, Marker);
  case 6:
    return Print9->AsciiSPrint((CHAR8 *)Buffer, BufferSize, (const CHAR8 *)Format, Arguments[0], Arguments[1]);
  case 7:
    return Print9->AsciiBSPrintUnicodeFormat((CHAR8 *)Buffer, BufferSize, (const CHAR16 *)Format, Marker);
  default:
    return Print9->AsciiSPrintUnicodeFormat((CHAR8 *)Buffer, BufferSize, (const CHAR16 *)Format, Arguments[0],
                                            Arguments[1]);
  }
}

// Writes Length characters of Text (or Length copies of Fill when Text is
// null) and a terminator at Width bytes per character.
VOID WriteText(UINT8 *At, UINTN Width, const CHAR8 *Text, UINTN Length, CHAR8 Fill) {
  for (UINTN Index = 0; Index <= Length; Index++) {
    UINT8 Character = Index == Length ? 0 : (UINT8)(Text != nullptr ? Text[Index] : Fill);
    At[Index * Width] = Character;
    if (Width == 2) {
      At[Index * Width + 1] = 0;
    }
  }
}

UINTN AsciiLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

class HostileRun {
public:
  HostileRun(const PRINT9_PROTOCOL *Print9, UINT8 *LongFormat) : mPrint9(Print9), mLongFormat(LongFormat) {}

  // Runs one case on one slot and prints its verdict.
  VOID Run(const HOSTILE_CASE &Case, UINTN Slot) {
    const UINTN OutWidth = kOutWidth[Slot];
    const UINTN FormatWidth = kFormatWidth[Slot];
    const OUTCOME &Expected = OutWidth == 2 ? Case.Unicode : Case.Ascii;

    // 2-byte aligned storage; the odd kinds start one byte in.
    UINT16 AreaStorage[kAreaSize / 2];
    UINT16 FormatStorage[32];
    UINT8 *Area = (UINT8 *)AreaStorage;
    for (UINTN Index = 0; Index < kAreaSize; Index++) {
      Area[Index] = kSentinel;
    }
    UINTN Start = kBufferOffset + (Case.Buffer == BufferOdd ? 1 : 0);
    VOID *Buffer = Case.Buffer == BufferNull ? nullptr : Area + Start;

    const VOID *Format = nullptr;
    switch (Case.Format) {
    case FormatText:
    case FormatOdd: {
      UINT8 *At = (UINT8 *)FormatStorage + (Case.Format == FormatOdd ? 1 : 0);
      WriteText(At, FormatWidth, Case.FormatText, AsciiLength(Case.FormatText), 0);
      Format = At;
      break;
    }
    case FormatTooLong:
    case FormatLongest:
      if (mLongFormat == nullptr) {
        Fail(Case, Slot);
        Print(u": no pool for the long format\n");
        return;
      }
      WriteText(mLongFormat, FormatWidth, nullptr, kMaximumLength + (Case.Format == FormatTooLong ? 1 : 0), 'f');
      Format = mLongFormat;
      break;
    case FormatNull:
      break;
    }

    UINT64 Arguments[2];
    for (UINTN Index = 0; Index < 2; Index++) {
      const ARGUMENT &Argument = Case.Arguments[Index];
      Arguments[Index] = Argument.Pointer != nullptr ? (UINT64)(UINTN)Argument.Pointer : Argument.Value;
    }

    UINTN Result = CallSlot(mPrint9, Slot, Buffer, Expected.BufferSize, Format, Arguments);
    if (Result != Expected.Result) {
      Fail(Case, Slot);
      Print(u": result %ld, expected %ld\n", (INT64)Result, (INT64)Expected.Result);
      return;
    }

    // The expected text and its terminator at the buffer, sentinels elsewhere.
    UINT8 Wanted[kAreaSize];
    for (UINTN Index = 0; Index < kAreaSize; Index++) {
      Wanted[Index] = kSentinel;
    }
    if (Expected.Text != nullptr) {
      WriteText(Wanted + Start, OutWidth, Expected.Text, AsciiLength(Expected.Text), 0);
    }
    for (UINTN Index = 0; Index < kAreaSize; Index++) {
      if (Area[Index] != Wanted[Index]) {
        Fail(Case, Slot);
        Print(u": byte %d from the buffer is 0x%02X, expected 0x%02X\n", (INT32)Index - (INT32)Start,
              (UINT32)Area[Index], (UINT32)Wanted[Index]);
        return;
      }
    }
    Print(u"PASS slot%d %a\n", (INT32)Slot, Case.Name);
  }

  // ShowCounter through slot 3 prints the counter and succeeds; slots 4 and 9
  // are null.
  VOID CheckOtherSlots() {
    if (mPrint9->ShowCounter == nullptr) {
      Failure(u"FAIL slot3 show-counter: the slot is null\n");
    } else {
      EFI_STATUS Status = mPrint9->ShowCounter();
      if (Status == EFI_SUCCESS) {
        Print(u"PASS slot3 show-counter\n");
      } else {
        mFailed++;
        Print(u"FAIL slot3 show-counter: status %r\n", Status);
      }
    }
    const VOID *const Reserved[] = {mPrint9->Reserved4, mPrint9->Reserved9};
    const INT32 Slots[] = {4, 9};
    for (UINTN Index = 0; Index < 2; Index++) {
      if (Reserved[Index] == nullptr) {
        Print(u"PASS slot%d null\n", Slots[Index]);
      } else {
        mFailed++;
        Print(u"FAIL slot%d null: holds 0x%lX\n", Slots[Index], (UINT64)(UINTN)Reserved[Index]);
      }
    }
  }

  UINTN Failed() const {
    return mFailed;
  }

  // A failure before any case could run.
  VOID Failure(const CHAR16 *Line) {
    mFailed++;
    Print(Line);
  }

private:
  VOID Fail(const HOSTILE_CASE &Case, UINTN Slot) {
    mFailed++;
    Print(u"FAIL slot%d %a", (INT32)Slot, Case.Name);
  }

  const PRINT9_PROTOCOL *mPrint9;
  UINT8 *mLongFormat;
  UINTN mFailed = 0;
};

} // namespace Print9HostileCases

using namespace Print9HostileCases;

extern "C" EFI_STATUS EFIAPI Print9HostileMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gPrint9ProtocolGuid, nullptr, (VOID **)&Print9);
  if (EFI_ERROR(Status) || Print9 == nullptr) {
    Print(u"Print9Protocol not found: %r\n", Status);
    return EFI_NOT_FOUND;
  }

  // One block for the formats at and above the limit, at CHAR16 width: the
  // longest is 1,000,001 characters and its terminator.
  UINT8 *LongFormat = (UINT8 *)AllocatePool((kMaximumLength + 2) * 2);
  HostileRun Run(Print9, LongFormat);
  for (UINTN Slot : kPrintSlots) {
    for (const HOSTILE_CASE &Case : kCases) {
      Run.Run(Case, Slot);
    }
  }
  Run.CheckOtherSlots();
  if (LongFormat != nullptr) {
    FreePool(LongFormat);
  }

  if (Run.Failed() == 0) {
    Print(u"Hostile inputs: all cases held\n");
    return EFI_SUCCESS;
  }
  Print(u"Hostile inputs: %d cases failed\n", (INT32)Run.Failed());
  return EFI_ABORTED;
}
