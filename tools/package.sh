#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage, in a copy of the source so the
# work tree keeps no build residue: korvane_<version>_<arch>.deb, its -dbgsym and the .changes.
#   bash tools/package.sh [OUT_DIR]        (default out/; prints the path of the .deb)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --package
out=${1:-out}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files git knows (new ones too), else the tree without its build and output folders.
mkdir "$work/korvane"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | xargs -0 cp -P --parents -t "$work/korvane"
else
  tar -c --exclude='./build*' --exclude=./out --exclude=./.git . | tar -x -C "$work/korvane"
fi
# As many jobs as cores, unless DEB_BUILD_OPTIONS says parallel=N.
jobs=-jauto
case " ${DEB_BUILD_OPTIONS:-} " in *" parallel="*) jobs= ;; esac
(cd "$work/korvane" && dpkg-buildpackage -us -uc -b $jobs) >"$work/build.log" 2>&1 \
  || { tail -n 40 "$work/build.log" >&2; echo "dpkg-buildpackage failed" >&2; exit 1; }
deb=$(cd "$work" && ls korvane_*_"$(dpkg --print-architecture)".deb)
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
echo "$out/$deb"
