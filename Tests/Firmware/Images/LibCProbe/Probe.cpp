// SPDX-License-Identifier: BSD-2-Clause-Patent
// A test program for the C library start-up. argv[1] says what to do:
//   return N          main returns N
//   exit N            registers three handlers, exit(N) from a nested call
//   exit-in-handler   the middle of three handlers calls exit(5)
//   atexit-full       registers handlers until the table refuses one
//   args              prints argc and each argument's bytes in hex
// Every step it takes shows on the console.
#include <Library/UefiLib.h>
#include <stdlib.h>

// A named namespace, not an anonymous one: the debug information names
// anonymous namespaces by a hash of the source's absolute path, which would
// make the debug image depend on where the tree is checked out.
namespace LibCProbe {
bool Same(const char *A, const char *B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

int ParseInt(const char *Text) {
  bool Negative = *Text == '-';
  Text += Negative ? 1 : 0;
  int Value = 0;
  while (*Text >= '0' && *Text <= '9') {
    Value = Value * 10 + (*Text++ - '0');
  }
  return Negative ? -Value : Value;
}

void Handler1() {
  Print(u"atexit 1\n");
}
void Handler2() {
  Print(u"atexit 2\n");
}
void Handler3() {
  Print(u"atexit 3\n");
}
void HandlerThatExits() {
  Print(u"atexit exits 5\n");
  exit(5);
}

int mHandlerRuns = 0;
void CountingHandler() {
  ++mHandlerRuns;
}
void ReportingHandler() {
  Print(u"handlers run %d\n", mHandlerRuns + 1);
}

// " 61 c3 bc": each byte of Text in hex, in a buffer reused by every call.
const CHAR16 *HexBytes(const char *Text) {
  static CHAR16 Line[3 * 64 + 1];
  static constexpr char kDigits[] = "0123456789abcdef";
  UINTN Length = 0;
  for (; *Text != '\0' && Length + 3 < sizeof(Line) / sizeof(Line[0]); ++Text) {
    UINT8 Byte = (UINT8)*Text;
    Line[Length++] = u' ';
    Line[Length++] = (CHAR16)kDigits[Byte >> 4];
    Line[Length++] = (CHAR16)kDigits[Byte & 0xF];
  }
  Line[Length] = 0;
  return Line;
}

[[noreturn]] __attribute__((noinline)) void Leave(int Value) {
  Print(u"exit %d\n", Value);
  exit(Value);
}
} // namespace LibCProbe

using namespace LibCProbe;

int main(int argc, char **argv) {
  if (argc < 2) {
    Print(u"no command, argc %d, argv[argc] %a\n", argc, argv[argc] == nullptr ? "null" : "not null");
    return 3;
  }
  const char *Command = argv[1];
  int Value = argc > 2 ? ParseInt(argv[2]) : 0;

  if (Same(Command, "return")) {
    atexit(Handler1);
    return Value;
  }
  if (Same(Command, "exit")) {
    atexit(Handler1);
    atexit(Handler2);
    atexit(Handler3);
    Leave(Value);
  }
  if (Same(Command, "exit-in-handler")) {
    atexit(Handler1);
    atexit(HandlerThatExits);
    atexit(Handler3);
    return 0;
  }
  if (Same(Command, "atexit-full")) {
    int Registered = atexit(ReportingHandler) == 0 ? 1 : 0;
    while (Registered < KIT_ATEXIT_MAX + 8 && atexit(CountingHandler) == 0) {
      ++Registered;
    }
    Print(u"registered %d\n", Registered);
    return 0;
  }
  if (Same(Command, "args")) {
    Print(u"argc %d\n", argc);
    for (int Index = 0; Index < argc; ++Index) {
      Print(u"[%d]%s\n", Index, HexBytes(argv[Index]));
    }
    Print(argv[argc] == nullptr ? u"end null\n" : u"end not null\n");
    return 0;
  }
  Print(u"unknown command\n");
  return 3;
}
