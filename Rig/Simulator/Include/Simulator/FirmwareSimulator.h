// SPDX-License-Identifier: BSD-2-Clause-Patent
// A host stand-in for the UEFI firmware that the modules run on: a system
// table, boot and runtime services, a pool with an account of its blocks, a
// protocol database, a recording console and the CPU architectural protocol.
// Modules built for the host are shared objects; the simulator loads each one
// from a private copy, so every load has its own globals, and starts it like
// an image. Every service that no test expects fails the running test.
//
// One simulator exists at a time; the firmware tables dispatch to it.
#pragma once
#include <Uefi.h>
#include <Protocol/Cpu.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwsim {

// The CPU architectural protocol's GUID, the simulator's own copy.
inline constexpr EFI_GUID kCpuArchProtocolGuid = EFI_CPU_ARCH_PROTOCOL_GUID;
// Marks image handles that the simulator created: the interface is the
// simulator's image record.
inline constexpr EFI_GUID kSimulatorImageGuid = {
    0x5a1b7c3e, 0x94d2, 0x4e61, {0xb8, 0x0f, 0x2c, 0x6d, 0x91, 0x4a, 0x73, 0x05}};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
// What a failed LocateProtocol or OpenProtocol leaves in its
// out-parameter: the address of a large inaccessible region, so that a caller
// that uses the pointer after an error faults at once, whatever field it
// reads, instead of going on with a null or a stale value.
VOID *PoisonedPointer();
std::string GuidText(const EFI_GUID &Guid);
// UCS-2 to UTF-8, for readable test failures.
std::string Utf8(std::u16string_view Text);

// ---------------------------------------------------------------------------
// Failure injection: which call of one service fails on purpose, counted from
// the moment the plan is made.

class InjectedFailure {
public:
  // The Nth call from now on (1: the next one) fails with Status; 0: none.
  void Once(UINT64 Nth, EFI_STATUS Status);
  // The same, and every call after it.
  void From(UINT64 Nth, EFI_STATUS Status);
  void Stop() {
    FailAt = 0;
  }
  // Counts one call: true, and Status set, if this call is to fail.
  bool Fails(EFI_STATUS &Status);
  UINT64 Calls() const {
    return Count;
  }

private:
  UINT64 Count = 0;
  UINT64 FailAt = 0; // absolute call number, 0: none
  bool Onwards = false;
  EFI_STATUS FailStatus = EFI_SUCCESS;
};

// ---------------------------------------------------------------------------
// Pool

struct PoolBlock {
  VOID *Address;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
  EFI_HANDLE Image; // the image whose code asked for the block, or null
  UINT64 Serial;    // 1 for the first allocation of the simulator's life
};

class Pool {
public:
  // New blocks are filled with this byte, so code that forgets to zero shows.
  static constexpr UINT8 kFillByte = 0xAF;

  Pool() = default;
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  ~Pool();

  // The Nth allocation from now on (1: the next one) fails with Status.
  void FailAllocation(UINT64 Nth, EFI_STATUS Status = EFI_OUT_OF_RESOURCES) {
    AllocateFailure.Once(Nth, Status);
  }
  // The Nth allocation from now on and every one after it fail with Status.
  void FailAllocationsFrom(UINT64 Nth, EFI_STATUS Status = EFI_OUT_OF_RESOURCES) {
    AllocateFailure.From(Nth, Status);
  }
  void StopFailing() {
    AllocateFailure.Stop();
  }
  // The Nth FreePool call from now on fails with Status and frees nothing:
  // the block stays allocated, as the caller must then assume.
  void FailFree(UINT64 Nth = 1, EFI_STATUS Status = EFI_INVALID_PARAMETER) {
    FreeFailure.Once(Nth, Status);
  }

  // Blocks still allocated, in the order they were allocated.
  std::vector<PoolBlock> Blocks() const;
  std::vector<PoolBlock> BlocksOf(EFI_HANDLE Image) const;
  // The block that starts at Address, or null.
  const PoolBlock *Find(const VOID *Address) const;
  // The block that holds Address, or null.
  const PoolBlock *Containing(const VOID *Address) const;
  // AllocatePool calls so far, failed ones included.
  UINT64 AllocationCalls() const {
    return AllocateFailure.Calls();
  }
  UINT64 FreeCalls() const {
    return FreeFailure.Calls();
  }

  // The services themselves (AllocatePool, FreePool).
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, EFI_HANDLE Owner);
  EFI_STATUS Free(VOID *Buffer);

private:
  std::map<UINTN, PoolBlock> Live; // by address
  UINT64 Serials = 0;
  InjectedFailure AllocateFailure;
  InjectedFailure FreeFailure;
};

// ---------------------------------------------------------------------------
// Protocol database

class ProtocolDatabase {
public:
  ProtocolDatabase() = default;
  ProtocolDatabase(const ProtocolDatabase &) = delete;
  ProtocolDatabase &operator=(const ProtocolDatabase &) = delete;
  ~ProtocolDatabase();

  // The Nth interface installed through the boot services from now on
  // (1: the next one) fails with Status. The simulator's own installations
  // and Install() below do not count.
  void FailInstall(UINT64 Nth = 1, EFI_STATUS Status = EFI_OUT_OF_RESOURCES) {
    InstallFailure.Once(Nth, Status);
  }
  // The Nth UninstallMultipleProtocolInterfaces call from now on fails with
  // Status and removes nothing (the firmware answers EFI_ACCESS_DENIED when
  // an agent that holds the protocol does not let it go).
  void FailUninstall(UINT64 Nth = 1, EFI_STATUS Status = EFI_ACCESS_DENIED) {
    UninstallFailure.Once(Nth, Status);
  }
  // The Nth LocateProtocol, or OpenProtocol (HandleProtocol included), call
  // from now on fails with Status, whatever the database holds. Every
  // failure of these two leaves PoisonedPointer() in the out-parameter.
  void FailLocate(UINT64 Nth = 1, EFI_STATUS Status = EFI_NOT_FOUND) {
    LocateFailure.Once(Nth, Status);
  }
  void FailOpen(UINT64 Nth = 1, EFI_STATUS Status = EFI_UNSUPPORTED) {
    OpenFailure.Once(Nth, Status);
  }

  // Queries for tests.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;  // in installation order
  VOID *InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const; // null if not there
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE Handle) const;
  std::vector<EFI_HANDLE> AllHandles() const; // in creation order
  UINTN HandleCount() const {
    return Handles.size();
  }
  bool IsHandle(EFI_HANDLE Handle) const;

  // Installs or removes directly, never subject to FailInstall: for the
  // simulator and for tests that set up state. Same statuses as the service.
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  // Removes every protocol on Handle, and so the handle.
  void RemoveHandle(EFI_HANDLE Handle);

  // The services themselves.
  EFI_STATUS InstallService(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type, VOID *Interface);
  using ProtocolPairs = std::vector<std::pair<const EFI_GUID *, VOID *>>;
  EFI_STATUS InstallMultipleService(EFI_HANDLE *Handle, const ProtocolPairs &Pairs);
  EFI_STATUS UninstallMultipleService(EFI_HANDLE Handle, const ProtocolPairs &Pairs);
  EFI_STATUS HandleProtocolService(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS OpenProtocolService(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                                 EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocolService(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
  EFI_STATUS LocateProtocolService(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The handles that a search finds: all handles, or those carrying Protocol.
  EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey,
                    std::vector<EFI_HANDLE> &Found);

private:
  struct Opener {
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
  };
  struct Entry {
    EFI_GUID Guid;
    VOID *Interface;
    UINT64 Sequence;
    std::vector<Opener> Openers;
  };
  struct HandleRecord {
    UINT64 Id;
    std::vector<Entry> Protocols;
  };
  HandleRecord *Record(EFI_HANDLE Handle) const;
  Entry *Find(HandleRecord *Record, const EFI_GUID &Protocol) const;
  EFI_STATUS OpenProtocolChecked(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                                 EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS LocateProtocolChecked(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

  std::vector<std::unique_ptr<HandleRecord>> Handles; // creation order
  // Removed handles stay allocated, so no later handle reuses their value.
  std::vector<std::unique_ptr<HandleRecord>> Retired;
  UINT64 NextId = 1;
  UINT64 NextSequence = 1;
  InjectedFailure InstallFailure;
  InjectedFailure UninstallFailure;
  InjectedFailure LocateFailure;
  InjectedFailure OpenFailure;
};

// ---------------------------------------------------------------------------
// Console output

class Console {
public:
  explicit Console(const char *Name);
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() {
    return &Table;
  }
  // Everything written with OutputString, as written.
  const std::u16string &Transcript() const {
    return Text;
  }
  std::string TranscriptUtf8() const {
    return Utf8(Text);
  }
  void Clear() {
    Text.clear();
  }
  // The next Count calls of OutputString record nothing and return Status.
  void FailOutput(EFI_STATUS Status = EFI_DEVICE_ERROR, UINT64 Count = UINT64_MAX);
  UINT64 OutputCalls() const {
    return Calls;
  }

  EFI_STATUS Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static Console *Owning(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

private:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Table;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
  const char *Name;
  std::u16string Text;
  UINT64 Calls = 0;
  UINT64 FailCount = 0;
  EFI_STATUS FailStatus = EFI_DEVICE_ERROR;
};

// ---------------------------------------------------------------------------
// CPU architectural protocol

class CpuArch {
public:
  static constexpr EFI_EXCEPTION_TYPE kVectors = 256;

  CpuArch();
  CpuArch(const CpuArch &) = delete;
  CpuArch &operator=(const CpuArch &) = delete;

  EFI_CPU_ARCH_PROTOCOL *Protocol() {
    return &Table;
  }
  EFI_CPU_INTERRUPT_HANDLER HandlerFor(EFI_EXCEPTION_TYPE Vector) const;
  std::vector<EFI_EXCEPTION_TYPE> RegisteredVectors() const;

  // Calls the handler of Vector with Vector and Context, as the firmware's
  // dispatch does. False, and counted as unhandled, if none is registered.
  bool RaiseInterrupt(EFI_EXCEPTION_TYPE Vector, EFI_SYSTEM_CONTEXT Context);
  // The same with a zeroed context of the simulator's own.
  bool RaiseInterrupt(EFI_EXCEPTION_TYPE Vector);
  UINT64 UnhandledInterrupts() const {
    return Unhandled;
  }
  // Interrupts that reached the simulator by executing `int N`.
  UINT64 InstructionInterrupts() const {
    return ByInstruction;
  }

  // The Nth RegisterInterruptHandler call from now on fails with Status and
  // changes no registration.
  void FailRegister(UINT64 Nth = 1, EFI_STATUS Status = EFI_DEVICE_ERROR) {
    RegisterFailure.Once(Nth, Status);
  }
  // The service: counts the call, then applies the registration rules.
  EFI_STATUS RegisterService(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler);
  // The registration rules alone, for the simulator and for tests that set up
  // state; never subject to FailRegister.
  EFI_STATUS Register(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler);
  void Unregister(EFI_EXCEPTION_TYPE Vector) {
    Handlers[Vector] = nullptr;
  }
  void CountInstructionInterrupt() {
    ++ByInstruction;
  }

private:
  EFI_CPU_ARCH_PROTOCOL Table;
  EFI_CPU_INTERRUPT_HANDLER Handlers[kVectors] = {};
  EFI_SYSTEM_CONTEXT_X64 ScratchContext;
  UINT64 Unhandled = 0;
  UINT64 ByInstruction = 0;
  InjectedFailure RegisterFailure;
};

// While one of these exists, executing `int N` (CD nn) in this process
// dispatches vector N to the simulator's CPU protocol and resumes after the
// instruction; the handler receives the processor context. Any other fault
// goes to the handler that was installed before. Scopes nest. Vectors that
// the host kernel lets user code raise (3, 4 and 0x80) cannot be simulated.
class RealInterruptScope {
public:
  RealInterruptScope();
  ~RealInterruptScope();
  RealInterruptScope(const RealInterruptScope &) = delete;
  RealInterruptScope &operator=(const RealInterruptScope &) = delete;
};

// ---------------------------------------------------------------------------
// Images

enum class ImageType { Driver, Application };

struct ProtocolOnHandle {
  EFI_GUID Guid;
  VOID *Interface;
};

struct ImageRun {
  EFI_STATUS Status;
  EFI_HANDLE Handle; // the image handle; gone once the image is unloaded
  bool Resident;
};

// ---------------------------------------------------------------------------

struct SimulatorOptions {
  bool InstallCpuArch = true;
};

class FirmwareSimulator {
public:
  explicit FirmwareSimulator(SimulatorOptions Options = {});
  ~FirmwareSimulator();
  FirmwareSimulator(const FirmwareSimulator &) = delete;
  FirmwareSimulator &operator=(const FirmwareSimulator &) = delete;

  // The simulator the firmware tables dispatch to; fails hard if none.
  static FirmwareSimulator &Current();

  // The revision that the headers of the system table and of both service
  // tables carry: 2.70 (major in the upper half, minor in the lower).
  static constexpr UINT32 kTableRevision = (2u << 16) | 70u;

  EFI_SYSTEM_TABLE *SystemTable() {
    return &System;
  }
  EFI_BOOT_SERVICES *BootServices() {
    return &Boot;
  }
  EFI_RUNTIME_SERVICES *RuntimeServices() {
    return &Runtime;
  }

  class Pool &Pool() {
    return PoolState;
  }
  ProtocolDatabase &Protocols() {
    return Database;
  }
  class Console &ConOut() {
    return ConOutConsole;
  }
  class Console &StdErr() {
    return StdErrConsole;
  }
  CpuArch &Cpu() {
    return CpuState;
  }

  // Sets the system table's ConOut to null (Present false) or back.
  void SetConOutPresent(bool Present);
  // Uninstalls the CPU architectural protocol (or installs it again).
  void SetCpuArchInstalled(bool Installed);
  EFI_HANDLE CpuArchHandle() const {
    return CpuHandle;
  }

  // Loads the module at Path from a private copy and creates its image
  // handle; null (and a test failure) if it cannot be loaded. Protocols can
  // be put on the handle before StartImage.
  EFI_HANDLE LoadImage(const std::string &Path, ImageType Type);
  // Calls the image's _ModuleEntryPoint with real `int N` dispatch active.
  // An application is unloaded afterwards, a driver only if its entry
  // returned an error; a resident driver stays until the simulator ends.
  EFI_STATUS StartImage(EFI_HANDLE Image);
  // LoadImage, the Extra protocols on the image handle, StartImage.
  ImageRun RunImage(const std::string &Path, ImageType Type, const std::vector<ProtocolOnHandle> &Extra = {});
  bool IsResident(EFI_HANDLE Image) const;
  // The image whose code lies at Address, or null.
  EFI_HANDLE ImageAt(const VOID *Address) const;
  // The image whose entry is running, or null.
  EFI_HANDLE RunningImage() const {
    return Running.empty() ? nullptr : Running.back();
  }

  // Current task priority level.
  EFI_TPL Tpl() const {
    return CurrentTpl;
  }
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  VOID RestoreTpl(EFI_TPL OldTpl);

private:
  struct Image;
  Image *FindImage(EFI_HANDLE Handle) const;
  void Unload(Image &Loaded);
  bool PointsInto(const VOID *Interface, EFI_HANDLE Image) const;
  void UnloadAll();
  void FillTables();

  class Pool PoolState;
  ProtocolDatabase Database;
  class Console ConOutConsole {
    "ConOut"
  };
  class Console StdErrConsole {
    "StdErr"
  };
  CpuArch CpuState;
  EFI_SYSTEM_TABLE System;
  EFI_BOOT_SERVICES Boot;
  EFI_RUNTIME_SERVICES Runtime;
  EFI_HANDLE CpuHandle = nullptr;
  EFI_TPL CurrentTpl = TPL_APPLICATION;
  std::vector<std::unique_ptr<Image>> Images; // load order
  std::vector<EFI_HANDLE> Running;
};

} // namespace fwsim
