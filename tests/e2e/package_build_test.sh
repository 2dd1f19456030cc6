#!/usr/bin/env bash
# The Debian package as tools/package.sh builds it with dpkg-buildpackage: lintian --pedantic says
# nothing of it nor of the source package (no error, no warning, no info or experimental tag
# without its reason in an override), the programs are hardened and stripped with their symbols
# in -dbgsym, and the service's systemd-analyze security exposure is at most 2.5. The packages stay in OUT_DIR for the tests that install them.
# Without dpkg-buildpackage or lintian it skips (exit 77); under CI=true it fails instead.
#   package_build_test.sh SOURCE_DIR OUT_DIR
set -euo pipefail
src=$1
out=$2

. "$(dirname "$0")/script_support.sh"
for p in dpkg-buildpackage dh lintian systemd-analyze readelf; do
  command -v "$p" >/dev/null || skip "$p is not installed (bash tools/deps.sh --package)"
done

rm -rf "$out"
mkdir -p "$out"
# The machine is shared: four jobs.
deb=$(DEB_BUILD_OPTIONS=parallel=4 bash "$src/tools/package.sh" "$out")
version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$deb" = "$out/korvane_${version}_$arch.deb" ] || fail "package name $deb"
[ -f "$out/korvane-dbgsym_${version}_$arch.deb" ] || fail "no -dbgsym package"

echo "== lintian --pedantic"
lintian --pedantic --info --display-experimental "$out/korvane_${version}_$arch.changes" \
  2>&1 | grep -v 'running with root privileges is not recommended' >"$out/lintian.txt" || true
cat "$out/lintian.txt"
[ ! -s "$out/lintian.txt" ] || fail "lintian has something to say (fix it, or give the reason in an override)"

x=$(mktemp -d)
trap 'rm -rf "$x"' EXIT
echo "== lintian --pedantic on the source package (dpkg-source -b of the tracked files)"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mkdir "$x/src" "$x/src/korvane"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp -P --parents -t "$x/src/korvane")
  (cd "$x/src" && dpkg-source -b korvane >/dev/null)
  lintian --pedantic --info --display-experimental "$x/src/korvane_$version.dsc" \
    2>&1 | grep -v 'running with root privileges is not recommended' >"$out/lintian-source.txt" || true
  cat "$out/lintian-source.txt"
  [ ! -s "$out/lintian-source.txt" ] || fail "lintian has something to say of the source"
else
  echo "left out: the source is not a git work tree, so which files are the source is not known"
fi

echo "== the programs"
dpkg-deb -x "$deb" "$x"
for f in "$x"/usr/bin/*; do
  b=$(basename "$f")
  dynamic=$(readelf -W -d "$f") headers=$(readelf -W -h -l -S "$f") symbols=$(readelf -W --dyn-syms "$f")
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$b: not linked with bindnow"
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$b: no relro"
  grep -q 'DYN (Position-Independent' <<<"$headers" || fail "$b: not PIE"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$b: no stack protector"
  ! grep -q '\.debug_info' <<<"$headers" || fail "$b: not stripped"
  grep -q 'Build ID' <<<"$(readelf -n "$f")" || fail "$b: no build id for its -dbgsym"
done
grep -q 'libstdc++6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks what dh_shlibdeps finds"

echo "== systemd-analyze security"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$x" ./lib/systemd/system/korvane.service
exposure=$(systemd-analyze security --offline=true --no-pager "$x/lib/systemd/system/korvane.service" 2>&1 \
  | sed -n 's/.*Overall exposure level for korvane.service: \([0-9.]*\).*/\1/p')
echo "korvane.service: $exposure"
[ -n "$exposure" ] || fail "no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "exposure $exposure is above 2.5"
echo "PASS"
