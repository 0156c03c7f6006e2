#!/usr/bin/env bash
# Installs what the build needs, from Debian's packages, when it is missing.
# Safe to run again: it does nothing when all is there.
#
#   bash scripts/setup.sh daemon   what building and running the daemon needs
#   bash scripts/setup.sh test     that, and what the tests, benchmarks and
#                                  fuzz targets add (the default)
#
# It installs as root, or through sudo. Without either it prints the command
# to run and fails. A machine without dpkg that has the dependencies already
# skips this step with WENDRAL_SKIP_SETUP=1.
set -euo pipefail

daemon_packages=(
  g++ cmake ninja-build pkg-config
  liburiparser-dev libplist-dev
  tzdata
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  desktop-file-utils systemd
  libfuse3-dev fuse3 faketime
)

case "${1:-test}" in
  daemon) packages=("${daemon_packages[@]}") ;;
  test) packages=("${daemon_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [daemon|test]" >&2; exit 2 ;;
esac

if [ "${WENDRAL_SKIP_SETUP:-0}" != 0 ]; then
  echo "setup.sh: WENDRAL_SKIP_SETUP is set; not checking the packages."
  exit 0
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  cat >&2 <<EOF
setup.sh: this machine has no dpkg, so the packages cannot be checked or
installed here. Install the equivalents of these Debian packages yourself:
    ${packages[*]}
then run your command again with this step skipped, for instance:
    WENDRAL_SKIP_SETUP=1 bash scripts/test.sh
EOF
  exit 1
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
((${#missing[@]})) || exit 0

# Root installs directly; anyone else through sudo when it works: without a
# password, or after asking for it when there is a terminal to ask on.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  reason=""
  if ! command -v sudo >/dev/null 2>&1; then
    reason="you are not root and there is no sudo"
  elif ! sudo -n true 2>/dev/null; then
    if [ ! -t 0 ]; then
      reason="you are not root, and sudo wants a password but there is no terminal to ask on"
    elif ! sudo -v; then
      reason="you are not root, and sudo refused"
    fi
  fi
  if [ -n "$reason" ]; then
    if command -v sudo >/dev/null 2>&1; then
      how="Install them with sudo:
    sudo apt-get update
    sudo apt-get install ${missing[*]}
or as root:
    apt-get update
    apt-get install ${missing[*]}"
    else
      how="Install them as root (su asks for root's password):
    su -c 'apt-get update && apt-get install ${missing[*]}'"
    fi
    cat >&2 <<EOF
setup.sh: these packages are missing: ${missing[*]}
They cannot be installed from here: $reason.
$how
then run your command again. (With the dependencies installed some other
way, WENDRAL_SKIP_SETUP=1 in front of the command skips this step.)
EOF
    exit 1
  fi
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
