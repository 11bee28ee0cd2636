// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kit's AsciiSPrint / UnicodeSPrint against the host's snprintf /
// swprintf on the same inputs. The cases are the table Cases below, each with
// what it prints; each runs as a Kit and a Host benchmark; after the run a table
// shows Host CPU time / Kit CPU time (above 1: the kit is faster).
#include <Library/PrintLib.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <utility>

namespace {

// Mixed widths and signs, cycled through.
const UINT64 Values[16] = {0,
                           7,
                           42,
                           -1ull,
                           123456,
                           999999999,
                           0x7FFFFFFF,
                           0x80000000,
                           31415926535,
                           1ull << 40,
                           0xFFFFFFFFFFFFFFFFull,
                           100,
                           (UINT64)-987654321ll,
                           65535,
                           0xDEADBEEF,
                           1234567890123456789ull};

CHAR8 AsciiOut[512];
CHAR16 KitWideOut[512];
wchar_t HostWideOut[512];

const CHAR8 AsciiWord[] = "interrupt";
const CHAR16 KitWideWord[] = u"counter";
const wchar_t HostWideWord[] = L"counter";

// The same 200 characters as a literal, for a format of plain text.
#define LETTERS "abcdefghijklmnopqrstuvwxyz"
#define LongText LETTERS LETTERS LETTERS LETTERS LETTERS LETTERS LETTERS "abcdefghijklmnopqr"
static_assert(sizeof(LongText) == 201);

struct LongTexts {
  CHAR8 Ascii[201];
  CHAR16 Kit[201];
  wchar_t Host[201];
  LongTexts() {
    for (int Index = 0; Index < 200; Index++) {
      Ascii[Index] = (CHAR8)('a' + Index % 26);
      Kit[Index] = (CHAR16)('a' + Index % 26);
      Host[Index] = (wchar_t)('a' + Index % 26);
    }
    Ascii[200] = 0;
    Kit[200] = 0;
    Host[200] = 0;
  }
};
const LongTexts &Long() {
  static const LongTexts Texts;
  return Texts;
}

template <class Body> void Loop(benchmark::State &State, Body Run) {
  size_t Index = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Run(Values[Index++ & 15]));
    benchmark::ClobberMemory();
  }
}

// What a case prints, for scripts/report, which holds each kind to its own
// target: integer conversions only, a 200-character string or text, or a mix
// (held to none).
enum class Kind { Integer, String, Mixed };

const char *KindName(Kind K) {
  switch (K) {
  case Kind::Integer:
    return "integer";
  case Kind::String:
    return "string";
  case Kind::Mixed:
    return "mixed";
  }
  return "?";
}

using Body = void (*)(benchmark::State &);

// One case: the kit's routine and the host's on the same input. Registered as
// <Name>/Kit and <Name>/Host, each run labelled with the case's kind (the
// "label" of the benchmark's JSON output, which scripts/report reads).
struct Case {
  const char *Name;
  Kind What;
  Body Kit;
  Body Host;
};

// The cases: ASCII output against snprintf, CHAR16 output against swprintf.
const Case Cases[] = {
    {"Ascii/Int32 %d", Kind::Integer,
     [](benchmark::State &S) { Loop(S, [](UINT64 V) { return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%d", V); }); },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::snprintf(AsciiOut, sizeof(AsciiOut), "%d", (int)V); });
     }},
    {"Ascii/Int64 %ld", Kind::Integer,
     [](benchmark::State &S) { Loop(S, [](UINT64 V) { return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%ld", V); }); },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::snprintf(AsciiOut, sizeof(AsciiOut), "%lld", (long long)V); });
     }},
    {"Ascii/Hex32 %x", Kind::Integer,
     [](benchmark::State &S) { Loop(S, [](UINT64 V) { return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%x", V); }); },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::snprintf(AsciiOut, sizeof(AsciiOut), "%X", (unsigned)V); });
     }},
    {"Ascii/Unsigned64 %lu", Kind::Integer,
     [](benchmark::State &S) { Loop(S, [](UINT64 V) { return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%lu", V); }); },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::snprintf(AsciiOut, sizeof(AsciiOut), "%llu", (unsigned long long)V); });
     }},
    {"Ascii/Mixed line", Kind::Mixed,
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) {
         return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%a %d %x %s\n", AsciiWord, V, V, KitWideWord);
       });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) {
         return std::snprintf(AsciiOut, sizeof(AsciiOut), "%s %d %X %ls\n", AsciiWord, (int)V, (unsigned)V,
                              HostWideWord);
       });
     }},
    {"Ascii/String 200", Kind::String,
     [](benchmark::State &S) {
       Loop(S, [](UINT64) { return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%a", Long().Ascii); });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64) { return std::snprintf(AsciiOut, sizeof(AsciiOut), "%s", Long().Ascii); });
     }},
    // %s takes a CHAR16 string whatever the output: narrowed into ASCII output.
    {"Ascii/Wide string 200", Kind::String,
     [](benchmark::State &S) {
       Loop(S, [](UINT64) { return AsciiSPrint(AsciiOut, sizeof(AsciiOut), "%s", Long().Kit); });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64) { return std::snprintf(AsciiOut, sizeof(AsciiOut), "%ls", Long().Host); });
     }},
    // 200 characters of literal text and no conversion. The format is hidden
    // from the optimiser, which would turn snprintf of a literal without '%'
    // into a plain copy.
    {"Ascii/Text 200", Kind::String,
     [](benchmark::State &S) {
       Loop(S, [](UINT64) {
         const CHAR8 *Format = LongText;
         benchmark::DoNotOptimize(Format);
         return AsciiSPrint(AsciiOut, sizeof(AsciiOut), Format);
       });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64) {
         const char *Format = LongText;
         benchmark::DoNotOptimize(Format);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
         return std::snprintf(AsciiOut, sizeof(AsciiOut), Format);
#pragma clang diagnostic pop
       });
     }},
    {"Unicode/Int32 %d", Kind::Integer,
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%d", V); });
     },
     [](benchmark::State &S) { Loop(S, [](UINT64 V) { return std::swprintf(HostWideOut, 512, L"%d", (int)V); }); }},
    {"Unicode/Int64 %ld", Kind::Integer,
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%ld", V); });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::swprintf(HostWideOut, 512, L"%lld", (long long)V); });
     }},
    {"Unicode/Hex32 %x", Kind::Integer,
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%x", V); });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::swprintf(HostWideOut, 512, L"%X", (unsigned)V); });
     }},
    {"Unicode/Unsigned64 %lu", Kind::Integer,
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%lu", V); });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) { return std::swprintf(HostWideOut, 512, L"%llu", (unsigned long long)V); });
     }},
    {"Unicode/Mixed line", Kind::Mixed,
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) {
         return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%a %d %x %s\n", AsciiWord, V, V, KitWideWord);
       });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64 V) {
         return std::swprintf(HostWideOut, 512, L"%s %d %X %ls\n", AsciiWord, (int)V, (unsigned)V, HostWideWord);
       });
     }},
    {"Unicode/String 200", Kind::String,
     [](benchmark::State &S) {
       Loop(S, [](UINT64) { return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%s", Long().Kit); });
     },
     [](benchmark::State &S) { Loop(S, [](UINT64) { return std::swprintf(HostWideOut, 512, L"%ls", Long().Host); }); }},
    // %a: a CHAR8 string widened into CHAR16 output.
    {"Unicode/Narrow string 200", Kind::String,
     [](benchmark::State &S) {
       Loop(S, [](UINT64) { return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), u"%a", Long().Ascii); });
     },
     [](benchmark::State &S) { Loop(S, [](UINT64) { return std::swprintf(HostWideOut, 512, L"%s", Long().Ascii); }); }},
    // The same 200 characters of literal text as Ascii/Text 200, into CHAR16 output.
    {"Unicode/Text 200", Kind::String,
     [](benchmark::State &S) {
       Loop(S, [](UINT64) {
         const CHAR16 *Format = u"" LongText;
         benchmark::DoNotOptimize(Format);
         return UnicodeSPrint(KitWideOut, sizeof(KitWideOut), Format);
       });
     },
     [](benchmark::State &S) {
       Loop(S, [](UINT64) {
         const wchar_t *Format = L"" LongText;
         benchmark::DoNotOptimize(Format);
         return std::swprintf(HostWideOut, 512, Format);
       });
     }},
};

void RegisterCases() {
  for (const Case &C : Cases) {
    const char *What = KindName(C.What);
    for (const auto &[Side, Run] : {std::pair{"/Kit", C.Kit}, std::pair{"/Host", C.Host}}) {
      benchmark::RegisterBenchmark((C.Name + std::string(Side)).c_str(), [What, Measured = Run](benchmark::State &S) {
        S.SetLabel(What);
        Measured(S);
      });
    }
  }
}

// The console output as usual, then the Host / Kit ratio of each case.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      if (R.run_type == Run::RT_Iteration && R.iterations > 0) {
        Times[R.benchmark_name()] = R.GetAdjustedCPUTime();
      }
    }
  }
  void PrintRatios() const {
    std::printf("\n%-28s %12s %12s %10s\n", "Case", "Kit", "Host", "Host/Kit");
    for (const auto &[Name, KitTime] : Times) {
      const std::string Suffix = "/Kit";
      if (Name.size() < Suffix.size() || Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) != 0) {
        continue;
      }
      std::string Case = Name.substr(0, Name.size() - Suffix.size());
      auto Host = Times.find(Case + "/Host");
      if (Host == Times.end() || KitTime <= 0) {
        continue;
      }
      std::printf("%-28s %10.1f%s %10.1f%s %9.2fx\n", Case.c_str(), KitTime, "ns", Host->second, "ns",
                  Host->second / KitTime);
    }
  }

private:
  std::map<std::string, double> Times;
};

} // namespace

int main(int argc, char **argv) {
  RegisterCases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
