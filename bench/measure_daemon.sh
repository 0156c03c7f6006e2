#!/usr/bin/env bash
# Measures the running daemon: resident memory when idle (no preferences
# file) and with 10,000 alarms loaded, and wake-ups per second while idle.
# Usage: bench/measure_daemon.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
daemon="$build/Wendral Daemon.app/Contents/MacOS/Wendral Daemon"
[ -x "$daemon" ] || { echo "build the daemon first: $daemon" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
switches() { awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {n += $2} END {print n}' "/proc/$1/status"; }

run() {  # run HOME-folder seconds -> prints "rss_kb wakeups_per_second"
  local home=$1 seconds=$2
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" TZ=UTC0 "$daemon" 2>/dev/null &
  pid=$!
  sleep 2
  # One daemon per user on a machine: one the user already runs for the same
  # main application keeps this one out.
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the daemon left at once: does this user run one already?" >&2
    exit 1
  fi
  local before; before=$(switches "$pid")
  sleep "$seconds"
  local after; after=$(switches "$pid")
  echo "$(rss_kb "$pid") $(( (after - before) / seconds ))"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

mkdir -p "$work/idle/.config"
read -r idle_rss idle_wakeups < <(run "$work/idle" 10)

mkdir -p "$work/full/.config" "$work/full/Applications/Wendral.app"
{
  printf '<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>'
  printf '<mAutoLaunchWDL>true</mAutoLaunchWDL><new-alarms>'
  for i in $(seq 0 9999); do
    printf '<item><dAlarmName>Alarm%%20%d</dAlarmName><dHour>%d</dHour><dMinute>%d</dMinute>' \
      "$i" $((i % 24)) $((i % 60))
    printf '<dExclusions><date><day>25</day><month>12</month><year></year></dExclusions>'
    printf '<mEnabled>true</mEnabled><dAlarmFormat>%s</dAlarmFormat>' \
      "$( case $((i % 3)) in 0) echo "";; 1) echo monthly;; 2) echo hourly;; esac )"
  done
  printf '</new-alarms></settings>'
} >"$work/full/.config/com.wendral.Wendral.xml"
read -r full_rss full_wakeups < <(run "$work/full" 3)

echo "idle: resident ${idle_rss} kB, ${idle_wakeups} wake-ups a second"
echo "10,000 alarms: resident ${full_rss} kB"
