// SPDX-License-Identifier: BSD-2-Clause-Patent
// The table of the twelve print routines, shared by the print tests and the
// fuzz target (no test framework in here).
#include "PrintRoutines.h"
#include <algorithm>
#include <cstring>

namespace PrintTest {
namespace {

// The VA_LIST routines are reached through a variadic wrapper under the UEFI
// calling convention, the way a firmware caller builds its marker.
template <class O, class F, UINTN(EFIAPI *V)(O *, UINTN, const F *, VA_LIST)>
UINTN EFIAPI ThroughVaList(O *Buffer, UINTN BufferSize, const F *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Result = V(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Result;
}

#define SLOTS(S) S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8], S[9], S[10], S[11], S[12], S[13], S[14], S[15]

// The three routines of one output and format width: the variadic one, the
// VA_LIST one and the BASE_LIST one. Kept as written: clang-format reads the
// macro's three initializers as code and breaks the last one's name apart.
// clang-format off
#define ROUTINE_SET(Prefix, Suffix, O, F)                                                            \
  Routine{#Prefix "SPrint" #Suffix, sizeof(O), sizeof(F), ArgumentKind::Variadic,                    \
          [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                    \
            return Prefix##SPrint##Suffix((O *)B, S, (const F *)Fm, SLOTS(A));                       \
          }},                                                                                        \
  Routine{#Prefix "VSPrint" #Suffix, sizeof(O), sizeof(F), ArgumentKind::VaList,                     \
          [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                    \
            return ThroughVaList<O, F, Prefix##VSPrint##Suffix>((O *)B, S, (const F *)Fm, SLOTS(A)); \
          }},                                                                                        \
  Routine{#Prefix "BSPrint" #Suffix, sizeof(O), sizeof(F), ArgumentKind::BaseList,                   \
          [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                    \
            return Prefix##BSPrint##Suffix((O *)B, S, (const F *)Fm, (BASE_LIST)A);                  \
          }}
// clang-format on

} // namespace

const std::vector<Routine> &AllRoutines() {
  static const std::vector<Routine> Routines = {
      ROUTINE_SET(Unicode, , CHAR16, CHAR16),
      ROUTINE_SET(Unicode, AsciiFormat, CHAR16, CHAR8),
      ROUTINE_SET(Ascii, , CHAR8, CHAR8),
      ROUTINE_SET(Ascii, UnicodeFormat, CHAR8, CHAR16),
  };
  return Routines;
}

std::string RoutineName(const Routine &R) {
  return R.Name;
}

void PrintTo(const Routine &R, std::ostream *Stream) {
  *Stream << R.Name;
}

FormatText::FormatText(const Routine &R, const std::u16string &Text, size_t Offset) : Offset(Offset) {
  Bytes.assign(Offset + (Text.size() + 1) * R.FormatWidth, 0);
  for (size_t Index = 0; Index < Text.size(); Index++) {
    uint16_t Character = Text[Index];
    std::memcpy(Bytes.data() + Offset + Index * R.FormatWidth, &Character, R.FormatWidth);
  }
}

std::u16string Widen(const std::string &Ascii) {
  std::u16string Text;
  for (unsigned char Character : Ascii) {
    Text.push_back(Character);
  }
  return Text;
}

std::string Printable(const std::u16string &Text) {
  std::string Out;
  for (char16_t Character : Text) {
    if (Character == '\r') {
      Out += "\\r";
    } else if (Character == '\n') {
      Out += "\\n";
    } else if (Character >= 0x20 && Character < 0x7F) {
      Out.push_back((char)Character);
    } else {
      char Escape[16];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", (unsigned)Character);
      Out += Escape;
    }
  }
  return Out;
}

} // namespace PrintTest
