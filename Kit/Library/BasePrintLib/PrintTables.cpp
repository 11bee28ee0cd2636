/*
 * Builds the digit and status-text tables at compile time and looks up the text for a status code.
 * The digit tables are indexed directly by value, so a caller must keep its index in range.
 * StatusText is the one function that runs at run time: it picks a table by the top bit of the
 * code and checks the index against that table's size. The texts are constants, so the caller must
 * not free or change them.
 */
#include "PrintTables.h"

namespace PrintTables {

// Value V takes the two places from 2 * V, with a leading zero below ten: 7 puts '0' and '7' at 14
// and 15, 42 puts '4' and '2' at 84 and 85.
static constexpr DigitPairTable MakeDecimalPairs() {
  DigitPairTable Table{};
  for (int Value = 0; Value < 100; Value++) {
    Table.Data[2 * Value] = (CHAR8)('0' + Value / 10);
    Table.Data[2 * Value + 1] = (CHAR8)('0' + Value % 10);
  }
  return Table;
}

// Computed at compile time: no run-time initialiser.
constinit const DigitPairTable DecimalPairs = MakeDecimalPairs();

// The index is the exponent. The table stops at 10^19 because 10^20 exceeds 64 bits.
constinit const UINT64 PowersOfTen[20] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};

// Sixteen characters without a terminator: index it by a value of 0 to 15, never pass it as a
// string.
constinit const CHAR8 HexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Indexed by the warning code (1..5); 0 is success.
static constinit const CHAR8 *const WarningTexts[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Indexed by the error code without its top bit (1..33).
static constinit const CHAR8 *const ErrorTexts[] = {
    nullptr,
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};
// StatusText takes its bounds from the array sizes, so a text added or dropped by mistake stops
// the build; swapped texts would not.
static_assert(sizeof(WarningTexts) / sizeof(WarningTexts[0]) == 6);
static_assert(sizeof(ErrorTexts) / sizeof(ErrorTexts[0]) == 34);

const CHAR8 *EFIAPI StatusText(RETURN_STATUS Status) {
  if (Status < sizeof(WarningTexts) / sizeof(WarningTexts[0])) {
    return WarningTexts[Status];
  }
  // Codes of 6 and above without the top bit have no text and fall through to nullptr.
  if ((Status & MAX_BIT) != 0) {
    RETURN_STATUS Code = Status & ~MAX_BIT;
    // MAX_BIT | 14 gives "Not Found"; MAX_BIT alone reaches entry 0, which is nullptr, the same
    // answer as for an unknown code.
    if (Code < sizeof(ErrorTexts) / sizeof(ErrorTexts[0])) {
      return ErrorTexts[Code];
    }
  }
  return nullptr;
}

} // namespace PrintTables
