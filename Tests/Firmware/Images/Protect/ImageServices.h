// SPDX-License-Identifier: BSD-2-Clause-Patent
// StartImage and UnloadImage, wrapped: each image started from now on is
// recorded and mapped by its sections before it runs, and released when the
// firmware has let it go.
#pragma once
#include <Uefi.h>

// Puts the wrappers in the boot services table (and its CRC right).
VOID ImageServicesHook(VOID);
