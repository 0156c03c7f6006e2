// Proleptic Gregorian calendar arithmetic on day counts, valid for any year
// a 64-bit day count can hold.
#ifndef WENDRAL_PLATFORM_CIVIL_H_
#define WENDRAL_PLATFORM_CIVIL_H_

#include <cstdint>

namespace wendral::platform::civil {

// Civil date as CivilFromDays returns it.
struct YearMonthDay {
  int64_t year;
  int32_t month;  // 1..12
  int32_t day;    // 1..31
};

// Rounds toward negative infinity, unlike C++ division: for -1 and 400, -1 / 400 is 0, the
// remainder is nonzero and the signs differ, so 0 - 1 = -1.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Takes the sign of b: FloorMod(-1, 86400) is 86399.
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days from 1970-01-01 to the given date (month 1..12, day 1..31).
constexpr int64_t DaysFromCivil(int64_t y, int32_t m, int32_t d) {
  // Years are counted from March, so February and its leap day end the year: January 2000 counts
  // in year 1999.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                   // [0, 399]
  // March gives 0, January (m 1) gives 1532 / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
  // For 1970-01-01 the era sum is 584388 + 135080 = 719468, so this date gives 0.
  return era * 146097 + doe - 719468;
}

constexpr YearMonthDay CivilFromDays(int64_t z) {
  // Moves back to the March-based origin; each 400-year era holds 146097 days.
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int32_t d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const int32_t m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 close the March-based year, so they belong to the next civil year.
  return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace wendral::platform::civil

#endif  // WENDRAL_PLATFORM_CIVIL_H_
