// The TZif files of the system's zone database: the rule string for the present that a file of
// version 2 or later carries after its transition tables.
#pragma once

#include <string>

namespace korvane {

// The rule string of a TZif file ("MSK-3", "<+0545>-5:45", "CET-1CEST,M3.5.0,M10.5.0/3");
// false when the bytes are no TZif file of version 2 or later, or carry no rule.
bool TzifFooterRule(const std::string& bytes, std::string* rule);

}  // namespace korvane
