#!/usr/bin/env bash
# The example service, timer and cron file: systemd must accept the units
# without a word, and the cron line must be one that cron runs as meant.
#   units_test.sh PACKAGING_DIR
set -euo pipefail
dir=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
service=$dir/vplan-post.service
cron=$dir/vplan-post.cron

# Where the service and the cron line run: the configuration is then
# ../quenbrook/config.yaml from there. The sandbox gives the service a /tmp of
# its own and hides home directories, so the file must not live there.
workdir=$(sed -n 's/^WorkingDirectory=//p' "$service")
user=$(sed -n 's/^User=//p' "$service")
case $workdir in
  /var/lib/?*) ;;
  *) fail "WorkingDirectory '$workdir': want a directory under /var/lib" ;;
esac
case $user in
  "" | root) fail "User '$user': the service must run as an unprivileged user" ;;
esac
for setting in NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes ProtectHome=yes; do
  grep -qx "$setting" "$service" || fail "the service lacks $setting"
done
grep -q '^Restart=' "$service" && fail "the service restarts: a lost reply would post the plan twice"

# cron ignores a last line without a newline, and every "%" in a command is
# a line break to it.
[ "$(tail -c1 "$cron" | od -An -c | tr -d ' ')" = '\n' ] || fail "the cron file does not end in a newline"
jobs=0
while read -r line; do
  case $line in '' | '#'*) continue ;; esac
  [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*[[:space:]]*= ]] && continue
  jobs=$((jobs + 1))
  read -r min hour dom mon dow cron_user command <<<"$line"
  for field in "$min" "$hour" "$dom" "$mon" "$dow"; do
    [[ $field =~ ^(\*|[0-9]+(-[0-9]+)?)(/[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || fail "cron time field '$field' in: $line"
  done
  [ "$cron_user" = "$user" ] || fail "cron runs as '$cron_user', the service as '$user'"
  [[ $command == "cd $workdir && "* ]] || fail "the cron command does not start in $workdir: $command"
  [[ $command == *%* ]] && fail "unescaped % in the cron command: $command"
done <"$cron"
[ "$jobs" -eq 1 ] || fail "want one active cron line, found $jobs"

if command -v systemd-analyze >/dev/null; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # A root of its own, so the ExecStart program can be where the package puts
  # it; the system's units give the targets the units refer to.
  mkdir -p "$scratch/etc/systemd/system" "$scratch/usr/lib/systemd" "$scratch/usr/libexec/vplan-post"
  cp "$dir/vplan-post.service" "$dir/vplan-post.timer" "$scratch/etc/systemd/system/"
  install -m 0755 "$dir/vplan-post-daily" "$scratch/usr/libexec/vplan-post/"
  for units in /usr/lib/systemd/system /lib/systemd/system; do
    if [ -d "$units" ]; then cp -a "$units" "$scratch/usr/lib/systemd/"; break; fi
  done
  # Unknown keys and unparsable values are only warnings: any word counts.
  if ! out=$(systemd-analyze verify --man=no --root="$scratch" vplan-post.service vplan-post.timer 2>&1) ||
    [ -n "$out" ]; then
    fail "systemd-analyze verify:"$'\n'"$out"
  fi
  next=$(systemd-analyze calendar "$(sed -n 's/^OnCalendar=//p' "$dir/vplan-post.timer")" 2>&1) ||
    fail "the timer's OnCalendar: $next"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed; the other checks passed"
  exit 77
fi
echo ok
