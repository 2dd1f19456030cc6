// The nodelist index on the largest real nodelist: compile time against one plain read of the
// same file, lookups per second and their spread against reading a net's section, peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/platform.h"
#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/index_builder.h"
#include "nodelist/compiler/list_choice.h"
#include "nodelist/index_reader.h"

namespace korvane {
namespace {

// The real-data folder: KORVANE_TEST_DATA if set, else the build's copy of tests/data.
std::string DataDir() {
  const char* dir = std::getenv("KORVANE_TEST_DATA");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(KORVANE_TEST_DATA_DIR);
}

const std::string kList = DataDir() + "/nodelists/historic-1996-97/nodelist.362";

std::string WorkDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/korvane-nodelist-bench-" + std::to_string(PlatformNowMillis());
    IgnoreStatus(PlatformMakeDir(d), "benchmark fixture: a failure shows in the figures");
    CopyFileOver(kList, d + "/nodelist.362");
    return d + "/";
  }();
  return dir;
}

// Bytes of the work copy of the list: what each pass reads.
int64_t ListBytes() {
  int64_t size = 0;
  IgnoreStatus(FileSizeByName(WorkDir() + "nodelist.362", &size),
               "benchmark fixture: a failure shows in the figures");
  return size;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  FileHandle file;
  if (!PlatformOpen(path, OpenMode::kRead, &file).ok()) return text;
  char buffer[65536];
  size_t got = 0;
  while (PlatformRead(file, buffer, sizeof buffer, &got).ok() && got > 0) text.append(buffer, got);
  IgnoreStatus(PlatformClose(&file), "benchmark fixture: a failure shows in the figures");
  return text;
}

bool Compile() {
  CompilerContext ctx;
  ctx.settings.base_dir = WorkDir();
  ctx.settings.nodef_path = ctx.settings.base_dir + kNodefName;
  ctx.settings.nodex_path = ctx.settings.base_dir + kNodexName;
  if (!ChooseListFile("nodelist.999", 0, &ctx.settings, &ctx.log).ok()) return false;
  for (auto step : {BuildNodef, BuildNodex, InstallIndex}) {
    if (!step(ctx).ok()) return false;
  }
  return true;
}

void BM_CatNodelist(benchmark::State& state) {
  const std::string command = "cat " + WorkDir() + "nodelist.362 >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(state.iterations() * ListBytes());
}
// The work happens in a child process, so the rate is taken from wall time, not this process's CPU.
BENCHMARK(BM_CatNodelist)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read as cat's, in this process: the file through a 64 KB buffer, once.
void BM_ReadNodelistInProcess(benchmark::State& state) {
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    FileHandle file;
    IgnoreStatus(PlatformOpen(WorkDir() + "nodelist.362", OpenMode::kRead, &file),
                 "benchmark fixture: a failure shows in the figures");
    size_t got = 0, total = 0;
    while (PlatformRead(file, buffer.data(), buffer.size(), &got).ok() && got > 0) total += got;
    IgnoreStatus(PlatformClose(&file), "benchmark fixture: a failure shows in the figures");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * ListBytes());
}
BENCHMARK(BM_ReadNodelistInProcess)->Unit(benchmark::kMillisecond);

void BM_CompileNodelist(benchmark::State& state) {
  for (auto _ : state) {
    if (!Compile()) state.SkipWithError("compile failed");
  }
  state.SetBytesProcessed(state.iterations() * ListBytes());
}
BENCHMARK(BM_CompileNodelist)->Unit(benchmark::kMillisecond);

double Micros(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - since)
      .count();
}

void SetSpread(benchmark::State& state, const std::string& prefix, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[static_cast<size_t>(q * (times.size() - 1))]; };
  state.counters[prefix + "p50_us"] = at(0.5);
  state.counters[prefix + "p99_us"] = at(0.99);
  state.counters[prefix + "p999_us"] = at(0.999);
  state.counters[prefix + "max_us"] = times.back();
}

// Addresses of the list's entries (zone:net/node as the text gives them) and unlisted ones.
std::vector<NetAddress> DrawAddresses(size_t count) {
  const std::string text = ReadAll(WorkDir() + "nodelist.362");
  std::vector<NetAddress> listed;
  uint16_t zone = 0, net = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t comma = line.find(',');
    if (line.empty() || line[0] == ';' || comma == std::string::npos) continue;
    const std::string keyword = line.substr(0, comma);
    const uint16_t n = static_cast<uint16_t>(std::atoi(line.c_str() + comma + 1));
    if (keyword == "Zone") zone = net = n;
    if (keyword == "Region" || keyword == "Host") net = n;
    const bool structural = keyword == "Zone" || keyword == "Region" || keyword == "Host";
    listed.push_back(NetAddress{zone, net, structural ? uint16_t{0} : n, 0});
  }
  std::mt19937 random(12345);
  std::vector<NetAddress> drawn;
  for (size_t i = 0; i < count; i++) {
    NetAddress a = listed[random() % listed.size()];
    if (i % 5 == 4) a.node = static_cast<uint16_t>(60000 + i % 1000);  // unlisted node
    if (i % 50 == 49) a.net = 65000;                                 // unlisted net
    drawn.push_back(a);
  }
  return drawn;
}

void BM_Lookups(benchmark::State& state) {
  if (!Compile()) return state.SkipWithError("compile failed");
  NodelistIndex index;
  if (index.Open(WorkDir(), 0).code() != 0) return state.SkipWithError("open failed");
  const std::vector<NetAddress> addresses = DrawAddresses(100000);
  std::vector<double> times;
  times.reserve(addresses.size() * 3);
  size_t found = 0;
  for (auto _ : state) {
    for (const NetAddress& a : addresses) {
      uint16_t region = 0, hub = 0;
      std::string line;
      const auto t0 = std::chrono::steady_clock::now();
      found += index.LookupNode(a, &region, &hub, &line);
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      times.push_back(us);
    }
  }
  IgnoreStatus(index.Close(), "benchmark fixture: a failure shows in the figures");
  state.SetItemsProcessed(state.iterations() * addresses.size());
  state.counters["found_share"] =
      static_cast<double>(found) / static_cast<double>(state.iterations() * addresses.size());
  SetSpread(state, "", times);
}
BENCHMARK(BM_Lookups)->Unit(benchmark::kMillisecond)->Iterations(3);

// The section of each (zone, net) by the text's structure: from its Zone, Region or Host line
// to the next one.
std::map<uint32_t, std::pair<size_t, size_t>> NetSections() {
  const std::string text = ReadAll(WorkDir() + "nodelist.362");
  std::map<uint32_t, std::pair<size_t, size_t>> sections;
  uint16_t zone = 0;
  uint32_t open_key = 0;
  size_t open_start = 0;
  bool open = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t comma = line.find(',');
    const std::string keyword = comma == std::string::npos ? "" : line.substr(0, comma);
    if (keyword == "Zone" || keyword == "Region" || keyword == "Host") {
      if (open) sections[open_key] = {open_start, start};
      const uint16_t n = static_cast<uint16_t>(std::atoi(line.c_str() + comma + 1));
      if (keyword == "Zone") zone = n;
      open_key = NetKey(zone, n);
      open_start = start;
      open = true;
    }
    start = end + 1;
  }
  if (open) sections[open_key] = {open_start, text.size()};
  return sections;
}

// Reading, once, the net's section of the text (from its Host line to the next Host, Region or
// Zone line) for each drawn address, through a file held open as the reader holds it: what no
// lookup should be slower than.
void BM_ReadNetSections(benchmark::State& state) {
  const auto sections = NetSections();
  const std::vector<NetAddress> addresses = DrawAddresses(100000);
  std::vector<char> buffer(1 << 20);
  FileHandle file;
  IgnoreStatus(PlatformOpen(WorkDir() + "nodelist.362", OpenMode::kRead, &file),
               "benchmark fixture: a failure shows in the figures");
  std::vector<double> times;
  for (auto _ : state) {
    for (const NetAddress& a : addresses) {
      auto it = sections.find(NetKey(a.zone, a.net));
      if (it == sections.end()) continue;
      const auto t0 = std::chrono::steady_clock::now();
      size_t got = 0;
      IgnoreStatus(PlatformSeek(file, static_cast<int64_t>(it->second.first)),
                   "benchmark fixture: a failure shows in the figures");
      IgnoreStatus(PlatformRead(file, buffer.data(), it->second.second - it->second.first, &got),
                   "benchmark fixture: a failure shows in the figures");
      times.push_back(Micros(t0));
    }
  }
  IgnoreStatus(PlatformClose(&file), "benchmark fixture: a failure shows in the figures");
  SetSpread(state, "", times);
}
BENCHMARK(BM_ReadNetSections)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both side by side, address by address and in turns (which goes first alternates), so that the
// load of the machine falls on both alike: the lookup's spread (lk_), the section read's (sec_),
// and the share of addresses whose lookup took longer than reading their net's section.
void BM_LookupAgainstSection(benchmark::State& state) {
  if (!Compile()) return state.SkipWithError("compile failed");
  NodelistIndex index;
  if (index.Open(WorkDir(), 0).code() != 0) return state.SkipWithError("open failed");
  const auto sections = NetSections();
  const std::vector<NetAddress> addresses = DrawAddresses(100000);
  std::vector<char> buffer(1 << 20);
  FileHandle file;
  IgnoreStatus(PlatformOpen(WorkDir() + "nodelist.362", OpenMode::kRead, &file),
               "benchmark fixture: a failure shows in the figures");
  std::vector<double> lookups, reads;
  size_t slower = 0, turn = 0;
  for (auto _ : state) {
    for (const NetAddress& a : addresses) {
      auto it = sections.find(NetKey(a.zone, a.net));
      if (it == sections.end()) continue;
      double lookup_us = 0, read_us = 0;
      for (int step = 0; step < 2; step++) {
        if ((step + turn) % 2 == 0) {
          uint16_t region = 0, hub = 0;
          std::string line;
          const auto t0 = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(index.LookupNode(a, &region, &hub, &line));
          lookup_us = Micros(t0);
        } else {
          const auto t0 = std::chrono::steady_clock::now();
          size_t got = 0;
          IgnoreStatus(PlatformSeek(file, static_cast<int64_t>(it->second.first)),
                       "benchmark fixture: a failure shows in the figures");
          IgnoreStatus(
              PlatformRead(file, buffer.data(), it->second.second - it->second.first, &got),
              "benchmark fixture: a failure shows in the figures");
          read_us = Micros(t0);
        }
      }
      turn++;
      lookups.push_back(lookup_us);
      reads.push_back(read_us);
      if (lookup_us > read_us) slower++;
    }
  }
  IgnoreStatus(PlatformClose(&file), "benchmark fixture: a failure shows in the figures");
  IgnoreStatus(index.Close(), "benchmark fixture: a failure shows in the figures");
  SetSpread(state, "lk_", lookups);
  SetSpread(state, "sec_", reads);
  state.counters["lk_slower_share"] =
      static_cast<double>(slower) / static_cast<double>(lookups.size());
}
BENCHMARK(BM_LookupAgainstSection)->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening the index (the checks, NODEX, and the nodes of every net's section) and closing it.
void BM_OpenIndex(benchmark::State& state) {
  if (!Compile()) return state.SkipWithError("compile failed");
  for (auto _ : state) {
    NodelistIndex index;
    if (index.Open(WorkDir(), 0).code() != 0) state.SkipWithError("open failed");
    IgnoreStatus(index.Close(), "benchmark fixture: a failure shows in the figures");
  }
}
BENCHMARK(BM_OpenIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int64_t list_size = 0;
  if (!korvane::FileSizeByName(korvane::kList, &list_size).ok() || list_size == 0) {
    std::cerr << "nodelist_bench: " << korvane::kList << " not found\n";
    return 1;
  }
  // The compiler's progress lines go to stdout; the figures go to stderr.
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::cerr << "peak memory (max RSS): " << usage.ru_maxrss << " KiB\n";
  std::vector<korvane::DirEntryInfo> entries;
  IgnoreStatus(korvane::PlatformListDir(korvane::WorkDir(), &entries),
               "benchmark fixture: a failure shows in the figures");
  for (const auto& e : entries) {
    IgnoreStatus(korvane::PlatformDelete(korvane::WorkDir() + e.name),
                 "benchmark fixture: a failure shows in the figures");
  }
  IgnoreStatus(korvane::PlatformRemoveDir(korvane::WorkDir()),
               "benchmark fixture: a failure shows in the figures");
  benchmark::Shutdown();
  return 0;
}
