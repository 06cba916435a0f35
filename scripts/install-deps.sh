#!/usr/bin/env bash
# Installs every Debian and npm package that building and testing Tovel need.
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest
  libbrotli-dev libssl-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libx11-dev libxss-dev
  libayatana-appindicator3-dev libxtst-dev libsqlite3-dev desktop-file-utils
  libpng-dev libwebp-dev libstb-dev libzip-dev zlib1g-dev dbus-daemon libglib2.0-bin
  libsecret-1-dev gnome-keyring dbus-bin libcurl4-openssl-dev python3 python3-pil python3-gi
  xvfb xauth x11-utils imagemagick
  # A compositing manager, so that the end-to-end tests see transparent
  # windows blended with what lies below, as on a desktop.
  xcompmgr
  libcpp-httplib-dev libqrencode-dev libisal-dev unzip curl
  libxfixes-dev libxi-dev libxres-dev xclip xsel xdotool
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-chi-tra
  tesseract-ocr-jpn tesseract-ocr-kor fonts-wqy-microhei fonts-dejavu-core
  libboost-dev libsndfile1-dev
  # The sources of the system locales, which the test of the times' clock
  # compiles to read a real locale's time format.
  locales
  # Chinese, Japanese and Korean text of the interface languages; without a
  # CJK font every such character is drawn as an empty box.
  fonts-noto-cjk
  # The few emoji the interface keeps as text (the file chip, the search
  # step); without a colour emoji font they draw as boxes.
  fonts-noto-color-emoji
  # A Wayland compositor (headless backend) for the tests of a Wayland desktop.
  weston
  # The clipboard helper's Wayland half: the client library and the tool that
  # makes the data-control protocol's code.
  libwayland-dev libwayland-bin
  # A wlroots compositor with its XWayland and a native program's copy, for
  # the tests of the clipboard on a desktop that speaks data-control.
  sway xwayland wl-clipboard x11-xserver-utils
  # What such a compositor shows, for the tests of windows drawn there.
  grim
  # A window manager that keeps windows off a top panel and prevents focus
  # stealing, as GNOME's does, for the tests of a snip and of the keyboard
  # after a shortcut under one.
  mutter
  # A light stacking window manager that frames windows, for the tests of
  # where windows go under one and who gets the focus on a click.
  openbox
  # A terminal, whose Ctrl+C interrupts and whose paste keys are its own, and
  # a GTK text entry, for the tests of reading a selection and pasting back.
  xterm zenity
  # An X server of real RandR outputs with no hardware, for the tests of a
  # desktop of two monitors side by side.
  xserver-xorg-core xserver-xorg-video-dummy
)

# A machine may bring its own Node.js (with npm inside); Debian's is only the
# fallback, since its npm package conflicts with such a build.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The pages' build and test tools, exactly as the lock file records them.
if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

# The MCP conformance suite and the Node.js 22 it needs, for the side-car's test.
if [ ! -d tests/mcp-conformance/node_modules ] ||
   [ tests/mcp-conformance/package-lock.json -nt tests/mcp-conformance/node_modules/.package-lock.json ]; then
  (cd tests/mcp-conformance && npm ci --no-audit --no-fund)
fi
