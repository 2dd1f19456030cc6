// What the nodelist says about a node for routing: online half hours and work window, flags,
// status (down, hold, private), whether mail may go there, and the loop check of the Via path.
#include "tracker/routing/routing_nodelist.h"

#include "common/strings.h"
#include "tracker/routing/routing_own.h"

namespace korvane {

namespace {

// Turns a node's nodelist line into answers for routing: when the node is online, which flags it
// carries, what its status is and whether mail may go there. The line is split into fields with
// the status keyword first; flags start at the eighth field, and one beginning with "U" makes the
// rest of the line user flags. NodeFlagList and FlagsMatch both write flags through ListForm, so a
// condition can be tested by plain string comparison. LoopDetected needs no nodelist: it reads the
// Via path against the system's own addresses.
std::vector<std::string> EntryFields(const std::string& entry) {
  const FieldIndex index = SplitFields(entry);
  std::vector<std::string> fields;
  fields.reserve(index.size());
  // GetField counts from 1 and the vector from 0, so the status keyword lands at index 0 and the
  // first flag at index 7.
  for (size_t i = 1; i <= index.size(); ++i) fields.push_back(GetField(entry, i, index));
  return fields;
}

// An entry without a comma is taken whole; one that starts with a comma gives an empty keyword.
std::string StatusKeyword(const std::string& entry) {
  const size_t comma = entry.find(',');
  return UpperCaseStr(TrimBlanks(entry.substr(0, comma)));
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "T" and two letters: a user flag that gives the hours of a node.
bool IsTxyFlag(const std::string& flag) {
  return flag.size() == 3 && (flag[0] == 'T' || flag[0] == 't') && IsLetter(flag[1]) &&
         IsLetter(flag[2]);
}

// A..X: the full hour, a..x: the half hour after it; -1 for anything else.
int TxySlot(char c) {
  // 'C' gives slot 4 (02:00) and 'c' gives slot 5 (02:30), so the case of the letter must survive
  // until here.
  if (c >= 'A' && c <= 'X') return (c - 'A') * 2;
  if (c >= 'a' && c <= 'x') return (c - 'a') * 2 + 1;
  return -1;
}

// Slots wrap past midnight: start 47 with count 2 sets bits 47 and 0.
void SetSlots(uint64_t* slots, int start, int count) {
  for (int i = 0; i < count; ++i) *slots |= uint64_t{1} << ((start + i) % 48);
}

// A flag in the form the flag lists use: upper case, or "U" + flag for user flags, in which
// a Txy flag keeps the case of its letters.
std::string ListForm(const std::string& flag, bool user) {
  if (!user) return UpperCaseStr(flag);
  if (IsTxyFlag(flag)) return "UT" + flag.substr(1);
  return "U" + UpperCaseStr(flag);
}

bool StartsWithU(const std::string& s) { return !s.empty() && (s[0] == 'U' || s[0] == 'u'); }

}  // namespace

OnlineSlots NodeOnlineSlots(const Settings& settings, const NetAddress& a,
                            const std::string& entry) {
  OnlineSlots result;
  const std::string status = StatusKeyword(entry);
  // Nodes with these statuses keep an empty slot set and an undetermined window, whatever flags
  // follow.
  if (status == "DOWN" || status == "HOLD" || status == "PVT") return result;
  const std::vector<std::string> fields = EntryFields(entry);
  bool user = false;
  bool zmh_seen = false;
  for (size_t i = 7; i < fields.size(); ++i) {
    std::string flag = fields[i];
    if (!user && StartsWithU(flag)) {
      user = true;
      flag = flag.substr(1);
    }
    if (!user) {
      // CM counts only before the user flags begin. It ends the walk, and the equal window ends
      // mark the node as always online.
      if (UpperCaseStr(flag) == "CM") {
        result.slots = kAllSlots;
        result.window_start = 0;
        result.window_end = 0;
        return result;
      }
      if (flag.size() == 3 && (flag[0] == '#' || flag[0] == '!') && flag[1] >= '0' &&
          flag[1] <= '9' && flag[2] >= '0' && flag[2] <= '9') {
        const int hour = (flag[1] - '0') * 10 + (flag[2] - '0');
        if (hour < 24) {
          // A valid hour flag rules out the fallback to the node's own zone below, even when no
          // configured mail hour starts in that hour.
          zmh_seen = true;
          for (const ZoneMailHour& z : settings.ZMH) {
            if (z.slot / 2 == hour) {
              SetSlots(&result.slots, z.slot, 2);
              break;
            }
          }
        }
      }
    } else if (IsTxyFlag(flag)) {
      const int start = TxySlot(flag[1]);
      const int end = TxySlot(flag[2]);
      if (start < 0 || end < 0) continue;
      // "TVB" runs from slot 42 to slot 2: 2 + 48 - 42 = 8 slots, 21:00 to 01:00 UTC. Equal
      // letters give 48, the whole day.
      SetSlots(&result.slots, start, end > start ? end - start : end + 48 - start);
      // Several Txy flags add up in the slot set, but the window keeps just the last one.
      result.window_start = static_cast<uint8_t>(start);
      result.window_end = static_cast<uint8_t>(end);
    }
  }
  // Also reached for an empty line, so a node without an entry is still taken to be online in its
  // zone's mail hour.
  if (!zmh_seen) {
    for (const ZoneMailHour& z : settings.ZMH) {
      if (z.zone == a.zone) {
        SetSlots(&result.slots, z.slot, 2);
        break;
      }
    }
  }
  return result;
}

std::string NodeFlagList(const std::string& entry) {
  const std::vector<std::string> fields = EntryFields(entry);
  std::string list;
  bool user = false;
  for (size_t i = 7; i < fields.size(); ++i) {
    std::string flag = fields[i];
    if (!user && StartsWithU(flag)) {
      user = true;
      flag = flag.substr(1);
    }
    if (!list.empty()) list += ',';
    list += ListForm(flag, user);
  }
  return list;
}

// All words must hold. Against "CM,XX" the condition "CM !XX" fails at its second word, because XX
// is present but negated.
bool FlagsMatch(const std::string& list, const std::string& condition) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const size_t comma = list.find(',', start);
    entries.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  bool user = false;
  size_t i = 0;
  while (i < condition.size()) {
    while (i < condition.size() && (condition[i] == ' ' || condition[i] == ',')) ++i;
    size_t end = i;
    while (end < condition.size() && condition[end] != ' ' && condition[end] != ',') ++end;
    std::string word = condition.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    bool negated = false;
    // The "!" comes off before the test for "U", so "!UTAB" is read as the absence of user flag
    // TAB.
    if (word[0] == '!') {
      negated = true;
      word = word.substr(1);
    }
    if (StartsWithU(word) && !user) {
      // The switch lasts to the end of the condition, so words for ordinary flags have to stand
      // before the first "U" word.
      user = true;
      word = word.substr(1);
    }
    // A lone "U" only switches to user flags; it names no flag of its own.
    if (word.empty()) continue;
    const std::string wanted = ListForm(word, user);
    bool present = false;
    for (const std::string& e : entries) present = present || e == wanted;
    if (present == negated) return false;
  }
  return true;
}

// The order matters: a zero zone or net is refused first, then wildcard nodes, 9999 with
// LISTED9999 and own nodes pass without a lookup. *reason is written only on refusal.
bool PassesNodelistCheck(RunContext& ctx, const NetAddress& a, std::string* reason) {
  if (a.zone == 0 || a.net == 0) {
    *reason = kReasonIncorrect;
    return false;
  }
  if (a.node == AddrAny) return true;
  if (a.node == 9999 && ctx.settings.LISTED9999) return true;
  if (IsOwnNode(ctx.settings, a)) return true;
  bool look_up = false;
  // The first mask that fits decides, so an excluding entry must precede a wider including one. An
  // address that fits none passes unchecked.
  for (const CheckedMask& c : ctx.settings.CHECKLISTED) {
    if (ctx.index.AddressMatchesMask(c.mask, a)) {
      look_up = c.include;
      break;
    }
  }
  if (!look_up) return true;
  uint16_t region = 0, hub = 0;
  std::string line;
  NetAddress node = a;
  // A point is judged by the entry of its node.
  node.point = 0;
  if (!ctx.index.LookupNode(node, &region, &hub, &line)) {
    *reason = kReasonUnlisted;
    return false;
  }
  if (ctx.settings.DOWNSLIKEUNLISTED && UpperCaseStr(line.substr(0, 5)) == "DOWN,") {
    *reason = kReasonDown;
    return false;
  }
  return true;
}

namespace {

std::string NodeStatus(RunContext& ctx, const NetAddress& a) {
  uint16_t region = 0, hub = 0;
  std::string line;
  NetAddress node = a;
  node.point = 0;
  if (!ctx.index.LookupNode(node, &region, &hub, &line)) return "";
  return StatusKeyword(line);
}

}  // namespace

// An own address answers false here but true in IsDownHoldOrPvt, so the two can't be swapped. An
// unlisted node has an empty status and gives false in both.
bool IsDownOrHold(RunContext& ctx, const NetAddress& a) {
  if (IsOwnAddress(ctx.settings, a)) return false;
  const std::string status = NodeStatus(ctx, a);
  return status == "DOWN" || status == "HOLD";
}

bool IsDownHoldOrPvt(RunContext& ctx, const NetAddress& a) {
  if (IsOwnAddress(ctx.settings, a)) return true;
  const std::string status = NodeStatus(ctx, a);
  return status == "DOWN" || status == "HOLD" || status == "PVT";
}

bool LoopDetected(const Settings& settings, const std::vector<NetAddress>& via_path,
                  const NetAddress& hop) {
  if (!settings.CHECKLOOPS) return false;
  const int limit = settings.CHECKLOOPSCOUNT;
  const size_t n = via_path.size();
  bool after_own = false;
  int hop_count = 0;
  for (size_t i = 0; i < n; ++i) {
    const NetAddress& e = via_path[i];
    if (IsOwnAddress(settings, e)) {
      after_own = true;
      // We passed the message to `next` once; each later pass from us to `next` again is a round.
      if (i + 2 < n && !IsOwnAddress(settings, via_path[i + 1])) {
        const NetAddress& next = via_path[i + 1];
        int rounds = 0;
        // With us as U, the path U A U A has one round: the pair at i = 0 is repeated at j = 2,
        // which is enough for a limit of 1.
        for (size_t j = i + 2; j + 1 < n; ++j) {
          if (IsOwnAddress(settings, via_path[j]) && SameAddress(via_path[j + 1], next)) ++rounds;
        }
        if (rounds >= limit) return true;
      }
    } else if (after_own && SameAddress(e, hop)) {
      // The hop counts once per stay away from us: U B A A adds one for hop A, and another needs
      // an own address in between.
      after_own = false;
      if (++hop_count >= limit) return true;
    }
  }
  return false;
}

}  // namespace korvane
