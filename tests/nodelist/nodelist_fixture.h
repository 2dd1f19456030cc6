// Shared by the nodelist tests: a small nodelist text that knows its own answers, and a
// compile of list files in a directory through the compiler's own steps.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "nodelist/compiler/compiler_context.h"
#include "nodelist/compiler/index_builder.h"
#include "nodelist/compiler/list_choice.h"

namespace korvane::test {

// Lines of a two-zone nodelist, without line ends.
inline std::vector<std::string> SampleNodelistLines() {
  return {
      ";A Test nodelist for the lookups",
      "Zone,2,Zone_Two,Somewhere,Zone_Coord,1-1-1,300,CM",
      ",1,Zone_Two_One,Somewhere,Op,1-1-2,300",
      "Region,20,Region_Twenty,Somewhere,Reg,1-1-3,300",
      ",2,Region_Indep,Somewhere,Op,1-1-4,300",
      "Host,50,Net_Fifty,Somewhere,Host,1-1-5,300",
      ",1,Before_Hub,Somewhere,Op,1-1-6,300",
      ";S comment inside the net",
      "",
      "Hub,100,Hub_Hundred,Somewhere,Hub,1-1-7,300",
      ",5,Under_Hub,Somewhere,Op,1-1-8,300",
      "Pvt,6,Private_Six,Somewhere,Op,-Unpublished-,300",
      "Hold,7,Held_Seven,Somewhere,Op,1-1-9,300",
      "Down,8,Down_Eight,Somewhere,Op,1-1-10,300",
      "Hub,200,Hub_Two_Hundred,Somewhere,Hub,1-1-11,300",
      ",9,Under_Second_Hub,Somewhere,Op,1-1-12,300",
      "Host,123,Net_123,Somewhere,Host,1-1-13,300",
      ",4,Node_123_4,Somewhere,Op,1-1-14,300",
      "Region,30,Region_Thirty,Somewhere,Reg,1-1-15,300",
      "Host,300,Net_300,Somewhere,Host,1-1-16,300",
      ",77,Only_In_300,Somewhere,Op,1-1-17,300",
      "Zone,3,Zone_Three,Elsewhere,Zone_Coord,1-1-18,300",
      "Host,50,Net_3_50,Elsewhere,Host,1-1-19,300",
      ",1,Node_3_50_1,Elsewhere,Op,1-1-20,300",
  };
}

inline std::string JoinLines(const std::vector<std::string>& lines, const std::string& eol) {
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

// Compiles the list files (specification and kind, with " zone" for network and region lists)
// of a directory; returns the exit code the compiler would end with (0 when built).
inline int CompileLists(const std::string& dir,
                        const std::vector<std::pair<std::string, int>>& lists) {
  CompilerContext ctx;
  ctx.settings.base_dir = dir + "/";
  ctx.settings.nodef_path = ctx.settings.base_dir + kNodefName;
  ctx.settings.nodex_path = ctx.settings.base_dir + kNodexName;
  for (const auto& [spec, kind] : lists) {
    Status status = ChooseListFile(spec, kind, &ctx.settings, &ctx.log);
    if (!status.ok()) return status.code();
  }
  for (auto step : {BuildNodef, BuildNodex, InstallIndex}) {
    Status status = step(ctx);
    if (!status.ok()) {
      DeleteTempFiles(ctx);
      return status.code();
    }
  }
  return 0;
}

}  // namespace korvane::test
