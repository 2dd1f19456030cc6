// The 20-byte date field of a stored FIDO message: the four forms other programs write, read
// into "MM-DD-YY" and "HH:MM", and the form this base writes.
#include "msgbase/fido_date.h"

#include "common/strings.h"

namespace korvane {

namespace {

// s[from..to], 1-based and inclusive, of a text padded to 20.
std::string Columns(const std::string& s, int from, int to) {
  return s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

std::string MonthNumber(const std::string& name) {
  for (int m = 1; m <= 12; ++m) {
    if (SameTextNoCase(name, MonthAbbrev(m))) return (m < 10 ? "0" : "") + std::to_string(m);
  }
  return "00";
}

std::string BlanksToZeros(std::string s) {
  for (char& c : s) {
    if (c == ' ') c = '0';
  }
  return s;
}

// Two characters of a text at 0-based i, blank where the text is shorter.
std::string Two(const std::string& s, size_t i) {
  std::string r;
  for (size_t k = i; k < i + 2; ++k) r.push_back(k < s.size() ? s[k] : ' ');
  return r;
}

int Number(const std::string& s) { return StrToIntOrZero(s); }

}  // namespace

bool ParseFidoDateField(const std::string& field, FidoDate* out) {
  std::string s = field.substr(0, field.find('\0'));
  if (s.size() > 20) s.resize(20);
  const bool empty = TrimBlanks(s).empty();
  s.resize(20, ' ');
  std::string month, day, year;
  if (s[2] == ' ' && s[10] == ' ') {
    out->time = Columns(s, 12, 16);
    out->time_with_seconds = Columns(s, 12, 19);
    month = MonthNumber(Columns(s, 4, 6));
    day = Columns(s, 1, 2);
    year = Columns(s, 8, 9);
    out->date = month + "-" + day + "-" + year;
  } else if (s[2] == ' ') {
    out->time = Columns(s, 11, 15);
    out->time_with_seconds = Columns(s, 11, 18);
    month = MonthNumber(Columns(s, 4, 6));
    day = Columns(s, 1, 2);
    year = Columns(s, 8, 9);
    out->date = month + "-" + day + "-" + year;
  } else if (s[3] == ' ') {
    out->time = Columns(s, 15, 19);
    out->time_with_seconds = out->time + ":00";
    month = MonthNumber(Columns(s, 8, 10));
    day = Columns(s, 5, 6);
    year = Columns(s, 12, 13);
    out->date = month + "-" + day + "-" + year;
  } else if (s[2] == '-') {
    out->time = Columns(s, 12, 16);
    out->time_with_seconds = Columns(s, 12, 19);
    out->date = Columns(s, 4, 6) + Columns(s, 1, 3) + Columns(s, 9, 10);
  } else {
    return false;
  }
  out->date = BlanksToZeros(out->date);
  out->time = BlanksToZeros(out->time);
  out->time_with_seconds = BlanksToZeros(out->time_with_seconds);
  // An empty field matches the first form's blanks; it carries no date at all.
  return !empty && out->date.size() == 8 && out->time.size() == 5;
}

std::string FidoDateBytes(const std::string& date) {
  const std::string month_name = MonthAbbrev(Number(Two(date, 0)));
  return Two(date, 3) + " " + month_name + " " + Two(date, 6) + "  ";
}

std::string FidoTimeBytes(const std::string& time) {
  std::string t = time.substr(0, 5);
  t.resize(5, ' ');
  return t + ":00" + std::string(1, '\0');
}

DosDateTime FidoDateWritten(const std::string& date, const std::string& time) {
  DateTimeParts p;
  const int yy = Number(Two(date, 6));
  p.year = yy <= 79 ? 2000 + yy : 1900 + yy;
  p.month = Number(Two(date, 0));
  p.day = Number(Two(date, 3));
  p.hour = Number(Two(time, 0));
  p.minute = Number(Two(time, 3));
  p.second = 0;
  return PackDosDateTime(p);
}

}  // namespace korvane
