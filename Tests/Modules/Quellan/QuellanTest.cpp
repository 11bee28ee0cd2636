// SPDX-License-Identifier: BSD-2-Clause-Patent
// Quellan, the print service driver, loaded on the simulator as the
// firmware loads it: the interface it installs, the counter line it prints,
// the vector-65 handler it registers, the pool it keeps, and what each failed
// step of its entry reports and leaves behind.
#include <Simulator/SimulatorTest.h>

#include "Quellan.h"

#include <sys/mman.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace fwsim {
namespace {

const EFI_GUID kPrint9Guid = PRINT9_PROTOCOL_GUID;

// The record that embeds an installed interface. Only the tests go this way:
// the driver reaches its record through mPrint9Private.
PRINT9_PRIVATE_DATA *RecordOf(PRINT9_PROTOCOL *Interface) {
  return reinterpret_cast<PRINT9_PRIVATE_DATA *>(reinterpret_cast<UINT8 *>(Interface) -
                                                 offsetof(PRINT9_PRIVATE_DATA, Print9));
}

// The eight slots of the table that hold code (all but Reserved4 and 9).
std::vector<const VOID *> CodeSlots(const PRINT9_PROTOCOL *Print9) {
  return {reinterpret_cast<const VOID *>(Print9->UnicodeBSPrint),
          reinterpret_cast<const VOID *>(Print9->UnicodeSPrint),
          reinterpret_cast<const VOID *>(Print9->UnicodeBSPrintAsciiFormat),
          reinterpret_cast<const VOID *>(Print9->ShowCounter),
          reinterpret_cast<const VOID *>(Print9->AsciiBSPrint),
          reinterpret_cast<const VOID *>(Print9->AsciiSPrint),
          reinterpret_cast<const VOID *>(Print9->AsciiBSPrintUnicodeFormat),
          reinterpret_cast<const VOID *>(Print9->AsciiSPrintUnicodeFormat)};
}

const char kQuellanSource[] = "MdeModulePkg/Quellan/Quellan\\.cpp";
// The kit's FreePool, linked into the driver, checks the status it gets.
const char kFreePoolSource[] = "Kit/Library/UefiMemoryAllocationLib/MemoryAllocationLib\\.cpp";

// The report of a failed check: the status by name, then the check with the
// repository-relative path of its source (by default the driver's) and the
// line.
std::string Report(const std::string &StatusName, const char *Source = kQuellanSource) {
  return "\r\nASSERT_EFI_ERROR \\(Status = " + StatusName + "\\)\r\nASSERT \\[quellan\\] " + Source +
         "\\([0-9]+\\): !EFI_ERROR \\(Status\\)\r\n";
}

std::u16string Line(UINT64 Value) {
  std::string Digits = std::to_string(Value);
  return std::u16string(Digits.begin(), Digits.end()) + u"\r\n";
}

class QuellanTest : public SimulatorTest {
protected:
  ImageRun Load() {
    return RunDriver("Quellan");
  }

  // The lookup a client does.
  PRINT9_PROTOCOL *Locate(EFI_STATUS *Status = nullptr) {
    VOID *Found = nullptr;
    EFI_STATUS Result = Sim.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&kPrint9Guid), nullptr, &Found);
    if (Status != nullptr) {
      *Status = Result;
    }
    return EFI_ERROR(Result) ? nullptr : static_cast<PRINT9_PROTOCOL *>(Found);
  }

  // A freshly loaded instance and its record.
  PRINT9_PRIVATE_DATA *LoadAndFind(PRINT9_PROTOCOL **Print9) {
    ImageRun Run = Load();
    EXPECT_EQ(Run.Status, EFI_SUCCESS);
    *Print9 = Locate();
    EXPECT_NE(*Print9, nullptr);
    return *Print9 == nullptr ? nullptr : RecordOf(*Print9);
  }

  void ExpectTranscript(const std::string &Pattern) {
    std::string Text = Sim.ConOut().TranscriptUtf8();
    EXPECT_TRUE(std::regex_match(Text, std::regex(Pattern))) << "console:\n" << Text << "\nexpected:\n" << Pattern;
  }

  void ExpectNothingLeft() {
    EXPECT_TRUE(Sim.Protocols().HandlesWith(kPrint9Guid).empty()) << "an interface is left installed";
    EXPECT_TRUE(Sim.Cpu().RegisteredVectors().empty()) << "a handler is left registered";
    EXPECT_TRUE(Sim.Pool().Blocks().empty()) << "pool is left allocated";
  }
};

TEST_F(QuellanTest, FreshLoadPublishesTheRecordsTableAndRegistersTheHandlerSilently) {
  EFI_STATUS Before = EFI_SUCCESS;
  EXPECT_EQ(Locate(&Before), nullptr);
  EXPECT_EQ(Before, EFI_NOT_FOUND) << "no interface before the driver is loaded";
  ImageRun Run = Load();
  ASSERT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_TRUE(Run.Resident);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"") << "no check of the entry or the table library reports anything";

  std::vector<EFI_HANDLE> Handles = Sim.Protocols().HandlesWith(kPrint9Guid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Run.Handle) << "installed on a new handle, not the image's";
  EXPECT_NE(Handles[0], Sim.CpuArchHandle());
  EXPECT_EQ(Sim.Protocols().ProtocolsOn(Handles[0]).size(), 1u);

  // The interface is the table embedded in the one pool block the driver keeps.
  auto *Print9 = static_cast<PRINT9_PROTOCOL *>(Sim.Protocols().InterfaceOn(Handles[0], kPrint9Guid));
  ASSERT_EQ(Locate(), Print9);
  std::vector<PoolBlock> Blocks = Sim.Pool().Blocks();
  ASSERT_EQ(Blocks.size(), 1u) << "the record only: the kit's buffers are freed";
  EXPECT_EQ(Blocks[0].Image, Run.Handle);
  EXPECT_EQ(Blocks[0].Size, sizeof(PRINT9_PRIVATE_DATA));
  EXPECT_EQ(Blocks[0].Type, EfiBootServicesData);
  auto *Record = static_cast<PRINT9_PRIVATE_DATA *>(Blocks[0].Address);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Print9),
            reinterpret_cast<UINT8 *>(Record) + offsetof(PRINT9_PRIVATE_DATA, Print9));
  EXPECT_EQ(Record->Signature, 0x39747270u);
  EXPECT_EQ(Record->Counter, 1984u);

  // Slots 4 and 9 are null (zeroed, not the pool's fill); the others are the
  // driver's code and work.
  EXPECT_EQ(Print9->Reserved4, nullptr);
  EXPECT_EQ(Print9->Reserved9, nullptr);
  for (const VOID *Slot : CodeSlots(Print9)) {
    EXPECT_EQ(Sim.ImageAt(Slot), Run.Handle) << "slot " << Slot << " is not Quellan's code";
  }
  CHAR16 Wide[16];
  EXPECT_EQ(Print9->UnicodeSPrint(Wide, sizeof Wide, u"%d-%a", 42, "ok"), 5u);
  EXPECT_EQ(std::u16string(Wide), u"42-ok");
  CHAR8 Narrow[16];
  UINT64 Arguments[] = {7, reinterpret_cast<UINT64>(u"x")};
  EXPECT_EQ(Print9->AsciiBSPrintUnicodeFormat(Narrow, sizeof Narrow, u"%d%s\n", Arguments), 4u);
  EXPECT_STREQ(Narrow, "7x\r\n");

  EXPECT_EQ(Sim.Cpu().RegisteredVectors(), (std::vector<EFI_EXCEPTION_TYPE>{65}));
  EXPECT_EQ(Sim.ImageAt(reinterpret_cast<VOID *>(Sim.Cpu().HandlerFor(65))), Run.Handle);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"");
}

TEST_F(QuellanTest, ShowCounterPrintsTheWholeUnsignedValueAsOneLine) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  PRINT9_PRIVATE_DATA *Record = LoadAndFind(&Print9);
  ASSERT_NE(Record, nullptr);
  const UINT64 Counters[] = {1984, 99999, 100000, 1ull << 31, (1ull << 32) + 1984, ~0ull};
  for (UINT64 Counter : Counters) {
    SCOPED_TRACE(Counter);
    Record->Counter = Counter;
    Sim.ConOut().Clear();
    EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
    EXPECT_EQ(Sim.ConOut().Transcript(), Line(Counter)) << Sim.ConOut().TranscriptUtf8();
    EXPECT_EQ(Record->Counter, Counter) << "ShowCounter only reads the counter";
  }
  EXPECT_EQ(Sim.Pool().Blocks().size(), 1u) << "printing allocates nothing that stays";
}

TEST_F(QuellanTest, ShowCounterWithoutConsoleSucceedsSilently) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  ASSERT_NE(LoadAndFind(&Print9), nullptr);
  Sim.SetConOutPresent(false);
  EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
  Sim.SetConOutPresent(true);
  EXPECT_EQ(Sim.ConOut().OutputCalls(), 0u);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"");
  // A failing console is no failure of ShowCounter either.
  Sim.ConOut().FailOutput(EFI_DEVICE_ERROR, 1);
  EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
  EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"1984\r\n");
}

TEST_F(QuellanTest, EachInterruptCountsOnceWhateverTypeAndContext) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  PRINT9_PRIVATE_DATA *Record = LoadAndFind(&Print9);
  ASSERT_NE(Record, nullptr);
  EFI_CPU_INTERRUPT_HANDLER Handler = Sim.Cpu().HandlerFor(65);
  ASSERT_NE(Handler, nullptr);

  EFI_SYSTEM_CONTEXT_X64 Saved;
  std::memset(&Saved, 0x5A, sizeof Saved);
  EFI_SYSTEM_CONTEXT Real;
  Real.SystemContextX64 = &Saved;
  EFI_SYSTEM_CONTEXT Null;
  Null.SystemContextX64 = nullptr;
  const struct {
    EFI_EXCEPTION_TYPE Type;
    EFI_SYSTEM_CONTEXT Context;
  } Calls[] = {{65, Real}, {65, Null}, {0, Real}, {-1, Null}, {255, Real}};
  UINT64 Expected = 1984;
  for (const auto &Call : Calls) {
    Handler(Call.Type, Call.Context);
    EXPECT_EQ(Record->Counter, ++Expected) << "type " << Call.Type;
  }
  for (int I = 0; I < 1000; ++I) {
    ASSERT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  }
  Expected += 1000;
  EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().Transcript(), Line(Expected));
  EXPECT_EQ(Sim.Pool().Blocks().size(), 1u);
}

// The handler adds one to the whole 64-bit field: an increment of its low
// half alone would lose the carry.
TEST_F(QuellanTest, HandlerCarriesIntoTheCounterHighHalf) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  PRINT9_PRIVATE_DATA *Record = LoadAndFind(&Print9);
  ASSERT_NE(Record, nullptr);
  const struct {
    UINT64 Before, After;
  } Cases[] = {
      {0xFFFFFFFFull, 0x100000000ull},
      {0x1FFFFFFFFull, 0x200000000ull},
      {0x7FFFFFFFull, 0x80000000ull},
      {~0ull, 0}, // unsigned: wraps modulo 2^64
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Before);
    Record->Counter = Case.Before;
    ASSERT_TRUE(Sim.Cpu().RaiseInterrupt(65));
    EXPECT_EQ(Record->Counter, Case.After);
  }
}

TEST_F(QuellanTest, RealIntInstructionReachesTheHandler) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  PRINT9_PRIVATE_DATA *Record = LoadAndFind(&Print9);
  ASSERT_NE(Record, nullptr);
  // The bytes an application runs to raise the vector: int 0x41; ret.
  VOID *Page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  const UINT8 Code[] = {0xCD, 0x41, 0xC3};
  std::memcpy(Page, Code, sizeof Code);
  ASSERT_EQ(mprotect(Page, 4096, PROT_READ | PROT_EXEC), 0);
  {
    RealInterruptScope Scope;
    for (int I = 0; I < 3; ++I) {
      reinterpret_cast<void (*)()>(Page)();
    }
  }
  munmap(Page, 4096);
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 3u);
  EXPECT_EQ(Record->Counter, 1987u);
}

TEST_F(QuellanTest, AllocationFailureReportsAndInstallsNothing) {
  Sim.Pool().FailAllocation(1);
  ImageRun Run = Load();
  EXPECT_EQ(Run.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Run.Resident);
  ExpectTranscript(Report("Out of Resources"));
  ExpectNothingLeft();
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Locate(&Status), nullptr);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(QuellanTest, NoCpuProtocolReportsAndTakesEverythingBack) {
  Sim.SetCpuArchInstalled(false);
  UINTN Handles = Sim.Protocols().HandleCount();
  ImageRun Run = Load();
  EXPECT_EQ(Run.Status, EFI_NOT_FOUND);
  EXPECT_FALSE(Run.Resident) << "a driver whose entry fails is unloaded";
  ExpectTranscript(Report("Not Found"));
  ExpectNothingLeft();
  EXPECT_EQ(Sim.Protocols().HandleCount(), Handles) << "the interface's handle is gone too";
}

// When the lookup or the registration fails, the entry takes back what it
// installed and frees the record, so that nothing is left pointing into the
// unloaded image, and returns the status of the check that stopped it. When
// the firmware will not uninstall, the interface stays reachable and its
// slots point into the image: the entry then returns success, so that the
// image stays loaded, and the record stays with the table in it. Every failed
// step is reported, in order. Whatever is left, nothing points into an image
// that the simulator unloads (it fails the test if anything does).
enum class Left { Nothing, Record, ResidentInterface };

struct RollbackCase {
  const char *Name;
  void (*Break)(FirmwareSimulator &);
  EFI_STATUS Returned;
  std::string Reports;
  Left Leaves;
};

void PrintTo(const RollbackCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

const RollbackCase kRollbackCases[] = {
    {"NoCpuProtocolAfterAFailedInstall",
     [](FirmwareSimulator &S) {
       S.Protocols().FailInstall(1, EFI_ACCESS_DENIED);
       S.SetCpuArchInstalled(false);
     },
     EFI_NOT_FOUND, Report("Access Denied") + Report("Not Found"), Left::Nothing},
    {"RegistrationFailsAfterAFailedInstall",
     [](FirmwareSimulator &S) {
       S.Protocols().FailInstall(1, EFI_OUT_OF_RESOURCES);
       S.Cpu().FailRegister(1, EFI_DEVICE_ERROR);
     },
     EFI_DEVICE_ERROR, Report("Out of Resources") + Report("Device Error"), Left::Nothing},
    {"LookupFailsWithAnotherStatus", [](FirmwareSimulator &S) { S.Protocols().FailLocate(1, EFI_ACCESS_DENIED); },
     EFI_ACCESS_DENIED, Report("Access Denied"), Left::Nothing},
    {"RegistrationFailsWithAnotherStatus", [](FirmwareSimulator &S) { S.Cpu().FailRegister(1, EFI_OUT_OF_RESOURCES); },
     EFI_OUT_OF_RESOURCES, Report("Out of Resources"), Left::Nothing},
    {"UninstallFailsAfterTheLookup",
     [](FirmwareSimulator &S) {
       S.SetCpuArchInstalled(false);
       S.Protocols().FailUninstall(1, EFI_ACCESS_DENIED);
     },
     EFI_SUCCESS, Report("Not Found") + Report("Access Denied"), Left::ResidentInterface},
    {"UninstallFailsAfterTheRegistration",
     [](FirmwareSimulator &S) {
       S.Cpu().FailRegister(1, EFI_DEVICE_ERROR);
       S.Protocols().FailUninstall(1, EFI_INVALID_PARAMETER);
     },
     EFI_SUCCESS, Report("Device Error") + Report("Invalid Parameter"), Left::ResidentInterface},
    {"FreeFailsAfterTheUninstall",
     [](FirmwareSimulator &S) {
       S.SetCpuArchInstalled(false);
       S.Pool().FailFree(1, EFI_INVALID_PARAMETER);
     },
     EFI_NOT_FOUND, Report("Not Found") + Report("Invalid Parameter", kFreePoolSource), Left::Record},
};

class QuellanRollbackTest : public QuellanTest, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(QuellanRollbackTest, EveryFailedStepIsReportedAndNothingUnsafeIsLeft) {
  const RollbackCase &Case = GetParam();
  Case.Break(Sim);
  UINTN Handles = Sim.Protocols().HandleCount();

  ImageRun Run = Load();
  EXPECT_EQ(Run.Status, Case.Returned);
  ExpectTranscript(Case.Reports);
  EXPECT_TRUE(Sim.Cpu().RegisteredVectors().empty()) << "a handler is left registered";

  std::vector<PoolBlock> Blocks = Sim.Pool().BlocksOf(Run.Handle);
  if (Case.Leaves == Left::Nothing) {
    EXPECT_TRUE(Blocks.empty()) << "the record is freed";
  } else {
    ASSERT_EQ(Blocks.size(), 1u) << "the record is kept";
    EXPECT_EQ(static_cast<PRINT9_PRIVATE_DATA *>(Blocks[0].Address)->Signature, PRINT9_PRIVATE_DATA_SIGNATURE);
  }

  std::vector<EFI_HANDLE> Installed = Sim.Protocols().HandlesWith(kPrint9Guid);
  if (Case.Leaves != Left::ResidentInterface) {
    EXPECT_FALSE(Run.Resident) << "a driver whose entry fails is unloaded";
    EXPECT_TRUE(Installed.empty()) << "an interface is left installed";
    EXPECT_EQ(Sim.Protocols().HandleCount(), Handles) << "the interface's handle is gone too";
    return;
  }

  // The image stays loaded under the interface that is still installed, and
  // every slot of it still serves.
  EXPECT_TRUE(Run.Resident) << "the image under an installed interface is unloaded";
  ASSERT_EQ(Installed.size(), 1u);
  EXPECT_EQ(Sim.Protocols().HandleCount(), Handles + 2) << "the image's handle and the interface's";
  auto *Print9 = static_cast<PRINT9_PROTOCOL *>(Sim.Protocols().InterfaceOn(Installed[0], kPrint9Guid));
  ASSERT_EQ(Locate(), Print9);
  EXPECT_EQ(RecordOf(Print9), Blocks[0].Address) << "the interface is the table in the kept record";
  EXPECT_EQ(Print9->Reserved4, nullptr);
  EXPECT_EQ(Print9->Reserved9, nullptr);
  for (const VOID *Slot : CodeSlots(Print9)) {
    EXPECT_EQ(Sim.ImageAt(Slot), Run.Handle) << "slot " << Slot << " is not the resident image's code";
  }
  Sim.ConOut().Clear();
  EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().Transcript(), Line(1984));
  CHAR16 Wide[16];
  EXPECT_EQ(Print9->UnicodeSPrint(Wide, sizeof Wide, u"%d-%a", 42, "ok"), 5u);
  EXPECT_EQ(std::u16string(Wide), u"42-ok");
  CHAR8 Narrow[16];
  EXPECT_EQ(Print9->AsciiSPrint(Narrow, sizeof Narrow, "%x:%s", 0x2Au, u"ok"), 5u);
  EXPECT_STREQ(Narrow, "2A:ok");
}

INSTANTIATE_TEST_SUITE_P(Steps, QuellanRollbackTest, ::testing::ValuesIn(kRollbackCases),
                         [](const ::testing::TestParamInfo<RollbackCase> &Info) { return Info.param.Name; });

TEST_F(QuellanTest, InstallFailureReportsAndTheDriverStillCounts) {
  Sim.Protocols().FailInstall(1, EFI_ACCESS_DENIED);
  ImageRun Run = Load();
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_TRUE(Run.Resident);
  ExpectTranscript(Report("Access Denied"));
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Locate(&Status), nullptr) << "a client cannot find the interface";
  EXPECT_EQ(Status, EFI_NOT_FOUND);

  // The handler is registered and counts into the record, which stays.
  EXPECT_EQ(Sim.Cpu().RegisteredVectors(), (std::vector<EFI_EXCEPTION_TYPE>{65}));
  std::vector<PoolBlock> Blocks = Sim.Pool().BlocksOf(Run.Handle);
  ASSERT_EQ(Blocks.size(), 1u);
  auto *Record = static_cast<PRINT9_PRIVATE_DATA *>(Blocks[0].Address);
  ASSERT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  EXPECT_EQ(Record->Counter, 1985u);
}

TEST_F(QuellanTest, SecondLoadReportsAlreadyStartedAndLeavesTheFirstServing) {
  ImageRun First = Load();
  ASSERT_EQ(First.Status, EFI_SUCCESS);
  PRINT9_PROTOCOL *Print9 = Locate();
  ASSERT_NE(Print9, nullptr);
  EFI_CPU_INTERRUPT_HANDLER Handler = Sim.Cpu().HandlerFor(65);

  ImageRun Second = Load();
  EXPECT_EQ(Second.Status, EFI_ALREADY_STARTED);
  EXPECT_FALSE(Second.Resident);
  ExpectTranscript(Report("Already started"));
  EXPECT_EQ(Sim.Protocols().HandlesWith(kPrint9Guid).size(), 1u) << "no second interface";
  EXPECT_EQ(Locate(), Print9);
  EXPECT_TRUE(Sim.Pool().BlocksOf(Second.Handle).empty()) << "the second record is freed";
  EXPECT_EQ(Sim.Pool().Blocks().size(), 1u);
  EXPECT_EQ(Sim.Cpu().HandlerFor(65), Handler);

  // The first instance still counts and shows its own counter.
  Sim.ConOut().Clear();
  ASSERT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  ASSERT_TRUE(Sim.Cpu().RaiseInterrupt(65));
  EXPECT_EQ(Print9->ShowCounter(), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"1986\r\n");
}

} // namespace
} // namespace fwsim
