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
trap 'kill $tail_pid 2>/dev/null || true' EXIT
# Without XDG_RUNTIME_DIR the sample daemon keeps its one-per-user lock in the
# sample home, so a daemon the user already runs does not keep it out.
env -u XDG_RUNTIME_DIR HOME="$home" XDG_CONFIG_HOME="$home/.config" WENDRAL_SAMPLE_LOG="$launches" \
  "build-daemon/Wendral Daemon.app/Contents/MacOS/Wendral Daemon"
