// FidoNet 4D addresses and address masks: parsing (with "*" and "#" in masks), finding an
// address in kludge text, the printed forms and the validity checks.
#include "common/address.h"

#include "common/strings.h"

namespace korvane {

namespace {

// A real address field: a number 0..65533. A failed conversion leaves 0 in the field, so an
// out-of-range number is never kept cut to 16 bits.
bool ConvertField(std::string_view part, std::uint16_t* field) {
  std::int32_t value = 0;
  // The parse lands in 32 bits so the range is tested before narrowing: 65534 and 65535 are
  // refused here, so a typed number can never turn into AddrHash or AddrAny.
  if (!ParseInt(part, &value) || value < 0 || value > kMaxAddressField) {
    *field = 0;
    return false;
  }
  *field = static_cast<std::uint16_t>(value);
  return true;
}

bool IsFieldNumber(std::string_view part) {
  std::uint16_t ignored = 0;
  return ConvertField(part, &ignored);
}

// Upper case, blanks trimmed, the domain ("@" to the end) cut off.
std::string CleanAddressText(std::string_view text) {
  std::string s = TrimBlanks(UpperCaseStr(text));
  const std::size_t at = s.find('@');
  if (at != std::string::npos) s.erase(at);
  // The second trim takes off blanks that stood before the "@", as in "2:5020/1 @fidonet".
  return TrimBlanks(s);
}

std::string FormatMaskField(std::uint16_t value) {
  if (value == AddrAny) return "*";
  if (value == AddrHash) return "#";
  return std::to_string(value);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseAddress(std::string_view text, const NetAddress& def, NetAddress* out) {
  // Each separator found cuts its field off the front of rest, so a field without its separator
  // keeps the value from def: with def 2:5020/1, "7" gives 2:5020/7 and "463/7" gives 2:463/7. A
  // bad field only clears ok and parsing goes on, so "2:99999/7" returns false with 2:0/7 in *out.
  std::string rest = CleanAddressText(text);
  bool ok = true;
  NetAddress a = def;
  std::size_t pos = rest.find(':');
  if (pos != std::string::npos) {
    ok &= ConvertField(TrimBlanks(rest.substr(0, pos)), &a.zone);
    rest.erase(0, pos + 1);
  }
  pos = rest.find('/');
  if (pos != std::string::npos) {
    ok &= ConvertField(TrimBlanks(rest.substr(0, pos)), &a.net);
    rest.erase(0, pos + 1);
  }
  // Unlike the other fields the point is never inherited, so a def with a point does not turn a
  // plain node into that point.
  a.point = 0;
  pos = rest.find('.');
  if (pos != std::string::npos) {
    ok &= ConvertField(TrimBlanks(rest.substr(pos + 1)), &a.point);
    rest.erase(pos);
  }
  rest = TrimBlanks(rest);
  // ".3" leaves nothing here and keeps the node of def.
  if (!rest.empty()) ok &= ConvertField(rest, &a.node);
  *out = a;
  return ok;
}

bool ParseAddressMask(std::string_view text, const NetAddress& def, bool hash_in_node_and_point,
                      NetAddress* out) {
  std::string rest = CleanAddressText(text);
  if (rest == "*") {
    *out = NetAddress{AddrAny, AddrAny, AddrAny, AddrAny};
    return true;
  }
  // A lone "#" is node AddrHash in any zone and net; it returns before the node check below, which
  // can refuse that combination.
  if (rest == "#") {
    *out = NetAddress{AddrAny, AddrAny, AddrHash, 0};
    return true;
  }
  bool ok = true;
  NetAddress m = def;

  std::size_t pos = rest.find(':');
  if (pos != std::string::npos) {
    const std::string part = TrimBlanks(rest.substr(0, pos));
    if (part == "*") {
      m.zone = AddrAny;
    } else {
      ok &= ConvertField(part, &m.zone);
    }
    rest.erase(0, pos + 1);
  }

  pos = rest.find('/');
  if (pos != std::string::npos) {
    const std::string part = TrimBlanks(rest.substr(0, pos));
    if (part == "*") {
      m.net = AddrAny;
    } else if (part == "#" && !hash_in_node_and_point) {
      m.net = AddrHash;
    } else {
      ok &= ConvertField(part, &m.net);
    }
    rest.erase(0, pos + 1);
  } else {
    const std::string whole = TrimBlanks(rest);
    if (whole == "*") {
      m.net = m.node = m.point = AddrAny;
      *out = m;
      return ok;
    }
    if (whole == "#") {
      m.net = AddrHash;
      m.node = 0;
      m.point = 0;
      *out = m;
      return ok;
    }
  }

  m.point = 0;
  pos = rest.find('.');
  if (pos != std::string::npos) {
    const std::string part = TrimBlanks(rest.substr(pos + 1));
    if (part == "*") {
      m.point = AddrAny;
    } else if (part == "#" && hash_in_node_and_point) {
      m.point = AddrHash;
      // The test reads m, so a wildcard zone or net that came from def is refused too.
      if (m.zone == AddrAny || m.net == AddrAny) ok = false;
    } else {
      ok &= ConvertField(part, &m.point);
    }
    rest.erase(pos);
  }

  const std::string part = TrimBlanks(rest);
  if (part == "*") {
    m.node = AddrAny;
    if (m.point == AddrHash) ok = false;
  } else if (part == "#") {
    m.node = AddrHash;
    if (hash_in_node_and_point) {
      // Node "#" needs a definite zone and net here, and its point ends as 0 even when the mask is
      // refused.
      if (m.zone == AddrAny || m.net == AddrAny || m.point == AddrAny || m.point == AddrHash) {
        ok = false;
      }
      m.point = 0;
    }
  } else if (!part.empty()) {
    ok &= ConvertField(part, &m.node);
  }
  *out = m;
  return ok;
}

bool ParseAddressInText(std::string_view text, NetAddress* out) {
  *out = ZeroAddress;
  // A "#" anywhere takes precedence over ">", and the address must begin right after the first
  // one; with neither, it must begin the text.
  bool marker = true;
  std::size_t start = text.find('#');
  if (start == std::string_view::npos) start = text.find('>');
  if (start == std::string_view::npos) {
    marker = false;
    start = 0;
  } else {
    ++start;
  }
  const std::string_view s = text.substr(start);
  // state counts the separators passed: 1 after ":", 2 after "/", 3 after ".", 4 after "@", where
  // the rest is skipped as the domain. "2:5020/1@fidonet" goes 0, 1, 2, 4.
  int state = 0;
  std::size_t last_separator = std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || state == 4) continue;
    // A separator may not come first, last or right after another, so every number has at least
    // one digit; "2:/1" stops at the slash.
    if (i == 0 || i + 1 == s.size() ||
        (last_separator != std::string_view::npos && last_separator + 1 == i)) {
      return false;
    }
    last_separator = i;
    if (state == 0 && c == ':') {
      state = 1;
    } else if (state == 1 && c == '/') {
      state = 2;
    } else if (state == 2 && c == '.') {
      // After a marker no domain is accepted, so "#2:5020/1@fidonet" is refused.
      state = 3;
    } else if ((state == 2 || state == 3) && c == '@' && !marker) {
      state = 4;
    } else {
      return false;
    }
  }
  // Zone, net and node are all required: "2:5020" ends in state 1.
  if (state < 2) return false;
  // The scan checks only the shape; the 65533 limit is applied here, so a false result may leave a
  // partly filled *out.
  return ParseAddress(s, ZeroAddress, out);
}

std::string FormatAddress(const NetAddress& a) {
  std::string out = FormatAddress3D(a.zone, a.net, a.node);
  if (a.point != 0) out += "." + std::to_string(a.point);
  return out;
}

std::string FormatAddress3D(std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
}

std::string FormatAddressMask(const NetAddress& mask) {
  // Tested first, as the general form would print this mask as "#:#/#.#".
  if (mask == NullAddress) return "NUL";
  if (mask == ZeroAddress) return "UNKNOWN";
  std::string out = FormatMaskField(mask.zone) + ":" + FormatMaskField(mask.net) + "/" +
                    FormatMaskField(mask.node);
  if (mask.point != 0) out += "." + FormatMaskField(mask.point);
  return out;
}

bool SameAddress(const NetAddress& a, const NetAddress& b) { return a == b; }

bool IsValidAddress3D(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || colon < 1) return false;
  // With one digit each for zone and net the slash is at index 3 at the earliest. It must also
  // follow the colon, or the length slash - colon - 1 below would wrap around.
  if (slash == std::string_view::npos || slash < 3 || slash < colon) return false;
  if (slash + 1 == text.size()) return false;
  return IsFieldNumber(text.substr(0, colon)) &&
         IsFieldNumber(text.substr(colon + 1, slash - colon - 1)) &&
         IsFieldNumber(text.substr(slash + 1));
}

bool IsValidAddress4D(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return IsValidAddress3D(text);
  // The text is split at the first dot, so "2:5020/1.3" is checked as "2:5020/1" and "3".
  return IsValidAddress3D(text.substr(0, dot)) && IsFieldNumber(text.substr(dot + 1));
}

}  // namespace korvane
