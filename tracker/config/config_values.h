// The value forms of the configuration file: booleans, numbers, directories, file names,
// domains, types, selectors, log levels, zone mail hours and the flavour extension table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tracker/core/settings.h"

namespace korvane {

// Each returns false when the text does not fit its form; *out is then unspecified. Where a
// form can be wrong in more than one way, *why (when given) then says how.
bool ParseBooleanValue(std::string_view text, bool* out);      // YES ON 1 TRUE / NO OFF 0 FALSE
bool ParseIntegerValue(std::string_view text, int32_t* out);   // ParseInt
bool ParseWordValue(std::string_view text, uint16_t* out);     // trimmed, ParseInt, low 16 bits
// Paths (directories and file names) get one "/" where the text has several.
std::string DirectoryValue(std::string_view text);             // trimmed, unquoted, ends in "/"
bool ParseFileNameValue(std::string_view text, std::string* out);  // trimmed, unquoted, non-empty
// A file name that does not name an existing directory.
bool ParseFilePathValue(std::string_view text, std::string* out, std::string* why = nullptr);
bool ParseDomainValue(std::string_view text, std::string* out);  // no " .,@"; cut to 8
bool ParseBaseTypeValue(std::string_view text, uint8_t* out);    // FIDO 0, JAM 1
bool ParsePacketTypeValue(std::string_view text, uint8_t* out);  // "2.0" 0, "2+" 1, "2.2" 2
bool ParseStatSelectorValue(std::string_view text, uint8_t* out);  // ORIG 0, DEST 1, PACK 2

// A digit 0..6 (the first n + 1 of "!*+:# >") or a quoted list of level characters.
bool ParseLogLevelValue(std::string_view text, std::string* out);

// The time of a ZMH line: [*]hh[:00|:30], local unless "*"; the UTC half-hour slot. Local times
// are turned into UTC with utc_offset (seconds to add to local time for UTC).
bool ParseZmhTime(std::string_view text, int32_t utc_offset, uint8_t* slot,
                  std::string* why = nullptr);

// The packet extensions in the flavour table's written order (Hold, Normal, Direct, Crash,
// Immediate), then the flow-file extensions; at most 3 characters each; the packet extension of
// a flavour that is not repacked (Direct) unlike the others, none equal to a flow-file extension.
bool ParseFlavorExtensions(std::string_view text, ExtensionTable* out,
                           std::string* why = nullptr);

// A half-hour slot of local time as the UTC slot, utc_offset being seconds to add for UTC.
uint8_t LocalSlotToUtc(int slot, int32_t utc_offset);

// value modulo period, never negative (period > 0).
int FloorMod(int value, int period);

}  // namespace korvane
