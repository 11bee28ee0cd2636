// SPDX-License-Identifier: BSD-2-Clause-Patent
// The wrapped services: LoadImage, StartImage and UnloadImage, so that each
// image loaded from now on is recorded and mapped by its sections before
// any code can start or patch it, mapped again with all of memory before it
// runs, and released when the firmware has let it go; and the CPU
// protocol's RegisterInterruptHandler, so that the driver's two vectors stay
// its own.
#pragma once
#include <Protocol/Cpu.h>
#include <Uefi.h>

// Puts the wrappers in the boot services table (and its CRC right) and in
// the CPU protocol. Self is the driver's own image handle: an unload of it
// is a violation.
VOID ImageServicesHook(EFI_HANDLE Self, EFI_CPU_ARCH_PROTOCOL *Cpu);
