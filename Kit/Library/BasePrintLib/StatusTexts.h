// SPDX-License-Identifier: BSD-2-Clause-Patent
// The texts that %r shows for the kit's status codes, kept in one block with
// 16-bit offsets: an image that links them needs no base relocation for them.
#pragma once
#include <Base.h>

namespace PrintEngine {

// The text for Status and its length, or nullptr when the kit has none for
// it.
const CHAR8 *StatusText(RETURN_STATUS Status, UINTN &Length);

} // namespace PrintEngine
