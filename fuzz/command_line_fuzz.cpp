// Fuzz target for the tracker's command line: the input is the argument list (split at NUL);
// the options that take a value hold only values their readers accept later in the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/strings.h"
#include "fuzz/fuzz_support.h"
#include "tracker/run/command_line.h"
#include "tracker/config/config.h"
#include "tracker/core/run_context.h"

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStdout();
  const std::string dir = fuzz::SeedDir();
  if (dir.empty()) return 0;
  const auto seed = [&](const char* name, std::vector<std::string> args) {
    std::string bytes;
    for (size_t i = 0; i < args.size(); ++i) bytes += (i ? std::string(1, '\0') : "") + args[i];
    fuzz::WriteSeed(dir, name, bytes);
  };
  seed("all", {"/C\"my dir/k.cfg\"", "/Enight", "/R2:50/*", "/K", "/O", "/S", "/T12"});
  seed("query", {"/#2:5020/1.3", "/c", "/e", "/r"});
  seed("illegal", {"/T0", "/Tx", "/R:::", "/#", "/KK", "-C", "/E" + std::string(300, 'e')});
  seed("help", {"/S", "-?"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= text.size() && args.size() < 32;) {
    const size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  RunContext ctx;
  ctx.state.home_dir = "/home/fido/";
  size_t illegal = 0;
  const CommandLineResult result = ParseCommandLine(args, ctx.options, [&](const std::string& line) {
    if (line.rfind("Illegal option: ", 0) != 0) abort();
    ++illegal;
  });
  if (illegal > args.size()) abort();
  const CmdOptions& o = ctx.options;
  if (result == CommandLineResult::kGoOn) {
    if (o.forced_event.size() > 31 || o.forced_event != UpperCaseStr(o.forced_event)) abort();
    if (o.task_number != -1 && o.task_number < 1) abort();
    NetAddress a;
    // The repack mask is read again against the main address; the query address by the query.
    if (o.repack_given && !ParseAddressMask(o.repack_mask, ZeroAddress, true, &a)) abort();
    if (o.repack_given) ParseAddressMask(o.repack_mask, NetAddress{2, 5020, 1, 0}, true, &a);
    if (o.query_given && !ParseAddress(o.query_text, ZeroAddress, &a)) abort();
    if (o.config_file_name.size() > 255) abort();
    ConfigFilePath(ctx);
  }
  return 0;
}
