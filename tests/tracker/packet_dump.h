// Reads a type-2 packet back for the tests: the header words and every packed message with its
// fields and text, and whether the packet ends exactly in its end mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes_at.h"

namespace korvane::test {

struct DumpedMessage {
  uint16_t type = 0, orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attr = 0, cost = 0;
  std::string date, to, from, subject, text;  // text without its NUL
  size_t offset = 0;                          // where the message begins
};

struct DumpedPacket {
  std::string header;  // the 58 bytes
  std::vector<DumpedMessage> messages;
  bool ends_in_mark = false;  // the end mark is the last thing in the file
};

inline DumpedPacket DumpPacket(const std::string& bytes) {
  DumpedPacket p;
  if (bytes.size() < 58) return p;
  p.header = bytes.substr(0, 58);
  size_t pos = 58;
  auto zstring = [&](std::string* out) {
    size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) return false;
    *out = bytes.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  while (pos + 2 <= bytes.size()) {
    uint16_t type = WordAt(bytes, pos);
    if (type == 0) {
      p.ends_in_mark = pos + 2 == bytes.size();
      return p;
    }
    if (pos + 14 > bytes.size()) return p;
    DumpedMessage m;
    m.offset = pos;
    m.type = type;
    m.orig_node = WordAt(bytes, pos + 2);
    m.dest_node = WordAt(bytes, pos + 4);
    m.orig_net = WordAt(bytes, pos + 6);
    m.dest_net = WordAt(bytes, pos + 8);
    m.attr = WordAt(bytes, pos + 10);
    m.cost = WordAt(bytes, pos + 12);
    pos += 14;
    if (!zstring(&m.date) || !zstring(&m.to) || !zstring(&m.from) || !zstring(&m.subject) ||
        !zstring(&m.text)) {
      return p;
    }
    p.messages.push_back(m);
  }
  return p;
}

}  // namespace korvane::test
