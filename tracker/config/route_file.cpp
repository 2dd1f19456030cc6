// The route file: its commands, the route, send, poll and event line forms, and the binding of
// later rules and polls to the event of the last SCHED line.
#include "tracker/config/route_file.h"

#include <string>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/strings.h"
#include "tracker/core/end_run.h"
#include "tracker/config/route_words.h"
#include "tracker/config/config_file_failure.h"

namespace korvane {

namespace {

// Parses route-file lines into the routing rules, polls and events of the run context.
// ReadRouteFile opens the file and hands the reader to ParseRouteLines, which feeds the prepared
// lines to ApplyRouteLine; that finds the keyword in the command table and calls the parser for
// its form. A RouteParser carries the state from line to line: a SCHED line sets the event that
// later rules and polls are tied to, so lines must be handled in file order. The first refused
// line ends the pass, its reason left in RouteParser::problem.
enum class LineForm { kRoute, kSend, kNoSend, kSendNul, kPoll, kPollPacket, kEvent, kIgnored };

struct RouteCommand {
  std::string name;
  LineForm form;
  Flavour flavour;
};

// The forms whose keyword is the form's word followed by a flavour keyword (ROUTECM, POLLPKTHOLD).
struct FlavouredForm {
  const char* word;
  LineForm form;
};

constexpr FlavouredForm kFlavouredForms[] = {
    {"ROUTE", LineForm::kRoute},
    {"SEND", LineForm::kSend},
    {"POLL", LineForm::kPoll},
    {"POLLPKT", LineForm::kPollPacket},
};

// Every keyword of a route-file line.
const std::vector<RouteCommand>& RouteCommands() {
  // Built once, on the first call, by joining the form words with the flavour keywords. A form
  // word alone gets no entry, so a bare ROUTE is an unknown command.
  static const std::vector<RouteCommand> commands = [] {
    std::vector<RouteCommand> list;
    for (const FlavouredForm& form : kFlavouredForms) {
      for (const FlavourProperties& flavour : kFlavours) {
        for (std::string_view keyword : flavour.keywords) {
          if (!keyword.empty()) {
            list.push_back({form.word + std::string(keyword), form.form, flavour.flavour});
          }
        }
      }
    }
    list.push_back({"NOSEND", LineForm::kNoSend, Flavour::Normal});
    list.push_back({"SENDNUL", LineForm::kSendNul, Flavour::Normal});
    list.push_back({"SCHED", LineForm::kEvent, Flavour::Normal});
    list.push_back({"NOBUNDLE", LineForm::kIgnored, Flavour::Normal});
    return list;
  }();
  return commands;
}

constexpr size_t kMaxEventName = 31;

// The state of one pass over the route file.
struct RouteParser {
  RunContext& ctx;
  // Completes partial addresses and masks; ZeroAddress when no ADDRESS is set.
  NetAddress main_address;
  bool event_bound = false;  // a SCHED line was read
  std::string event;         // the name of the last SCHED line
  std::string problem;       // what is wrong with the line that was refused

  // Notes why the line is refused; always false, so that a parser can return it.
  bool Wrong(std::string why) {
    problem = std::move(why);
    return false;
  }
};

std::string NotAMask(const std::string& word) { return "\"" + word + "\" is not an address mask"; }
std::string NotACondition(const std::string& word) {
  return "\"" + word + "\" is not a condition (?A[mask], ?P[mask] or ?Ftext)";
}

// The words of a line up to a comment: a word that follows a ";" starts the comment.
std::vector<std::string> LineWords(const std::string& line) {
  std::vector<std::string> words;
  const size_t count = WordCount(line);
  for (size_t i = 1; i <= count; ++i) {
    std::string word = ExtractWord(line, i);
    // Quotes play no part here, unlike in the comment cut of PrepareLine, so a ';' which that step
    // kept as quoted still ends the list when it begins a word.
    if (!word.empty() && word[0] == ';') break;
    words.push_back(word);
  }
  return words;
}

void AddRule(RouteParser& p, const RoutingRule& shape, const NetAddress& target,
             const NetAddress& mask) {
  RoutingRule rule = shape;
  rule.target = target;
  rule.mask = mask;
  rule.event_bound = p.event_bound;
  rule.event = p.event;
  if (rule.condition == RuleCondition::InHours || rule.condition == RuleCondition::NotInHours) {
    p.ctx.state.hours_rules_present = true;
  }
  p.ctx.rules.routing.push_back(rule);
}

bool ParseRouteOrSend(RouteParser& p, const RouteCommand& command,
                      const std::vector<std::string>& words) {
  RoutingRule shape;
  shape.flavour = command.flavour;
  size_t next = 1;
  const bool has_condition = words.size() > 1 && !words[1].empty() && words[1][0] == '?';
  // The condition word is optional and stands before the target or masks, so their index moves by
  // one. A ROUTE line then needs four words instead of three.
  if (has_condition) next = 2;
  NetAddress target;
  if (command.form == LineForm::kRoute) {
    if (words.size() < next + 2) return p.Wrong("a target and at least one mask expected");
    if (!ParseAddressMask(words[next], p.main_address, false, &target)) {
      return p.Wrong("\"" + words[next] + "\" is not a target address");
    }
    ++next;
    // The target has to be parsed before the condition, because a ?A or ?P without a mask tests
    // the hours of the target.
    if (has_condition && !ParseConditionWord(words[1], target, p.main_address, &shape)) {
      return p.Wrong(NotACondition(words[1]));
    }
  } else {
    if (words.size() < next + 1) return p.Wrong("at least one mask expected");
    // These forms name no target, so a condition without a mask gets an address with AddrAny in
    // all its fields.
    const NetAddress any{AddrAny, AddrAny, AddrAny, AddrAny};
    if (has_condition && !ParseConditionWord(words[1], any, p.main_address, &shape)) {
      return p.Wrong(NotACondition(words[1]));
    }
  }
  // The masks are gathered first and stored afterwards, so a bad one late in the line leaves none
  // of the line's rules behind. Three good masks give three rules, in the order written.
  std::vector<NetAddress> masks;
  for (size_t i = next; i < words.size(); ++i) {
    NetAddress mask;
    if (!ParseAddressMask(words[i], p.main_address, true, &mask)) return p.Wrong(NotAMask(words[i]));
    masks.push_back(mask);
  }
  for (const NetAddress& mask : masks) {
    switch (command.form) {
      case LineForm::kRoute:
        AddRule(p, shape, target, mask);
        break;
      case LineForm::kNoSend:
        AddRule(p, shape, ZeroAddress, mask);
        break;
      case LineForm::kSendNul:
        AddRule(p, shape, NullAddress, mask);
        break;
      default:
        // For SEND the mask serves as the target too, and its "*" fields then stand for the
        // destination's own.
        AddRule(p, shape, mask, mask);
        break;
    }
  }
  return true;
}

bool ParsePoll(RouteParser& p, const RouteCommand& command,
               const std::vector<std::string>& words) {
  if (words.size() < 2) return p.Wrong("at least one address expected");
  // Collected apart for the same reason as the masks of a rule: one bad address refuses the whole
  // line before any poll is stored.
  std::vector<PollRule> polls;
  for (size_t i = 1; i < words.size(); ++i) {
    PollRule poll;
    if (!ParseAddress(words[i], p.main_address, &poll.address)) {
      return p.Wrong("\"" + words[i] + "\" is not an address (no wildcards in a poll)");
    }
    poll.flavour = command.flavour;
    poll.packet = command.form == LineForm::kPollPacket;
    // There is no flag beside the name as in a routing rule; an empty name marks a poll written
    // before the first SCHED line.
    poll.event = p.event;
    polls.push_back(poll);
  }
  p.ctx.rules.polls.insert(p.ctx.rules.polls.end(), polls.begin(), polls.end());
  return true;
}

bool ParseEvent(RouteParser& p, const std::string& line) {
  const std::vector<std::string> words = LineWords(UpperCaseStr(line));
  if (words.size() != 2 && words.size() != 5) return p.Wrong("name, or name start end days, expected");
  EventDefinition event;
  event.name = CutText(words[1], kMaxEventName);
  for (const EventDefinition& old : p.ctx.rules.events) {
    if (old.name == event.name) return p.Wrong("event " + event.name + " is given twice");
  }
  if (words.size() == 5) {
    if (!ParseEventWindow(words[2], words[3], p.ctx.state.run_utc_offset, &event)) {
      return p.Wrong("times must be [*]h[:m], hours 0 to 23 (an end may be 24:00), minutes 0 to 59");
    }
    if (!ParseDaysWord(words[4], &event.weekdays)) {
      return p.Wrong("days must be ALL, SUN to SAT, WKD or WKE, joined by \"|\"");
    }
  }
  p.ctx.rules.events.push_back(event);
  p.event_bound = true;
  p.event = event.name;
  return true;
}

// One prepared line; false when it is an error.
bool ApplyRouteLine(RouteParser& p, const std::string& line) {
  const std::vector<std::string> words = LineWords(line);
  if (words.empty()) return true;  // nothing but a comment
  const std::string name = UpperCaseStr(words[0]);
  for (const RouteCommand& command : RouteCommands()) {
    if (name != command.name) continue;
    switch (command.form) {
      case LineForm::kRoute:
      case LineForm::kSend:
      case LineForm::kNoSend:
      case LineForm::kSendNul:
        return ParseRouteOrSend(p, command, words);
      case LineForm::kPoll:
      case LineForm::kPollPacket:
        return ParsePoll(p, command, words);
      case LineForm::kEvent:
        return ParseEvent(p, line);
      case LineForm::kIgnored:
        // Accepted without looking at the words that follow.
        return true;
    }
  }
  return p.Wrong("unknown command");
}

}  // namespace

std::string RouteFilePath(const RunContext& ctx) {
  const std::string& name = ctx.settings.ROUTE;
  if (name.find('/') != std::string::npos) return name;
  return ctx.state.home_dir + name;
}

RouteParseResult ParseRouteLines(RunContext& ctx, PreparedLineReader& reader) {
  ctx.rules = RouteRules{};
  ctx.state.hours_rules_present = false;
  RouteParser parser{ctx, ctx.settings.ADDRESS.empty() ? ZeroAddress : ctx.settings.ADDRESS[0],
                     false, "", ""};
  RouteParseResult result;
  std::string line;
  for (;;) {
    const LineRead got = reader.ReadPreparedLine(&line);
    if (got == LineRead::kEnd) break;
    if (got == LineRead::kIoError) {
      result.status = RouteParseResult::kIoError;
      return result;
    }
    parser.problem.clear();
    if (got == LineRead::kTooLong || !ApplyRouteLine(parser, line)) {
      result.status = RouteParseResult::kBadLine;
      result.line = reader.line_number();
      result.reason = got == LineRead::kTooLong
                          ? std::string(kLineTooLongReason)
                          : UpperCaseStr(LineWords(line).front()) + ": " + parser.problem;
      return result;
    }
  }
  return result;
}

Status ReadRouteFile(RunContext& ctx) {
  if (IsNullDeviceName(ctx.settings.ROUTE)) return Status::Ok();
  const std::string name = RouteFilePath(ctx);
  PreparedLineReader reader(ctx.macros);
  if (!reader.Open(name)) return FailToOpen(ctx, name);
  const RouteParseResult parsed = ParseRouteLines(ctx, reader);
  if (parsed.status == RouteParseResult::kBadLine) {
    return FailWithLine(ctx, name, parsed.line, parsed.reason);
  }
  // A failed close counts as a read failure even when all lines parsed. On the error returns
  // before it, the reader's destructor closes the file.
  if (parsed.status == RouteParseResult::kIoError || !reader.Close()) {
    return FailWithText(ctx, IoErrorText(name));
  }
  return Status::Ok();
}

}  // namespace korvane
