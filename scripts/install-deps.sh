#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing.
# Quiet when everything is already there.
set -euo pipefail

# Everything CMake's find_package calls reach is named here, also what Debian only
# recommends (Qt6Charts needs Qt6OpenGL's CMake files from libqt6opengl6-dev): the
# install below takes no recommended packages.
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-serialport-dev qt6-svg-dev libgl-dev libfontconfig-dev
    libqt6sql6-sqlite libqt6sql6-psql
    libmosquitto-dev
    libgtest-dev libbenchmark-dev
    libcli11-dev
    nlohmann-json3-dev time python3
    clang libclang-rt-14-dev
    xvfb xauth xdotool xclip x11-utils imagemagick
    fonts-dejavu-core fonts-liberation
    sqlite3 postgresql postgresql-client
    libpq-dev  # the archive URL fuzzer checks our connect options with libpq's own parser
    mosquitto mosquitto-clients
    dpkg-dev file desktop-file-utils man-db
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [[ -t 0 ]]; then
    # Someone at a terminal can give sudo their password.
    sudo=(sudo)
else
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: run this script as root (or with sudo) to install them." >&2
    exit 1
fi

# Through env: sudo drops the caller's environment.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
"${sudo[@]}" "${apt[@]}" update -qq
"${sudo[@]}" "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
