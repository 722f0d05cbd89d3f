#!/bin/sh
# Installs every Debian package that building, running, testing and
# benchmarking the program need. Safe to run again: packages already
# present are left alone.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config
qt6-base-dev qt6-base-dev-tools libqt6printsupport6 libgl-dev
zlib1g-dev libcrypto++-dev libx11-dev libssl-dev libsqlite3-dev sqlite3
libgtest-dev libgmock-dev libbenchmark-dev
xdg-utils xvfb x11-utils xauth fonts-liberation fonts-dejavu-core
poppler-utils p7zip-full python3
desktop-file-utils dpkg-dev file
clang libclang-rt-14-dev
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    SUDO=""
    if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
    echo "setup: installing$missing"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
else
    echo "setup: all packages present"
fi
