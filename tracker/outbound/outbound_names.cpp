// The names of a node's files in the outbound: roots per domain, zone and point directories,
// hexadecimal base names and the flavour extensions, all created in lower case.
#include "common/files.h"
#include "common/strings.h"
#include "tracker/outbound/outbound.h"

namespace korvane {

namespace {

std::string WithoutSlash(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

// Directory and base name of a node; false when its zone does not fit a zone directory.
bool NodePlace(const NetAddress& main, const NetAddress& node, const std::string& root,
               OutboundName* name) {
  // The slash comes off first because a zone suffix extends the root's own name: for zone 2,
  // "/out/" becomes "/out.002/".
  std::string dir = WithoutSlash(root);
  if (node.zone != main.zone) {
    if (!ZoneFitsOutbound(main, node.zone)) return false;
    // Dropping the first of four hex digits loses nothing, since the check above holds other zones
    // to 0xFFF.
    dir += "." + LowerCaseStr(HexWord(node.zone).substr(1));
  }
  dir += "/";
  // Net 5020, node 1042, point 7 gives directory "139c0412.pnt/" and base name "00000007"; without
  // the point, the base name is "139c0412".
  if (node.point != 0) {
    dir += LowerCaseStr(HexWord(node.net) + HexWord(node.node)) + ".pnt/";
    name->base_name = "0000" + LowerCaseStr(HexWord(node.point));
  } else {
    name->base_name = LowerCaseStr(HexWord(node.net) + HexWord(node.node));
  }
  name->directory = dir;
  return true;
}

}  // namespace

// The main zone passes at any value, as it gets no suffix. Another zone of 4096 (0x1000) would be
// cut to "000".
bool ZoneFitsOutbound(const NetAddress& main, uint16_t zone) {
  return zone == main.zone || zone <= 0xFFF;
}

std::string OutboundRoot(const Settings& settings, uint16_t zone) {
  const std::string domain_root = DomainOutboundRoot(settings, zone);
  return domain_root.empty() ? settings.OUTBOUND : domain_root;
}

std::string PacketExtension(const Settings& settings, Flavour flavour) {
  // The enum value is the index, so the table must keep the order of Flavour.
  return LowerCaseStr(settings.FLAVOREXTENSIONS.packet[static_cast<int>(flavour)]);
}

std::string FlowExtension(const Settings& settings, Flavour flavour) {
  return LowerCaseStr(settings.FLAVOREXTENSIONS.flow[static_cast<int>(flavour)]);
}

int PacketFileName(const Settings& settings, const NetAddress& main, const NetAddress& node,
                   Flavour flavour, const std::string& root, OutboundName* name,
                   OutboundState* out) {
  if (!NodePlace(main, node, root, name)) return kZoneOutOfRange;
  name->extension = PacketExtension(settings, flavour);
  // Without `out`, the directory is ensured on every call.
  if (out != nullptr && out->ready_dirs.count(name->directory) != 0) return kOutboundOk;
  if (!ForceDirectories(name->directory)) return kPacketDirFailed;
  // Remembered only after success, so a failed directory is tried again next time.
  if (out != nullptr) out->ready_dirs.insert(name->directory);
  return kOutboundOk;
}

// True if the directory was remembered; the next PacketFileName for it then calls ForceDirectories
// again.
bool ForgetNodeDirectory(OutboundState& out, const std::string& stem) {
  return out.ready_dirs.erase(SplitPath(stem).directory) != 0;
}

int FlowFileName(const Settings& settings, const NetAddress& main, const NetAddress& node,
                 Flavour flavour, bool create, const std::string& root, OutboundName* name) {
  if (!NodePlace(main, node, root, name)) return kZoneOutOfRange;
  name->extension = FlowExtension(settings, flavour);
  // Without `create` this only builds the name. ready_dirs is not consulted here.
  if (create && !ForceDirectories(name->directory)) return kFlowDirFailed;
  return kOutboundOk;
}

}  // namespace korvane
