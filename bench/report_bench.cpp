// korvane-report's reading of a big traffic log: 100,000 and 1,000,000 entries parsed into
// the figures against one plain read of the same file, with the peak memory after each size
// (the same for both sizes: the figures do not grow with the entries).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"
#include "common/dates.h"
#include "report/line_source.h"
#include "report/traffic_parse.h"

namespace korvane {
namespace {

// The folder is made once, on the first call, and named from the clock at that moment; later calls
// return the same path. It ends in a slash, so callers append a bare file name.
std::string WorkDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/korvane-report-bench-" + std::to_string(PlatformNowMillis());
    IgnoreStatus(PlatformMakeDir(d), "benchmark fixture: a failure shows in the figures");
    return d + "/";
  }();
  return dir;
}

// A traffic log of `entries` entries over 30 days to 2,000 nodes via 50 hubs, written in
// pieces (from a fixed seed), made once per size.
std::string TrafficLog(int64_t entries) {
  const std::string path = WorkDir() + "traffic-" + std::to_string(entries) + ".log";
  // The library may run a benchmark function several times, and both benchmarks read the same
  // logs, so a log already written is reused.
  if (FileExists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::mt19937 rng(1);
  std::string piece;
  for (int64_t i = 0; i < entries; i++) {
    const int day = static_cast<int>(i % 30) + 1;
    const int node = static_cast<int>(rng() % 2000) + 1;
    const std::string size = std::to_string(100 + rng() % 5000);
    const std::string date = PadLeft(IntToStr(day), '0', 2) + " Dec 2026";
    piece += std::string(20, '-') + " Packed on Tue " + date + " 10:30:00 " + std::string(20, '-') + "\r\n";
    piece += PadRight("From : Anna Sysop, 2:5020/100", ' ', 56) + date + " 10:00:00\r\n";
    piece += PadRight("To   : Some Body, 2:5030/" + std::to_string(node), ' ', 56) + date + " 10:30:00\r\n";
    // The hub follows from the node, so a node has the same hub in all its entries: node 1234 goes
    // via 2:5020/34, node 50 via 2:5020/0.
    piece += "Subj : Hello there\r\nVia  : 2:5020/" + std::to_string(node % 50) + "\r\n";
    // The closing line is 76 characters whatever the size: for "100", 72 dashes, 3 digits and a
    // last dash; for "5099", 71, 4 and 1.
    piece += std::string(76 - size.size() - 1, '-') + size + "-\r\n";
    // Writing out at about 1 MiB keeps the log out of memory; a whole log held here would raise
    // the peak RSS reported later.
    if (piece.size() > (1 << 20)) {
      std::fwrite(piece.data(), 1, piece.size(), f);
      piece.clear();
    }
  }
  std::fwrite(piece.data(), 1, piece.size(), f);
  std::fclose(f);
  return path;
}

// The peak is that of the whole process so far and does not fall again, so a figure also covers
// the benchmarks run before it.
int64_t PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReportTrafficLog(benchmark::State& state) {
  const std::string path = TrafficLog(state.range(0));
  int64_t size = 0;
  IgnoreStatus(FileSizeByName(path, &size), "benchmark fixture: a failure shows in the figures");
  int64_t read = 0;
  for (auto _ : state) {
    // New figures and a new parser in each pass keep the entry count that of one pass, not a sum
    // over the iterations.
    ReportFigures figures;
    figures.first_day = JulianDay(2026, 12, 1);
    figures.last_day = JulianDay(2026, 12, 31);
    // One slot for each day from first_day to last_day, both included; the log itself has entries
    // on days 1 to 30 only.
    figures.days.resize(31);
    TrafficLogParser parser(figures, path);
    IgnoreStatus(ReadFileLines(path, [&](std::string_view l, int64_t n, bool cut) {
                   parser.Line(l, n, cut);
                 }),
                 "benchmark: the count below shows a failure");
    parser.End();
    read = figures.traffic_entries;
    benchmark::DoNotOptimize(figures.destinations.size());
  }
  state.counters["entries"] = static_cast<double>(read);
  state.counters["peak_rss_kb"] = static_cast<double>(PeakRssKb());
  state.SetBytesProcessed(state.iterations() * size);
}

// The floor: the same file read once in the same chunks, nothing parsed.
void BM_PlainRead(benchmark::State& state) {
  const std::string path = TrafficLog(state.range(0));
  int64_t size = 0;
  IgnoreStatus(FileSizeByName(path, &size), "benchmark fixture: a failure shows in the figures");
  // Allocated before the timed loop, so the passes share one buffer.
  std::string buffer(256 * 1024, '\0');
  for (auto _ : state) {
    FileHandle file;
    IgnoreStatus(OpenRetry(path, OpenMode::kRead, &file), "benchmark");
    size_t got = 0;
    do {
      IgnoreStatus(ReadRetry(file, buffer.data(), buffer.size(), &got), "benchmark");
    } while (got != 0);
    IgnoreStatus(CloseFile(file), "benchmark");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_PlainRead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReportTrafficLog)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // These names must match the sizes given to Arg: a log left behind would keep the folder from
  // being removed below. A log that a filtered run did not make is simply not there to remove.
  std::remove((korvane::WorkDir() + "traffic-100000.log").c_str());
  std::remove((korvane::WorkDir() + "traffic-1000000.log").c_str());
  IgnoreStatus(korvane::PlatformRemoveDir(korvane::WorkDir()), "benchmark: its folder in /tmp");
  return 0;
}
