// SPDX-License-Identifier: BSD-2-Clause-Patent
// The system table and the service tables, each slot an EFIAPI function that
// dispatches to the simulator of the running test.
#include <Simulator/FirmwareSimulator.h>

#include "ImageRecord.h"
#include "UnexpectedService.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fwsim {

namespace {
FirmwareSimulator *Instance = nullptr;

CHAR16 Vendor[] = u"Firmware Simulator";

// The console input's table, kept only so that no module reads a null.
struct ConInStandIn {
  VOID *Reset;
  VOID *ReadKeyStroke;
  VOID *WaitForKey;
} ConIn;

FirmwareSimulator &Sim() {
  return FirmwareSimulator::Current();
}

// The image whose code called the service that calls this.
#define CALLER_IMAGE() Sim().ImageAt(__builtin_return_address(0))

// A service whose whole work is a member function of the running simulator,
// or of one of its parts, called with the slot's own arguments:
// Forward<Slot, Method> calls Sim().*Method, Forward<Slot, Method, Part>
// calls ((Sim().*Part)().*Method). The stub has the slot's exact type, so a
// member whose parameters do not take the slot's arguments fails to compile.
template <typename Slot, auto Method, auto Part = nullptr> struct Forward;

template <typename Result, typename... Arguments, auto Method, auto Part>
struct Forward<Result(EFIAPI *)(Arguments...), Method, Part> {
  static Result EFIAPI Call(Arguments... Values) {
    if constexpr (__is_same(decltype(Part), decltype(nullptr))) {
      return (Sim().*Method)(Values...);
    } else {
      return ((Sim().*Part)().*Method)(Values...);
    }
  }
};

// Points Table.Slot at the forwarder to Method (of Part, if given).
#define FWSIM_FORWARD(Table, Slot, ...) (Table).Slot = &Forward<decltype((Table).Slot), __VA_ARGS__>::Call

EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return Sim().Pool().Allocate(PoolType, Size, Buffer, CALLER_IMAGE());
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Sim().Protocols().Uninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI LocateHandleService(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                      UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = Sim().Protocols().Search(SearchType, Protocol, SearchKey, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = Needed;
  std::memcpy(Buffer, Found.data(), Needed);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBufferService(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                            UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = Sim().Protocols().Search(SearchType, Protocol, SearchKey, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The caller frees the array with FreePool.
  VOID *Array = nullptr;
  Status = Sim().Pool().Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Array, CALLER_IMAGE());
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Array, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *NoHandles = Found.size();
  *Buffer = static_cast<EFI_HANDLE *>(Array);
  return EFI_SUCCESS;
}

// The pairs of (GUID pointer, interface) up to the closing null GUID pointer.
ProtocolDatabase::ProtocolPairs ReadPairs(VA_LIST Args) {
  ProtocolDatabase::ProtocolPairs Pairs;
  for (;;) {
    EFI_GUID *Protocol = VA_ARG(Args, EFI_GUID *);
    if (Protocol == nullptr) {
      return Pairs;
    }
    VOID *Interface = VA_ARG(Args, VOID *);
    Pairs.emplace_back(Protocol, Interface);
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesService(EFI_HANDLE *Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  ProtocolDatabase::ProtocolPairs Pairs = ReadPairs(Args);
  VA_END(Args);
  return Sim().Protocols().InstallMultipleService(Handle, Pairs);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesService(EFI_HANDLE Handle, ...) {
  VA_LIST Args;
  VA_START(Args, Handle);
  ProtocolDatabase::ProtocolPairs Pairs = ReadPairs(Args);
  VA_END(Args);
  return Sim().Protocols().UninstallMultipleService(Handle, Pairs);
}

VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length) {
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  std::memset(Buffer, Value, Size);
}
} // namespace

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

FirmwareSimulator &FirmwareSimulator::Current() {
  if (Instance == nullptr) {
    std::fprintf(stderr, "firmware service called with no simulator running\n");
    std::abort();
  }
  return *Instance;
}

FirmwareSimulator::FirmwareSimulator(SimulatorOptions Options) {
  if (Instance != nullptr) {
    std::fprintf(stderr, "a second firmware simulator while one is running\n");
    std::abort();
  }
  Instance = this;
  FillTables();
  SetCpuArchInstalled(Options.InstallCpuArch);
}

FirmwareSimulator::~FirmwareSimulator() {
  UnloadAll();
  Instance = nullptr;
}

void FirmwareSimulator::FillTables() {
  std::memset(&Boot, 0, sizeof Boot);
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.Revision = kTableRevision;
  Boot.Hdr.HeaderSize = sizeof Boot;
  FWSIM_FORWARD(Boot, RaiseTPL, &FirmwareSimulator::RaiseTpl);
  FWSIM_FORWARD(Boot, RestoreTPL, &FirmwareSimulator::RestoreTpl);
  FWSIM_UNEXPECTED(Boot, AllocatePages, "gBS->");
  FWSIM_UNEXPECTED(Boot, FreePages, "gBS->");
  FWSIM_UNEXPECTED(Boot, GetMemoryMap, "gBS->");
  Boot.AllocatePool = &AllocatePoolService;
  FWSIM_FORWARD(Boot, FreePool, &fwsim::Pool::Free, &FirmwareSimulator::Pool);
  FWSIM_UNEXPECTED(Boot, CreateEvent, "gBS->");
  FWSIM_UNEXPECTED(Boot, SetTimer, "gBS->");
  FWSIM_UNEXPECTED(Boot, WaitForEvent, "gBS->");
  FWSIM_UNEXPECTED(Boot, SignalEvent, "gBS->");
  FWSIM_UNEXPECTED(Boot, CloseEvent, "gBS->");
  FWSIM_UNEXPECTED(Boot, CheckEvent, "gBS->");
  FWSIM_FORWARD(Boot, InstallProtocolInterface, &ProtocolDatabase::InstallService, &FirmwareSimulator::Protocols);
  FWSIM_UNEXPECTED(Boot, ReinstallProtocolInterface, "gBS->");
  Boot.UninstallProtocolInterface = &UninstallProtocolInterfaceService;
  FWSIM_FORWARD(Boot, HandleProtocol, &ProtocolDatabase::HandleProtocolService, &FirmwareSimulator::Protocols);
  FWSIM_UNEXPECTED(Boot, Reserved, "gBS->");
  FWSIM_UNEXPECTED(Boot, RegisterProtocolNotify, "gBS->");
  Boot.LocateHandle = &LocateHandleService;
  FWSIM_UNEXPECTED(Boot, LocateDevicePath, "gBS->");
  FWSIM_UNEXPECTED(Boot, InstallConfigurationTable, "gBS->");
  FWSIM_UNEXPECTED(Boot, LoadImage, "gBS->");
  FWSIM_UNEXPECTED(Boot, StartImage, "gBS->");
  FWSIM_UNEXPECTED(Boot, Exit, "gBS->");
  FWSIM_UNEXPECTED(Boot, UnloadImage, "gBS->");
  FWSIM_UNEXPECTED(Boot, ExitBootServices, "gBS->");
  FWSIM_UNEXPECTED(Boot, GetNextMonotonicCount, "gBS->");
  FWSIM_UNEXPECTED(Boot, Stall, "gBS->");
  FWSIM_UNEXPECTED(Boot, SetWatchdogTimer, "gBS->");
  FWSIM_UNEXPECTED(Boot, ConnectController, "gBS->");
  FWSIM_UNEXPECTED(Boot, DisconnectController, "gBS->");
  FWSIM_FORWARD(Boot, OpenProtocol, &ProtocolDatabase::OpenProtocolService, &FirmwareSimulator::Protocols);
  FWSIM_FORWARD(Boot, CloseProtocol, &ProtocolDatabase::CloseProtocolService, &FirmwareSimulator::Protocols);
  FWSIM_UNEXPECTED(Boot, OpenProtocolInformation, "gBS->");
  FWSIM_UNEXPECTED(Boot, ProtocolsPerHandle, "gBS->");
  Boot.LocateHandleBuffer = &LocateHandleBufferService;
  FWSIM_FORWARD(Boot, LocateProtocol, &ProtocolDatabase::LocateProtocolService, &FirmwareSimulator::Protocols);
  Boot.InstallMultipleProtocolInterfaces = &InstallMultipleProtocolInterfacesService;
  Boot.UninstallMultipleProtocolInterfaces = &UninstallMultipleProtocolInterfacesService;
  FWSIM_UNEXPECTED(Boot, CalculateCrc32, "gBS->");
  Boot.CopyMem = &CopyMemService;
  Boot.SetMem = &SetMemService;
  FWSIM_UNEXPECTED(Boot, CreateEventEx, "gBS->");

  std::memset(&Runtime, 0, sizeof Runtime);
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.Revision = kTableRevision;
  Runtime.Hdr.HeaderSize = sizeof Runtime;
  FWSIM_UNEXPECTED(Runtime, GetTime, "gRT->");
  FWSIM_UNEXPECTED(Runtime, SetTime, "gRT->");
  FWSIM_UNEXPECTED(Runtime, GetWakeupTime, "gRT->");
  FWSIM_UNEXPECTED(Runtime, SetWakeupTime, "gRT->");
  FWSIM_UNEXPECTED(Runtime, SetVirtualAddressMap, "gRT->");
  FWSIM_UNEXPECTED(Runtime, ConvertPointer, "gRT->");
  FWSIM_UNEXPECTED(Runtime, GetVariable, "gRT->");
  FWSIM_UNEXPECTED(Runtime, GetNextVariableName, "gRT->");
  FWSIM_UNEXPECTED(Runtime, SetVariable, "gRT->");
  FWSIM_UNEXPECTED(Runtime, GetNextHighMonotonicCount, "gRT->");
  FWSIM_UNEXPECTED(Runtime, ResetSystem, "gRT->");
  FWSIM_UNEXPECTED(Runtime, UpdateCapsule, "gRT->");
  FWSIM_UNEXPECTED(Runtime, QueryCapsuleCapabilities, "gRT->");
  FWSIM_UNEXPECTED(Runtime, QueryVariableInfo, "gRT->");

  FWSIM_UNEXPECTED(ConIn, Reset, "ConIn->");
  FWSIM_UNEXPECTED(ConIn, ReadKeyStroke, "ConIn->");
  ConIn.WaitForKey = nullptr;

  std::memset(&System, 0, sizeof System);
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.Revision = kTableRevision;
  System.Hdr.HeaderSize = sizeof System;
  System.FirmwareVendor = Vendor;
  System.FirmwareRevision = 0x00010000;
  System.ConIn = &ConIn;
  System.ConOut = ConOutConsole.Protocol();
  System.StdErr = StdErrConsole.Protocol();
  System.RuntimeServices = &Runtime;
  System.BootServices = &Boot;
}

void FirmwareSimulator::SetConOutPresent(bool Present) {
  System.ConOut = Present ? ConOutConsole.Protocol() : nullptr;
}

void FirmwareSimulator::SetCpuArchInstalled(bool Installed) {
  if (Installed && CpuHandle == nullptr) {
    Database.Install(&CpuHandle, kCpuArchProtocolGuid, CpuState.Protocol());
  } else if (!Installed && CpuHandle != nullptr) {
    Database.Uninstall(CpuHandle, kCpuArchProtocolGuid, CpuState.Protocol());
    CpuHandle = nullptr;
  }
}

EFI_TPL FirmwareSimulator::RaiseTpl(EFI_TPL NewTpl) {
  if (NewTpl < CurrentTpl || NewTpl > TPL_HIGH_LEVEL) {
    ADD_FAILURE() << "RaiseTPL from " << CurrentTpl << " to " << NewTpl;
  }
  EFI_TPL Old = CurrentTpl;
  CurrentTpl = NewTpl;
  return Old;
}

VOID FirmwareSimulator::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > CurrentTpl) {
    ADD_FAILURE() << "RestoreTPL from " << CurrentTpl << " up to " << OldTpl;
  }
  CurrentTpl = OldTpl;
}

} // namespace fwsim
