// SPDX-License-Identifier: BSD-2-Clause-Patent
// Base types of the kit: the fixed-width integers, characters, status codes,
// GUID and time records, and the argument lists that every module and library
// uses. Nothing here depends on a host or firmware C library.
#pragma once

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef short INT16;
typedef unsigned int UINT32;
typedef int INT32;
typedef unsigned long long UINT64;
typedef long long INT64;
typedef UINT64 UINTN;
typedef INT64 INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
// UCS-2. char16_t keeps u"..." literals 16 bits wide on every host; the
// host's wchar_t is 32 bits, so L"..." would not be UCS-2 there.
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(UINTN) == sizeof(void *), "x86-64 only");
static_assert(sizeof(CHAR16) == 2);

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// The UEFI calling convention is the Microsoft x64 one. On the firmware
// target it is the default; on the host the attribute makes test code call
// kit routines exactly as another firmware module would.
#define EFIAPI __attribute__((ms_abi))

// Variadic arguments under the UEFI calling convention: one 8-byte slot each.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)

// The kit's argument marker: arguments laid out one after another, each in
// one 8-byte slot.
typedef UINT64 *BASE_LIST;

#define BIT0 0x00000001u
#define MAX_BIT 0x8000000000000000ULL
#define MAX_UINT32 0xFFFFFFFFu
#define MAX_UINTN 0xFFFFFFFFFFFFFFFFULL

// The byte offset of Field in the structure TYPE.
#define OFFSET_OF(TYPE, Field) ((UINTN) __builtin_offsetof(TYPE, Field))

#define SIGNATURE_16(A, B) ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))

// Status codes. Errors have the top bit set; warnings are small positive values.
typedef UINTN RETURN_STATUS;
typedef RETURN_STATUS EFI_STATUS;

#define ENCODE_ERROR(Code) ((RETURN_STATUS)(MAX_BIT | (Code)))
#define ENCODE_WARNING(Code) ((RETURN_STATUS)(Code))
#define RETURN_ERROR(Status) (((INTN)(RETURN_STATUS)(Status)) < 0)
#define EFI_ERROR(Status) RETURN_ERROR(Status)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER ENCODE_ERROR(2)
#define EFI_UNSUPPORTED ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define EFI_NOT_READY ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED ENCODE_ERROR(10)
#define EFI_VOLUME_FULL ENCODE_ERROR(11)
#define EFI_NO_MEDIA ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED ENCODE_ERROR(13)
#define EFI_NOT_FOUND ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED ENCODE_ERROR(15)
#define EFI_NO_RESPONSE ENCODE_ERROR(16)
#define EFI_NO_MAPPING ENCODE_ERROR(17)
#define EFI_TIMEOUT ENCODE_ERROR(18)
#define EFI_NOT_STARTED ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED ENCODE_ERROR(20)
#define EFI_ABORTED ENCODE_ERROR(21)
#define EFI_ICMP_ERROR ENCODE_ERROR(22)
#define EFI_TFTP_ERROR ENCODE_ERROR(23)
#define EFI_PROTOCOL_ERROR ENCODE_ERROR(24)
#define EFI_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION ENCODE_ERROR(26)
#define EFI_CRC_ERROR ENCODE_ERROR(27)
#define EFI_END_OF_MEDIA ENCODE_ERROR(28)
#define EFI_END_OF_FILE ENCODE_ERROR(31)
#define EFI_INVALID_LANGUAGE ENCODE_ERROR(32)
#define EFI_COMPROMISED_DATA ENCODE_ERROR(33)

#define EFI_WARN_UNKNOWN_GLYPH ENCODE_WARNING(1)
#define EFI_WARN_DELETE_FAILURE ENCODE_WARNING(2)
#define EFI_WARN_WRITE_FAILURE ENCODE_WARNING(3)
#define EFI_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define EFI_WARN_STALE_DATA ENCODE_WARNING(5)

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
typedef EFI_GUID GUID;
static_assert(sizeof(EFI_GUID) == 16);

// A GUID as the sixteen bytes it occupies in memory. KitGuidHasBytes locks a
// GUID initializer against the byte form an interface is defined by:
//   static_assert(KitGuidHasBytes(EFI_GUID SOME_GUID, EFI_GUID_BYTES{0x.., ...}));
typedef struct {
  UINT8 Bytes[16];
} EFI_GUID_BYTES;

constexpr bool KitGuidHasBytes(EFI_GUID Guid, EFI_GUID_BYTES Expected) {
  EFI_GUID_BYTES Actual = __builtin_bit_cast(EFI_GUID_BYTES, Guid);
  for (UINTN Index = 0; Index < sizeof(Actual.Bytes); Index++) {
    if (Actual.Bytes[Index] != Expected.Bytes[Index]) {
      return false;
    }
  }
  return true;
}

typedef struct {
  UINT16 Year;  // 1900 - 9999
  UINT8 Month;  // 1 - 12
  UINT8 Day;    // 1 - 31
  UINT8 Hour;   // 0 - 23
  UINT8 Minute; // 0 - 59
  UINT8 Second; // 0 - 59
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
static_assert(sizeof(EFI_TIME) == 16);

// The build settings every module is built with.
#define PcdMaximumUnicodeStringLength 1000000u
#define PcdMaximumAsciiStringLength 1000000u
#define PcdUefiLibMaxPrintBufferSize 320u
#define PcdDebugPrintErrorLevel 0x80000000u
