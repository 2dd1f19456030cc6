#!/usr/bin/env bash
# Runs a service unit's ExecStart (or the given command) as the unit would: its User and Group, its
# Environment and WorkingDirectory, its UMask. Where systemd is PID 1 that is systemd-run with the
# unit's own settings; elsewhere the sandbox is built by hand in new mount, network and IPC
# namespaces: every mount read-only but ReadWritePaths (ProtectSystem=strict), a private /tmp,
# no /home, /root, /run/user, no new privileges and no capabilities. Needs root.
#   run_as_unit.sh UNIT_FILE [COMMAND ARGS...]     exits with the command's exit code
set -euo pipefail
unit=$1
shift

# The value(s) of a [Service] setting, one line each, as written.
setting() { sed -n "/^\[Service\]/,/^\[/s/^$1=//p" "$unit"; }
user=$(setting User | tail -n 1)
group=$(setting Group | tail -n 1)
dir=$(setting WorkingDirectory | tail -n 1)
mask=$(setting UMask | tail -n 1)
read -r -a env_pairs <<<"$(setting Environment | tr '\n' ' ')"
read -r -a rw_paths <<<"$(setting ReadWritePaths | tr '\n' ' ')"
if [ $# -eq 0 ]; then read -r -a cmd <<<"$(setting ExecStart | tail -n 1)"; else cmd=("$@"); fi

if [ "$(ps -p 1 -o comm= 2>/dev/null)" = systemd ]; then
  props=()
  while IFS= read -r line; do
    case "$line" in
      ''|'#'*|'['*|Type=*|ExecStart=*|SuccessExitStatus=*) ;;
      *=*) props+=(-p "$line") ;;
    esac
  done < <(sed -n '/^\[Service\]/,/^\[/p' "$unit")
  exec systemd-run --quiet --wait --pipe --collect "${props[@]}" -- "${cmd[@]}"
fi

home=$(getent passwd "$user" | cut -d: -f6)
# Inside the namespaces: the read-only view first, then the user's process.
sandbox='
set -eu
mount --make-rprivate /
for p in $RW; do
  case "$p" in -*) p=${p#-}; [ -e "$p" ] || continue ;; esac
  mount --bind "$p" "$p"
done
RW=$(for p in $RW; do p=${p#-}; echo "${p%/}"; done)
# Every mount point but the API file systems and the writable paths becomes read-only.
awk "{print \$5}" /proc/self/mountinfo | sort -u | while read -r m; do
  case "$m" in /proc|/proc/*|/sys|/sys/*|/dev|/dev/*) continue ;; esac
  keep=0
  for p in $RW; do [ "$m" = "$p" ] && keep=1; done
  [ $keep = 1 ] || mount -o remount,bind,ro "$m" 2>/dev/null || true
done
mount -t tmpfs -o mode=1777 tmpfs /tmp
[ -d /var/tmp ] && mount -t tmpfs -o mode=1777 tmpfs /var/tmp
for h in /home /root /run/user; do [ -d "$h" ] && mount -t tmpfs -o ro,mode=0755 tmpfs "$h"; done
umask "$UNIT_UMASK"
cd "$UNIT_DIR"
u=$UNIT_USER g=$UNIT_GROUP
unset RW UNIT_USER UNIT_GROUP UNIT_DIR UNIT_UMASK
exec setpriv --reuid="$u" --regid="$g" --init-groups --no-new-privs \
  --inh-caps=-all --bounding-set=-all -- "$@"
'
exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME="$home" USER="$user" LOGNAME="$user" SHELL=/usr/sbin/nologin \
  RW="${rw_paths[*]}" UNIT_USER="$user" UNIT_GROUP="${group:-$user}" UNIT_DIR="${dir:-/}" \
  UNIT_UMASK="${mask:-0022}" \
  unshare --mount --net --ipc -- sh -c "$sandbox" sandbox env "${env_pairs[@]}" "${cmd[@]}"
