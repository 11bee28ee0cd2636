#include "PrintRoutines.h"
#include <gtest/gtest.h>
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

#define SLOTS(S) S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]

#define ROUTINE_SET(Prefix, Suffix, O, F)                                                                              \
  Routine{#Prefix "SPrint" #Suffix, sizeof(O), sizeof(F), ArgumentKind::Variadic,                                      \
          [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                                      \
            return Prefix##SPrint##Suffix((O *)B, S, (const F *)Fm, SLOTS(A));                                         \
          }},                                                                                                          \
      Routine{#Prefix "VSPrint" #Suffix, sizeof(O), sizeof(F), ArgumentKind::VaList,                                   \
              [](void *B, UINTN S, const void *Fm, const UINT64 *A) {                                                  \
                return ThroughVaList<O, F, Prefix##VSPrint##Suffix>((O *)B, S, (const F *)Fm, SLOTS(A));               \
              }},                                                                                                      \
      Routine {                                                                                                        \
#Prefix "BSPrint" #Suffix, sizeof(O), sizeof(F), ArgumentKind::BaseList,                                           \
        [](void *B, UINTN S, const void *Fm,                                                                           \
           const UINT64 *A) { return Prefix##BSPrint##Suffix((O *)B, S, (const F *)Fm, (BASE_LIST)A); }                \
  }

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

Outcome PrintAndCheck(const Routine &R, const std::u16string &Format, std::vector<UINT64> Slots, UINTN BufferSize,
                      size_t Offset) {
  constexpr size_t Guard = 16;
  // Sizes far above any output get a smaller real area: a write beyond it is
  // an address-sanitizer finding rather than a sentinel mismatch.
  size_t Usable = (size_t)std::min<UINTN>(BufferSize, 4096);
  std::vector<uint8_t> Area(Guard + Offset + Usable + Guard, Sentinel);
  uint8_t *Buffer = Area.data() + Guard + Offset;
  Slots.resize(std::max(Slots.size(), SlotCount), 0);
  FormatText Text(R, Format);

  Outcome Out;
  Out.Result = R.Call(Buffer, BufferSize, Text.Data(), Slots.data());

  UINTN N = BufferSize / R.OutWidth;
  size_t Written = std::min<size_t>((size_t)N * R.OutWidth, Usable);
  for (size_t Index = 0; Index < Guard + Offset; Index++) {
    EXPECT_EQ(Area[Index], Sentinel) << "byte written before the buffer at " << Index;
  }
  for (size_t Index = Guard + Offset + Written; Index < Area.size(); Index++) {
    EXPECT_EQ(Area[Index], Sentinel) << "byte written beyond N characters at buffer offset " << Index - Guard - Offset;
  }
  // N of 0 writes nothing; N above the maximum is refused and writes nothing.
  if (N == 0 || N > 1000000) {
    for (size_t Index = 0; Index < Area.size(); Index++) {
      EXPECT_EQ(Area[Index], Sentinel) << "N of " << N << " wrote at " << Index;
    }
    EXPECT_EQ(Out.Result, 0u);
    return Out;
  }
  EXPECT_LT(Out.Result, N);
  if (Out.Result >= N || (Out.Result + 1) * R.OutWidth > Usable) {
    return Out;
  }
  for (UINTN Index = 0; Index <= Out.Result; Index++) {
    uint16_t Character = 0;
    std::memcpy(&Character, Buffer + Index * R.OutWidth, R.OutWidth);
    if (Index == Out.Result) {
      EXPECT_EQ(Character, 0) << "no terminator at the result";
    } else {
      EXPECT_NE(Character, 0) << "terminator inside the counted text at " << Index;
      Out.Text.push_back(Character);
    }
  }
  return Out;
}

} // namespace PrintTest
