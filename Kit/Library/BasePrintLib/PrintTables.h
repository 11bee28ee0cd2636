// Constant tables shared by the print engine: decimal digit pairs, hex
// digits and the texts that %r shows for the kit's status codes. They hold no
// pointers, so an image that links them needs no base relocation for them.
#pragma once
#include <Base.h>

namespace PrintTables {

// "00" "01" ... "99": two decimal digits per lookup.
struct DigitPairTable {
  CHAR8 Data[200];
};
extern const DigitPairTable DecimalPairs;
// 10^0 ... 10^19: every power of ten a UINT64 holds.
extern const UINT64 PowersOfTen[20];
// "0123456789ABCDEF"
extern const CHAR8 HexDigits[16];

// The text for Status and its length, or nullptr when the kit has none for
// it. EFIAPI like the engine that calls it.
const CHAR8 *EFIAPI StatusText(RETURN_STATUS Status, UINTN &Length);

} // namespace PrintTables
