// The 20-byte date field of a stored FIDO message: the four forms other programs write, read
// into "MM-DD-YY" and "HH:MM", and the form this base writes.
#pragma once

#include <cstdint>
#include <string>

#include "common/dates.h"

namespace korvane {

struct FidoDate {
  std::string date;               // "MM-DD-YY"
  std::string time;               // "HH:MM"
  std::string time_with_seconds;  // "HH:MM:SS"
};

// The field up to its first NUL. Forms: "01 Jan 86  02:34:56", "01 Jan 86 02:34:56",
// "Mon  1 Jan 86 02:34" and "01-01-1986 02:34:56". False for an empty field or any other form.
bool ParseFidoDateField(const std::string& field, FidoDate* out);

// The eleven bytes written for a date "MM-DD-YY": "DD Mmm YY  " ("???" for a bad month).
std::string FidoDateBytes(const std::string& date);
// The nine bytes written for a time "HH:MM": "HH:MM:00" and a NUL.
std::string FidoTimeBytes(const std::string& time);
// The date written field: the kept date and time (years up to 79 are 20yy), seconds 0.
DosDateTime FidoDateWritten(const std::string& date, const std::string& time);

}  // namespace korvane
