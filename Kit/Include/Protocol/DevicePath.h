// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device paths: how the firmware names where a device or a file is, as a
// packed run of variable-length nodes closed by an end node. The kit needs the
// generic node header, the media file path node (a file on the device the
// path leads to) and the end node, to hand LoadImage the path of a file.
#pragma once
#include <Base.h>

#define EFI_DEVICE_PATH_PROTOCOL_GUID                \
  {                                                  \
    0x09576E91, 0x6D3F, 0x11D2, {                    \
      0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B \
    }                                                \
  }
// The sixteen bytes the GUID occupies in memory.
static_assert(KitGuidHasBytes(EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID,
                              EFI_GUID_BYTES{0x91, 0x6E, 0x57, 0x09, 0x3F, 0x6D, 0xD2, 0x11, 0x8E, 0x39, 0x00, 0xA0,
                                             0xC9, 0x69, 0x72, 0x3B}));

// Every node starts with this header. Length (little-endian, header
// included) is two bytes so that nodes need no alignment.
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);
static_assert(__builtin_offsetof(EFI_DEVICE_PATH_PROTOCOL, SubType) == 1);
static_assert(__builtin_offsetof(EFI_DEVICE_PATH_PROTOCOL, Length) == 2);

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF

// A media file path node: the header, then the file's path on the device
// as a null-terminated UCS-2 string (unaligned), e.g. "\Quellan.efi".
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // CHAR16 PathName[]; follows, Header.Length - 4 bytes with its terminator.
} FILEPATH_DEVICE_PATH;
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);

extern "C" EFI_GUID gEfiDevicePathProtocolGuid;
