#!/usr/bin/env bash
# Installs every Debian package that the agent, its tests and its benchmarks need. Idempotent; run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # core
  libsqlite3-dev sqlite3 zlib1g-dev libpcre2-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev
  # agent and Linux platform layer
  libdw-dev libglib2.0-dev libx11-dev libxss-dev libxcb1-dev libxcb-screensaver0-dev libxcb-res0-dev libsecret-1-dev libdbusmenu-glib-dev
  # Wayland capture: the client library and the protocol XML its code is generated from
  libwayland-dev wayland-protocols plasma-wayland-protocols
  # window process
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli librsvg2-common
  # automation of the window in tests
  webkit2gtk-driver
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev nodejs minisign
  # web client browser tests (playwright-core drives this browser; none is downloaded)
  chromium
  xvfb x11-utils libxtst-dev openbox dbus dbus-x11 gnome-keyring libsecret-tools procps
  # the wlroots capture tests run a headless sway (small, no GPU needed; swaymsg comes with it)
  sway
  # the KDE Plasma capture tests run a headless KWin (its virtual backend needs no GPU)
  kwin-wayland
  # the GNOME capture tests run a headless GNOME Shell with the agent's extension
  gnome-shell
  # the demo session of scripts/start-agent.sh without a desktop: programs whose windows it captures
  xterm x11-apps xdotool
  # packaging: the .deb, its checks, the man page
  dpkg-dev fakeroot file lintian desktop-file-utils appstream help2man
  # libFuzzer targets (clang 14 cannot compile libstdc++ 12's <expected>)
  clang-19 libclang-rt-19-dev lld-19
  # style checks: clang-format 14 is the formatter's pinned version; clang-tidy 19 because 14 cannot parse <expected>
  clang-format-14 clang-tidy-19
  # Win32 layer cross build
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest
  # the Win32 layer's tests run under wine
  wine wine64
  # the per-user Windows installer
  nsis
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
