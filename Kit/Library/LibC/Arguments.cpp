// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shell's UCS-2 arguments as the multibyte (UTF-8) strings main takes.
#include <Library/UefiBootServicesTableLib.h>

#include "LibCInternal.h"

constexpr UINT32 ReplacementCharacter = 0xFFFD;

static bool IsHighSurrogate(UINT32 Unit) {
  return Unit >= 0xD800 && Unit <= 0xDBFF;
}
static bool IsLowSurrogate(UINT32 Unit) {
  return Unit >= 0xDC00 && Unit <= 0xDFFF;
}

// The next code point of Text: a surrogate pair joined, a lone surrogate
// replaced. Advances Text past what it read.
static UINT32 NextCodePoint(CONST CHAR16 *&Text) {
  UINT32 Unit = *Text++;
  if (IsHighSurrogate(Unit) && IsLowSurrogate(*Text)) {
    UINT32 Low = *Text++;
    return 0x10000 + ((Unit - 0xD800) << 10) + (Low - 0xDC00);
  }
  if (IsHighSurrogate(Unit) || IsLowSurrogate(Unit)) {
    return ReplacementCharacter;
  }
  return Unit;
}

static UINTN EncodedLength(UINT32 CodePoint) {
  return CodePoint < 0x80 ? 1 : CodePoint < 0x800 ? 2 : CodePoint < 0x10000 ? 3 : 4;
}

static char *Encode(UINT32 CodePoint, char *Out) {
  UINTN Length = EncodedLength(CodePoint);
  static constexpr UINT8 LeadBits[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  for (UINTN Index = Length - 1; Index > 0; --Index) {
    Out[Index] = (char)(0x80 | (CodePoint & 0x3F));
    CodePoint >>= 6;
  }
  Out[0] = (char)(LeadBits[Length] | CodePoint);
  return Out + Length;
}

// The bytes of Text in UTF-8 with its terminator; a null argument counts as
// an empty string.
static UINTN Utf8Size(CONST CHAR16 *Text) {
  UINTN Size = 1;
  while (Text != nullptr && *Text != 0) {
    Size += EncodedLength(NextCodePoint(Text));
  }
  return Size;
}

extern "C" EFI_STATUS KitLibCConvertArguments(KIT_LIBC_STATE *State, UINTN Argc, CHAR16 **Argv) {
  if (Argv == nullptr) {
    Argc = 0;
  }
  UINTN Size = (Argc + 1) * sizeof(char *);
  for (UINTN Index = 0; Index < Argc; ++Index) {
    Size += Utf8Size(Argv[Index]);
  }

  char **Vector = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, (VOID **)&Vector))) {
    return EFI_OUT_OF_RESOURCES;
  }
  char *Out = (char *)(Vector + Argc + 1);
  for (UINTN Index = 0; Index < Argc; ++Index) {
    Vector[Index] = Out;
    CONST CHAR16 *Text = Argv[Index];
    while (Text != nullptr && *Text != 0) {
      Out = Encode(NextCodePoint(Text), Out);
    }
    *Out++ = '\0';
  }
  Vector[Argc] = nullptr;

  State->Argc = (int)Argc;
  State->Argv = Vector;
  return EFI_SUCCESS;
}
