// SPDX-License-Identifier: BSD-2-Clause-Patent
// The loaded image protocol: what the firmware puts on every image's handle
// when it loads it. An image finds here the device it was loaded from, its
// own file path and its load options.
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID               \
  {                                                  \
    0x5B1B31A1, 0x9562, 0x11D2, {                    \
      0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B \
    }                                                \
  }
// The sixteen bytes the GUID occupies in memory.
static_assert(KitGuidHasBytes(EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID,
                              EFI_GUID_BYTES{0xA1, 0x31, 0x1B, 0x5B, 0x62, 0x95, 0xD2, 0x11, 0x8E, 0x3F, 0x00, 0xA0,
                                             0xC9, 0x69, 0x72, 0x3B}));

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  // Where the image came from: the device's handle and the file's path on it.
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  // Where the image lies in memory.
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 0x08);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 0x10);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x20);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 0x50);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 0x54);
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58);

extern "C" EFI_GUID gEfiLoadedImageProtocolGuid;
