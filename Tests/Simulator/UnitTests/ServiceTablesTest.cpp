// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system table and the service tables: headers, every slot filled, each
// service that no test expects failing the test under its own name, and the
// task priority level.
#include <Simulator/SimulatorTest.h>

#include <gtest/gtest-spi.h>

#include <cstring>
#include <functional>

namespace fwsim {
namespace {

using ServicesTest = SimulatorTest;

TEST_F(ServicesTest, TablesCarryTheirHeadersAndEverySlotIsFilled) {
  EFI_SYSTEM_TABLE *ST = Sim.SystemTable();
  EXPECT_EQ(ST->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(ST->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(ST->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  // The system table must lead to the same tables that the simulator hands out directly, or a test
  // and the code it runs could use different ones.
  EXPECT_EQ(ST->BootServices, Sim.BootServices());
  EXPECT_EQ(ST->RuntimeServices, Sim.RuntimeServices());
  EXPECT_NE(ST->ConIn, nullptr);
  EXPECT_NE(ST->FirmwareVendor, nullptr);

  // Walks the table in pointer-sized steps, starting after the header. This holds as long as each
  // member behind the header is one pointer wide; it finds a slot left null without listing the
  // services by name.
  auto ExpectAllSlotsFilled = [](const VOID *Table, UINTN Size, const char *Name) {
    for (UINTN Offset = sizeof(EFI_TABLE_HEADER); Offset < Size; Offset += sizeof(VOID *)) {
      VOID *Slot;
      // Copying the bytes out avoids reading a function pointer through a pointer to another type.
      std::memcpy(&Slot, static_cast<const UINT8 *>(Table) + Offset, sizeof Slot);
      EXPECT_NE(Slot, nullptr) << Name << " slot at offset 0x" << std::hex << Offset;
    }
  };
  ExpectAllSlotsFilled(ST->BootServices, sizeof(EFI_BOOT_SERVICES), "boot services");
  ExpectAllSlotsFilled(ST->RuntimeServices, sizeof(EFI_RUNTIME_SERVICES), "runtime services");
}

// Name does double duty: it labels the trace and is the text that the reported failure has to
// contain. Call hides the different signatures behind one that takes the system table.
struct UnexpectedCall {
  const char *Name;
  std::function<EFI_STATUS(EFI_SYSTEM_TABLE *)> Call;
};

// An untyped slot, called as a service that takes nothing.
EFI_STATUS CallUntyped(VOID *Slot) {
  // These slots are declared as plain pointers, so they need a cast before a call. EFIAPI has to
  // stay in the type, because it sets the calling convention.
  return reinterpret_cast<EFI_STATUS(EFIAPI *)()>(Slot)();
}

TEST_F(ServicesTest, ServicesNoTestExpectsFailUnderTheirNames) {
  const UnexpectedCall Calls[] = {
      {"gBS->Stall", [](EFI_SYSTEM_TABLE *ST) { return ST->BootServices->Stall(10); }},
      {"gBS->Exit", [](EFI_SYSTEM_TABLE *ST) { return ST->BootServices->Exit(nullptr, EFI_SUCCESS, 0, nullptr); }},
      {"gBS->LoadImage",
       [](EFI_SYSTEM_TABLE *ST) {
         EFI_HANDLE Image = nullptr;
         return ST->BootServices->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Image);
       }},
      {"gBS->ExitBootServices", [](EFI_SYSTEM_TABLE *ST) { return ST->BootServices->ExitBootServices(nullptr, 0); }},
      {"gBS->ReinstallProtocolInterface",
       [](EFI_SYSTEM_TABLE *ST) {
         return ST->BootServices->ReinstallProtocolInterface(nullptr, nullptr, nullptr, nullptr);
       }},
      {"gBS->CreateEvent",
       [](EFI_SYSTEM_TABLE *ST) {
         EFI_EVENT Event = nullptr;
         return ST->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &Event);
       }},
      {"gBS->AllocatePages", [](EFI_SYSTEM_TABLE *ST) { return CallUntyped(ST->BootServices->AllocatePages); }},
      {"gBS->CreateEventEx", [](EFI_SYSTEM_TABLE *ST) { return CallUntyped(ST->BootServices->CreateEventEx); }},
      {"gRT->GetTime", [](EFI_SYSTEM_TABLE *ST) { return ST->RuntimeServices->GetTime(nullptr, nullptr); }},
      {"gRT->ResetSystem",
       [](EFI_SYSTEM_TABLE *ST) {
         ST->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
         // ResetSystem returns nothing, so the lambda supplies the status that the loop expects.
         // For this row only the reported failure is a real check.
         return EFI_UNSUPPORTED;
       }},
      {"gRT->GetVariable", [](EFI_SYSTEM_TABLE *ST) { return CallUntyped(ST->RuntimeServices->GetVariable); }},
      {"gRT->QueryVariableInfo",
       [](EFI_SYSTEM_TABLE *ST) { return CallUntyped(ST->RuntimeServices->QueryVariableInfo); }},
  };
  for (const UnexpectedCall &Item : Calls) {
    SCOPED_TRACE(Item.Name);
    // Starts as success, so a call that never assigned a status would fail the comparison below.
    EFI_STATUS Status = EFI_SUCCESS;
    // The whole service name has to appear in the message, so two slots wired to each other's
    // stubs would be caught.
    EXPECT_NONFATAL_FAILURE(Status = Item.Call(Sim.SystemTable()), std::string("called: ") + Item.Name);
    EXPECT_EQ(Status, EFI_UNSUPPORTED);
  }
}

// A caller that uses the out-parameter of a failed lookup faults on the
// first field it touches, near the start of a table or far into it.
TEST(PoisonedPointerTest, EveryAccessFaults) {
  // In this style the child process runs the test binary afresh up to the death statement, instead
  // of going on from a fork in the middle of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Volatile keeps the compiler from dropping the reads below, whose values are not used.
  auto *Poisoned = static_cast<volatile UINT64 *>(PoisonedPointer());
  EXPECT_EQ(PoisonedPointer(), PoisonedPointer()) << "one region for the life of the process";
  EXPECT_NE(PoisonedPointer(), nullptr);
  EXPECT_DEATH((void)Poisoned[0], "");
  EXPECT_DEATH((void)Poisoned[1], "");
  // Index 4095 of 8-byte elements is byte offset 32760, so the faulting region has to reach at
  // least 32768 bytes.
  EXPECT_DEATH((void)Poisoned[4095], "");
  // Writes have to fault as well, so a read-only region would not do.
  EXPECT_DEATH(Poisoned[8] = 1, "");
}

TEST_F(ServicesTest, TaskPriorityRisesAndFallsBack) {
  EFI_BOOT_SERVICES *BS = Sim.BootServices();
  // RaiseTPL returns the level that was in force before, which is what a caller later hands to
  // RestoreTPL.
  EXPECT_EQ(BS->RaiseTPL(TPL_NOTIFY), static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(Sim.Tpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  BS->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(Sim.Tpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  // The level is TPL_APPLICATION at this point, so going to TPL_CALLBACK would be a rise, and
  // restoring may not raise.
  EXPECT_NONFATAL_FAILURE(BS->RestoreTPL(TPL_CALLBACK), "RestoreTPL");
  EXPECT_NONFATAL_FAILURE(BS->RaiseTPL(TPL_APPLICATION), "RaiseTPL");
}

TEST_F(ServicesTest, CopyAndSetMemory) {
  char Buffer[8] = "abcdefg";
  // Source and destination overlap. "abcd" has to land intact at index 1, giving "aabcdfg"; a
  // simple forward byte copy would smear the first letter into "aaaaafg".
  Sim.BootServices()->CopyMem(Buffer + 1, Buffer, 4);
  EXPECT_STREQ(Buffer, "aabcdfg");
  // The size comes before the value, the other way round from memset.
  Sim.BootServices()->SetMem(Buffer, 3, 'z');
  EXPECT_STREQ(Buffer, "zzzcdfg");
}

} // namespace
} // namespace fwsim
