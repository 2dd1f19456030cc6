// The words of route-file lines that carry more than an address: the condition word of a rule,
// the times and the days of a SCHED line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "tracker/core/route_rules.h"

namespace korvane {

// "?A[mask]", "?P[mask]" or "?Ftext" (letter in either case). The mask defaults to `def`;
// `main_address` completes partial masks. False for any other word.
bool ParseConditionWord(std::string_view word, const NetAddress& def,
                        const NetAddress& main_address, RoutingRule* rule);

// "[*]h" or "[*]h:m": minutes of the local day. Hours 0..23 (0..24 for an end, and then only
// 24:00), minutes 0..59; with "*" the time is UTC and is turned into local time with utc_offset
// (seconds to add to local time for UTC). *written is the value as written (before turning).
bool ParseTimeWord(std::string_view word, bool is_end, int32_t utc_offset, uint16_t* minutes,
                   int* written = nullptr);

// Items joined by "|": ALL, SUN .. SAT, WKD, WKE (upper case). Bit 0 Sunday .. bit 6 Saturday.
bool ParseDaysWord(std::string_view word, uint8_t* days);

// The window of a SCHED line from its time words; an end written as 24:00 that falls on the
// start is the whole day. False when a word is out of range.
bool ParseEventWindow(std::string_view start_word, std::string_view end_word, int32_t utc_offset,
                      EventDefinition* event);

}  // namespace korvane
