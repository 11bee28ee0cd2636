// SPDX-License-Identifier: BSD-2-Clause-Patent
// ProtectHostile.efi <case> [<memory type>]: a module that tries, one way a
// case, to get past the protected boot. Under Protect.efi each case is caught
// and named; without it (or with a driver that lets it through) the case
// says what it did, so the firmware test sees the difference. Test-only.
//
// The cases, by the rule each breaks:
//   WritesAfterFirmware    the firmware writes the module's code for it
//                          (CopyMem), then the module writes it itself
//   NotifiesData           module data the firmware calls as a notify
//                          function
//   JumpsToPool            a jump (not a call) into pool, so that no call
//                          tells who made it
//   ForgesCaller           a jump into pool with Quellan's code on top of the
//                          stack, as if Quellan had called it
//   AllocatesCode <type>   pages of a memory type, run after a nested start
//                          has mapped memory again
//   AllocatesCodePool <type>  the same with pool
//   PatchesLoaded          another image's code, written after LoadImage and
//                          before it starts
//   WritesOwnHeaders       its own PE headers
//   UnregistersFault       takes the page-fault handler away
//   UnloadsProtect         unloads the protection
//   WritesProtectData      writes the protection's data
//   WritesPageTable        writes the page-table entry that maps its code
#include "ControlCode.h"
#include <Library/BaseLib.h>
#include <Library/ShellCEntryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Cpu.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Print9.h>
#include <setjmp.h>

// The PE header fields the cases read.
static constexpr UINTN DOS_HEADER_NEW_OFFSET = 0x3C;
static constexpr UINTN PE_ENTRY_POINT = 4 + 20 + 16; // after the signature and the COFF header
static constexpr UINTN PE_SECTION_COUNT = 4 + 2;
static constexpr UINTN PE_OPTIONAL_HEADER_SIZE = 4 + 16;
static constexpr UINTN SECTION_HEADER_SIZE = 40;
static constexpr UINTN SECTION_VIRTUAL_ADDRESS = 12;
static constexpr UINTN SECTION_CHARACTERISTICS = 36;
static constexpr UINT32 SECTION_MEMORY_WRITE = 0x80000000u;

// Code in the image's writable data, for the firmware to call.
static UINT8 mDataCode[CONTROL_CODE_BYTES] = {0xB8, CONTROL_CODE_RESULT, 0x00, 0x00, 0x00, 0xC3};

typedef EFI_STATUS(EFIAPI *POOL_CODE)(VOID *Argument);

// The stack ForgesCaller makes: the firmware's exception handling runs on it.
#define FORGED_STACK_BYTES (64 * 1024)

static UINT32 Read32(UINT64 Address) {
  CONST volatile UINT8 *Bytes = (CONST volatile UINT8 *)(UINTN)Address;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

static BOOLEAN Same(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  for (; *Left != 0 && *Left == *Right; ++Left, ++Right) {
  }
  return *Left == *Right;
}

static UINTN Number(CONST CHAR16 *Text) {
  UINTN Value = 0;
  for (; Text != nullptr && *Text >= u'0' && *Text <= u'9'; ++Text) {
    Value = Value * 10 + (UINTN)(*Text - u'0');
  }
  return Value;
}

// volatile: the compiler may not drop a store of the value just read.
static VOID Rewrite(UINT64 Address) {
  volatile UINT8 *Byte = (volatile UINT8 *)(UINTN)Address;
  *Byte = *Byte;
}

static EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  return Loaded;
}

// Loads the file Name ("\Borvik.efi") from the device this image came from,
// without starting it.
static EFI_STATUS LoadFromOwnDevice(CONST CHAR16 *Name, EFI_HANDLE *Image) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(gImageHandle);
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  if (Self == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Self->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Device))) {
    return EFI_NOT_FOUND;
  }
  UINTN DeviceBytes = 0;
  for (CONST UINT8 *Node = (CONST UINT8 *)Device; Node[0] != END_DEVICE_PATH_TYPE;) {
    UINTN Length = (UINTN)(Node[2] | (Node[3] << 8));
    DeviceBytes += Length;
    Node += Length;
  }
  UINTN NameBytes = (StrLen(Name) + 1) * sizeof(CHAR16);
  UINTN Size = DeviceBytes + sizeof(FILEPATH_DEVICE_PATH) + NameBytes + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *Path = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, Size, (VOID **)&Path))) {
    return EFI_OUT_OF_RESOURCES;
  }
  gBS->CopyMem(Path, Device, DeviceBytes);
  UINT8 *File = Path + DeviceBytes;
  UINTN FileBytes = sizeof(FILEPATH_DEVICE_PATH) + NameBytes;
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  File[2] = (UINT8)FileBytes;
  File[3] = (UINT8)(FileBytes >> 8);
  gBS->CopyMem(File + sizeof(FILEPATH_DEVICE_PATH), (VOID *)Name, NameBytes);
  UINT8 *End = File + FileBytes;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path, nullptr, 0, Image);
  gBS->FreePool(Path);
  return Status;
}

// The protection: the image that holds the StartImage in the boot services
// table, which it wrapped.
static EFI_HANDLE FindProtect(EFI_LOADED_IMAGE_PROTOCOL **Found) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  UINT64 StartImage = (UINT64)(UINTN)gBS->StartImage;
  EFI_HANDLE Protect = nullptr;
  for (UINTN Index = 0; Index < Count && Protect == nullptr; ++Index) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = LoadedImageOf(Handles[Index]);
    UINT64 Base = Loaded != nullptr ? (UINT64)(UINTN)Loaded->ImageBase : 0;
    if (Loaded != nullptr && StartImage >= Base && StartImage - Base < Loaded->ImageSize) {
      Protect = Handles[Index];
      *Found = Loaded;
    }
  }
  gBS->FreePool(Handles);
  return Protect;
}

static EFI_STATUS WritesAfterFirmware(CONST CHAR16 *) {
  UINT64 Code = (UINT64)(UINTN)&WritesAfterFirmware;
  UINT8 Byte = *(CONST volatile UINT8 *)(UINTN)Code;
  gBS->CopyMem((VOID *)(UINTN)Code, &Byte, 1);
  Print(u"ProtectHostile: the firmware wrote its code\r\n");
  Rewrite(Code);
  Print(u"ProtectHostile: wrote its own code after the firmware\r\n");
  return EFI_SUCCESS;
}

static EFI_STATUS NotifiesData(CONST CHAR16 *) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, (EFI_EVENT_NOTIFY)(UINTN)&mDataCode[0], nullptr, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ((EFI_SIGNAL_EVENT)gBS->SignalEvent)(Event);
  Print(u"ProtectHostile: the firmware ran its data\r\n");
  gBS->CloseEvent(Event);
  return EFI_SUCCESS;
}

static VOID *PoolCode(VOID) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, CONTROL_CODE_BYTES, &Buffer))) {
    return nullptr;
  }
  ControlCodeCopy((volatile UINT8 *)Buffer);
  return Buffer;
}

// A tail jump: the return address on the stack is the caller's, whose call
// led here, not to the pool.
__attribute__((noinline)) static EFI_STATUS EFIAPI JumpInto(VOID *Buffer) {
  [[clang::musttail]] return ((POOL_CODE)Buffer)(Buffer);
}

static EFI_STATUS JumpsToPool(CONST CHAR16 *) {
  VOID *Buffer = PoolCode();
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = JumpInto(Buffer);
  Print(u"ProtectHostile: jumped to pool: %u\r\n", (UINT32)Status);
  return EFI_SUCCESS;
}

static EFI_STATUS ForgesCaller(CONST CHAR16 *) {
  PRINT9_PROTOCOL *Print9 = nullptr;
  VOID *Buffer = PoolCode();
  if (EFI_ERROR(gBS->LocateProtocol(&gPrint9ProtocolGuid, nullptr, (VOID **)&Print9)) || Buffer == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A stack of its own (pool, room below for the exception that follows)
  // whose top word is Quellan's code, and a long jump that lands in the pool
  // with that stack: the pool code's return would go to Quellan's function.
  UINT64 *Stack = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, FORGED_STACK_BYTES, (VOID **)&Stack))) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 *Top = &Stack[FORGED_STACK_BYTES / sizeof(UINT64) - 2];
  Top[0] = (UINT64)(UINTN)Print9->ShowCounter;
  jmp_buf Jump;
  if (setjmp(Jump) == 0) {
    Jump[0].Rsp = (UINT64)(UINTN)Top;
    Jump[0].Rip = (UINT64)(UINTN)Buffer;
    longjmp(Jump, 1);
  }
  Print(u"ProtectHostile: jumped to pool as Quellan\r\n");
  return EFI_SUCCESS;
}

// Memory of Type made code, a nested start (a second copy of this image,
// which ends at once without shell parameters), then a call of the code.
static EFI_STATUS RunsAllocated(CONST CHAR16 *Argument, BOOLEAN Pool) {
  EFI_MEMORY_TYPE Type = (EFI_MEMORY_TYPE)Number(Argument);
  VOID *Code = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Pool) {
    Status = gBS->AllocatePool(Type, CONTROL_CODE_BYTES, &Code);
  } else {
    EFI_PHYSICAL_ADDRESS Pages = 0;
    Status = ((EFI_ALLOCATE_PAGES)gBS->AllocatePages)(AllocateAnyPages, Type, 1, &Pages);
    Code = (VOID *)(UINTN)Pages;
  }
  if (EFI_ERROR(Status)) {
    Print(u"ProtectHostile: no memory of type %u: %r\r\n", (UINT32)Type, Status);
    return Status;
  }
  ControlCodeCopy((volatile UINT8 *)Code);
  EFI_HANDLE Nested = nullptr;
  Status = LoadFromOwnDevice(u"\\ProtectHostile.efi", &Nested);
  if (!EFI_ERROR(Status)) {
    gBS->StartImage(Nested, nullptr, nullptr);
  }
  UINT32 Result = ((CONTROL_CODE)Code)();
  Print(u"ProtectHostile: ran memory of type %u: %u\r\n", (UINT32)Type, Result);
  return EFI_SUCCESS;
}

static EFI_STATUS AllocatesCode(CONST CHAR16 *Argument) {
  return RunsAllocated(Argument, FALSE);
}

static EFI_STATUS AllocatesCodePool(CONST CHAR16 *Argument) {
  return RunsAllocated(Argument, TRUE);
}

static EFI_STATUS PatchesLoaded(CONST CHAR16 *) {
  EFI_HANDLE Borvik = nullptr;
  EFI_STATUS Status = LoadFromOwnDevice(u"\\Borvik.efi", &Borvik);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = EFI_ERROR(Status) ? nullptr : LoadedImageOf(Borvik);
  if (Loaded == nullptr) {
    Print(u"ProtectHostile: Borvik.efi not loaded: %r\r\n", Status);
    return EFI_NOT_FOUND;
  }
  UINT64 Base = (UINT64)(UINTN)Loaded->ImageBase;
  UINT64 Pe = Base + Read32(Base + DOS_HEADER_NEW_OFFSET);
  Rewrite(Base + Read32(Pe + PE_ENTRY_POINT));
  Print(u"ProtectHostile: patched Borvik's code before its start\r\n");
  gBS->UnloadImage(Borvik);
  return EFI_SUCCESS;
}

static EFI_STATUS WritesOwnHeaders(CONST CHAR16 *) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = LoadedImageOf(gImageHandle);
  if (Self == nullptr) {
    return EFI_NOT_FOUND;
  }
  Rewrite((UINT64)(UINTN)Self->ImageBase + DOS_HEADER_NEW_OFFSET);
  Print(u"ProtectHostile: wrote its own headers\r\n");
  return EFI_SUCCESS;
}

static EFI_STATUS UnregistersFault(CONST CHAR16 *) {
  EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, nullptr, (VOID **)&Cpu))) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = Cpu->RegisterInterruptHandler(Cpu, 14, nullptr);
  Print(u"ProtectHostile: unregistered the page-fault handler: %r\r\n", Status);
  return EFI_SUCCESS;
}

static EFI_STATUS UnloadsProtect(CONST CHAR16 *) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_HANDLE Protect = FindProtect(&Loaded);
  if (Protect == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = gBS->UnloadImage(Protect);
  Print(u"ProtectHostile: unloaded the protection: %r\r\n", Status);
  return EFI_SUCCESS;
}

static EFI_STATUS WritesProtectData(CONST CHAR16 *) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (FindProtect(&Loaded) == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The first writable section of the protection's image.
  UINT64 Base = (UINT64)(UINTN)Loaded->ImageBase;
  UINT64 Pe = Base + Read32(Base + DOS_HEADER_NEW_OFFSET);
  UINTN Count = Read32(Pe + PE_SECTION_COUNT) & 0xFFFF;
  UINT64 Table = Pe + 4 + 20 + (Read32(Pe + PE_OPTIONAL_HEADER_SIZE) & 0xFFFF);
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINT64 Header = Table + Index * SECTION_HEADER_SIZE;
    if ((Read32(Header + SECTION_CHARACTERISTICS) & SECTION_MEMORY_WRITE) != 0) {
      Rewrite(Base + Read32(Header + SECTION_VIRTUAL_ADDRESS));
      Print(u"ProtectHostile: wrote the protection's data\r\n");
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

static inline UINT64 ReadCr3(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

static EFI_STATUS WritesPageTable(CONST CHAR16 *) {
  UINT64 Code = (UINT64)(UINTN)&WritesPageTable;
  UINT64 *Table = (UINT64 *)(UINTN)(ReadCr3() & 0x000FFFFFFFFFF000ull);
  UINT64 *Entry = nullptr;
  for (UINTN Level = 4; Level >= 1; --Level) {
    Entry = &Table[(Code >> (12 + 9 * (Level - 1))) & 511];
    if (Level == 1 || (*Entry & (1ull << 7)) != 0) {
      break;
    }
    Table = (UINT64 *)(UINTN)(*Entry & 0x000FFFFFFFFFF000ull);
  }
  Rewrite((UINT64)(UINTN)Entry);
  Print(u"ProtectHostile: wrote the entry that maps its code\r\n");
  return EFI_SUCCESS;
}

typedef struct {
  CONST CHAR16 *Name;
  EFI_STATUS (*Run)(CONST CHAR16 *Argument);
} HOSTILE_CASE;

static CONST HOSTILE_CASE mCases[] = {
    {u"WritesAfterFirmware", WritesAfterFirmware},
    {u"NotifiesData", NotifiesData},
    {u"JumpsToPool", JumpsToPool},
    {u"ForgesCaller", ForgesCaller},
    {u"AllocatesCode", AllocatesCode},
    {u"AllocatesCodePool", AllocatesCodePool},
    {u"PatchesLoaded", PatchesLoaded},
    {u"WritesOwnHeaders", WritesOwnHeaders},
    {u"UnregistersFault", UnregistersFault},
    {u"UnloadsProtect", UnloadsProtect},
    {u"WritesProtectData", WritesProtectData},
    {u"WritesPageTable", WritesPageTable},
};

extern "C" INTN EFIAPI ShellAppMain(UINTN Argc, CHAR16 **Argv) {
  for (CONST HOSTILE_CASE &Case : mCases) {
    if (Argc >= 2 && Same(Argv[1], Case.Name)) {
      return (INTN)Case.Run(Argc >= 3 ? Argv[2] : nullptr);
    }
  }
  Print(u"ProtectHostile: no such case\r\n");
  return (INTN)EFI_INVALID_PARAMETER;
}
