# How the package and guide test scripts skip and fail, and how a test that installs the package
# takes the machine for itself. Sourced by those scripts; defines functions only.

# A missing tool skips (exit 77) where the tools may be missing; under CI=true it fails.
skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL (CI): $*" >&2; exit 1; fi
  echo "SKIP: $*"; exit 77
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# take_machine WHY PATH...: root is needed (not being root is how the machine is, not a missing
# tool: it skips under CI=true as well); one package test at a time, whichever build folder it
# runs from; a korvane package or any PATH already there is somebody's and is not touched.
take_machine() {
  local why=$1
  shift
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: $why needs root"; exit 77; }
  exec 9>/run/lock/korvane-package-test.lock
  flock 9
  if dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q 'ok installed'; then
    skip "a korvane package is installed already; not touching it"
  fi
  local d
  for d in "$@"; do
    [ ! -e "$d" ] || skip "$d exists already; not touching it"
  done
}
