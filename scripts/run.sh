#!/usr/bin/env bash
# Builds the daemon (the "daemon" preset: no tests, no benchmarks, so only
# what the daemon needs is installed) and runs it in the foreground on a
# sample: a home folder under build-daemon/ with a preferences file whose
# alarm is due in the coming minute, and a stand-in main application in its
# Applications folder that notes each launch. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh daemon
cmake --preset daemon >/dev/null
cmake --build --preset daemon -j "$(nproc)" --target wendral_daemon

home="$PWD/build-daemon/sample-home"
rm -rf "$home"
mkdir -p "$home/.config"
cp -R sample/Applications "$home/Applications"
launches="$home/wendral-sample-launches.log"
: >"$launches"

# The alarm rings in the minute after this one.
next=$(( $(date +%s) + 60 ))
hour=$(date -d "@$next" +%-H)
minute=$(date -d "@$next" +%-M)
sed -e "s/@HOUR@/$hour/" -e "s/@MINUTE@/$minute/" sample/preferences-template.xml \
  >"$home/.config/com.wendral.Wendral.xml"

printf 'Sample home: %s\nAlarm due at %02d:%02d; the launch shows below when it comes.\n\n' \
  "$home" "$hour" "$minute"
tail -n +1 -f "$launches" &
tail_pid=$!
# The stand-in stays a while after the run, and a run started within that
# time would see Wendral running and launch nothing; so the run ends each
# stand-in it launched (noted with its pid in the log) that still runs.
stand_in="$home/Applications/Wendral.app/Contents/MacOS/Wendral"
end_run() {
  kill "$tail_pid" 2>/dev/null || true
  local pid
  for pid in $(sed -n 's/.*(pid \([0-9][0-9]*\))$/\1/p' "$launches"); do
    # Only while that pid still is the stand-in.
    if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF "$stand_in"; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}
trap end_run EXIT

daemon_log="$home/wendral-daemon.log"
set +e
HOME="$home" XDG_CONFIG_HOME="$home/.config" WENDRAL_SAMPLE_LOG="$launches" \
  "build-daemon/Wendral Daemon.app/Contents/MacOS/Wendral Daemon" 2>&1 | tee "$daemon_log"
status=${PIPESTATUS[0]}
set -e
# One daemon runs per user: one the user runs already (the installed one, of
# the same bundle identifier) keeps the sample's out, which then ends at once.
if [ "$status" -eq 0 ] &&
  grep -qxF "Wendral Daemon is already running for this user." "$daemon_log"; then
  cat >&2 <<EOF

run.sh: a Wendral Daemon of yours is running already (the installed one, say),
and only one runs per user, so the sample's daemon ended at once. Stop yours,
then run this again:
    systemctl --user stop wendral-daemon.service
EOF
  exit 1
fi
exit "$status"
