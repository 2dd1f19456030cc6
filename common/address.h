// FidoNet 4D addresses and address masks: parsing (with "*" and "#" in masks), finding an
// address in kludge text, the printed forms, validity checks and comparison.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// zone:net/node.point; also used as a mask in which AddrAny matches any value and AddrHash
// stands for a value taken from the nodelist's structure.
struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;

  friend bool operator==(const NetAddress&, const NetAddress&) = default;
  // Orders by zone, net, node, point.
  friend auto operator<=>(const NetAddress&, const NetAddress&) = default;
};

inline constexpr std::uint16_t AddrAny = 65535;   // "*"
inline constexpr std::uint16_t AddrHash = 65534;  // "#"
// The largest number a real address field may hold.
inline constexpr std::uint16_t kMaxAddressField = 65533;
inline constexpr NetAddress NullAddress{AddrHash, AddrHash, AddrHash, AddrHash};  // "NUL"
inline constexpr NetAddress ZeroAddress{0, 0, 0, 0};                               // "UNKNOWN"

// Parses "zone:net/node.point@domain" with missing parts taken from `def` (the point defaults
// to 0, the domain is dropped). Every field must be a number 0..65533. The out-record is filled
// even when the result is false.
bool ParseAddress(std::string_view text, const NetAddress& def, NetAddress* out);
// Like ParseAddress, but "*" (AddrAny) and "#" (AddrHash) are accepted where masks allow them;
// with hash_in_node_and_point "#" is allowed in node and point only, not in net.
bool ParseAddressMask(std::string_view text, const NetAddress& def, bool hash_in_node_and_point,
                      NetAddress* out);
// Finds an address in free text such as a kludge value ("... #2:5020/1.3", "2:5020/1@fidonet").
// *out starts as the zero address.
bool ParseAddressInText(std::string_view text, NetAddress* out);

std::string FormatAddress(const NetAddress& a);  // "2:5020/1" or "2:5020/1.3"
std::string FormatAddress3D(std::uint16_t zone, std::uint16_t net, std::uint16_t node);
// "NUL", "UNKNOWN", or FormatAddress with 65535 as "*" and 65534 as "#" (point 0 omitted).
std::string FormatAddressMask(const NetAddress& mask);

bool SameAddress(const NetAddress& a, const NetAddress& b);  // all four fields equal
// "zone:net/node" with each part a number 0..65533.
bool IsValidAddress3D(std::string_view text);
// IsValidAddress3D, optionally followed by "." and a point number 0..65533.
bool IsValidAddress4D(std::string_view text);

}  // namespace korvane
