// SPDX-License-Identifier: BSD-2-Clause-Patent
// The twelve print routines behind one calling shape, so a table of formats
// (and the fuzz target) can run through every routine, plus a harness that
// calls a routine on a sentinel-filled area and checks what it wrote
// (PrintAndCheck.cpp, for gtest tests).
#pragma once
#include <Library/PrintLib.h>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace PrintTest {

enum class ArgumentKind { Variadic, VaList, BaseList };

// The variadic forms receive this many slots; formats use fewer.
constexpr size_t SlotCount = 16;

struct Routine {
  const char *Name;
  size_t OutWidth;    // bytes per output character
  size_t FormatWidth; // bytes per format character
  ArgumentKind Kind;
  UINTN (*Call)(void *Buffer, UINTN BufferSize, const void *Format, const UINT64 *Slots);
};

const std::vector<Routine> &AllRoutines();

// gtest parameter name and printed form: the routine's name.
std::string RoutineName(const Routine &R);
void PrintTo(const Routine &R, std::ostream *Stream);

// A format laid out in the routine's format width, at an even or odd address.
class FormatText {
public:
  FormatText(const Routine &R, const std::u16string &Text, size_t Offset = 0);
  const void *Data() const {
    return Bytes.data() + Offset;
  }

private:
  std::vector<uint8_t> Bytes;
  size_t Offset;
};

std::u16string Widen(const std::string &Ascii);
std::string Printable(const std::u16string &Text);

struct Outcome {
  UINTN Result;
  std::u16string Text; // the characters before the terminator
};

constexpr uint8_t Sentinel = 0xA5;

// Calls R on a sentinel-filled area (the buffer starts Offset bytes into it)
// and checks, with gtest expectations, that nothing lies beyond the first N
// characters or before the buffer, that the terminator sits at the result
// when 1 <= N <= 1,000,000, and that any other N leaves everything untouched.
Outcome PrintAndCheck(const Routine &R, const std::u16string &Format, std::vector<UINT64> Slots, UINTN BufferSize,
                      size_t Offset = 0);

// Pointer slots.
inline UINT64 Slot(const void *Pointer) {
  return (UINT64)(uintptr_t)Pointer;
}

} // namespace PrintTest
