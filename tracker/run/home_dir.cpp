// home_dir from KORVANE, else the directory part of /proc/self/exe.
#include "tracker/run/home_dir.h"

#include "common/files.h"
#include "common/platform.h"
#include "common/strings.h"

namespace korvane {

std::string FindHomeDir() {
  const std::string from_env = GetEnv("KORVANE");
  if (!from_env.empty()) return WithTrailingSlash(CollapseSlashes(from_env));
  return SplitPath(PlatformProgramPath()).directory;
}

}  // namespace korvane
