#!/usr/bin/env bash
# Installs everything the build, the tests and the independent file checkers need on a
# fresh Debian 12 (bookworm) machine. Run as root. Idempotent: a second run installs nothing.
set -euo pipefail

DEPS_DIR="${ZAVRIN_DEPS_DIR:-/opt/zavrin-deps}"

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang lld libclang-rt-14-dev clang-format-14
  # Qt 6 and the QML runtime modules: those the application imports and those Qt's own
  # fallbacks load (Qt Quick Dialogs' QML dialogs import Qt.labs.folderlistmodel, the Controls
  # styles, Layouts and Templates); the private headers tell whether the platform has dialogs
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-declarative-dev qt6-declarative-dev-tools
  qt6-declarative-private-dev qt6-shadertools-dev libqt6opengl6-dev libqt6svg6
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel
  qml6-module-qtquick-shapes qml6-module-qtqml-xmllistmodel qml6-module-qttest
  qml6-module-qt-labs-platform qml6-module-qtquick-tooling
  libqt6quicktest6 libgl-dev libegl-dev libxkbcommon-dev qt6-qpa-plugins libxkbcommon-x11-0 libxcb-cursor0
  # numerics, compression, formats
  libeigen3-dev liblz4-dev libzstd-dev zlib1g-dev libisal-dev nlohmann-json3-dev libtbb-dev libceres-dev
  librtklib-dev rtklib libtiff-dev libproj-dev proj-data proj-bin libgeographiclib-dev
  libopencv-dev libjpeg-dev libsecret-1-dev
  # tests and benchmarks (locales: a test compiles a locale with a decimal comma)
  libgtest-dev libgmock-dev googletest libbenchmark-dev locales
  # a clock that starts just before midnight, for the lists that must stay in order across it
  faketime
  # running the GUI headless, credential store under test
  xvfb xauth mesa-utils libgl1-mesa-dri libglx-mesa0 dbus dbus-x11 gnome-keyring libsecret-tools
  # the full-rate soak clicks the window through the X test extension
  libxtst6
  # reading the trash back in tests (gio trash --list needs the gvfs daemon)
  gvfs
  # "Show in folder" opens the file manager through xdg-open
  xdg-utils
  fonts-dejavu-core imagemagick
  # the interface fonts are converted from WOFF to TrueType at build time
  python3-fonttools
  # independent readers used by tests
  gdal-bin python3-numpy python3-crcmod pcl-tools python3-open3d python3-opencv jq libglib2.0-bin dpkg-dev
  libimage-exiftool-perl libtiff-tools
  # rendering the HTML quality report headless
  chromium
)

LASZIP_PACKAGES=(liblaszip8 liblaszip-api8 liblaszip-dev)

missing_apt_packages() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$pkg"
    fi
  done
}

# The mirror URI the system already uses, so we never name a host ourselves.
configured_mirror_uri() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "install-deps: no Debian mirror URI found in the apt sources" >&2
    exit 1
  fi
  printf '%s\n' "${uri%/}"
}

# A private apt configuration: its own source list, lists and cache, so the system's sources
# are never touched.
private_apt() {
  local root="$1"; shift
  apt-get -o Dir::Etc::SourceList="$root/sources.list" \
          -o Dir::Etc::SourceParts="$root/sources.list.d" \
          -o Dir::State::Lists="$root/lists" \
          -o Dir::Cache::Archives="$root/archives" \
          -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" \
          -o APT::Get::List-Cleanup=0 "$@"
}

prepare_private_apt() {
  local root="$1" line="$2"
  mkdir -p "$root/lists/partial" "$root/archives/partial" "$root/sources.list.d"
  printf '%s\n' "$line" > "$root/sources.list"
  private_apt "$root" update -qq
}

install_system_packages() {
  local wanted=("${APT_PACKAGES[@]}")
  # Machines that ship their own Node.js keep it; Debian's npm would conflict with it.
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    wanted+=(nodejs npm)
  fi
  mapfile -t missing < <(missing_apt_packages "${wanted[@]}")
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# LASzip 3.5 is not in bookworm; trixie's binary packages install cleanly here.
install_laszip() {
  mapfile -t missing < <(missing_apt_packages "${LASZIP_PACKAGES[@]}")
  [ "${#missing[@]}" -eq 0 ] && return 0
  local mirror work
  mirror=$(configured_mirror_uri)
  work=$(mktemp -d)
  prepare_private_apt "$work" "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main"
  (cd "$work" && private_apt "$work" download "${LASZIP_PACKAGES[@]}")
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$work"/*.deb
  rm -rf "$work"
}

# Debian's librtklib-dev ships no rtklib.h; take it from Debian's own source package.
install_rtklib_header() {
  local header="$DEPS_DIR/include/rtklib.h"
  [ -s "$header" ] && return 0
  local mirror work
  mirror=$(configured_mirror_uri)
  work=$(mktemp -d)
  prepare_private_apt "$work" "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main"
  (cd "$work" && private_apt "$work" source --download-only rtklib)
  local tarball
  tarball=$(find "$work" -maxdepth 1 -name 'rtklib_*.orig.tar.*' | head -n 1)
  if [ -z "$tarball" ]; then
    echo "install-deps: the rtklib source package could not be downloaded" >&2
    exit 1
  fi
  local member
  member=$(tar -tf "$tarball" | grep -E '(^|/)src/rtklib\.h$' | head -n 1)
  mkdir -p "$DEPS_DIR/include"
  tar -xf "$tarball" -C "$work" "$member"
  install -m 0644 "$work/$member" "$header"
  rm -rf "$work"
}

install_system_packages
install_laszip
install_rtklib_header
echo "install-deps: all dependencies present"
