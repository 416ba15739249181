# Debian packages Kelvara builds and tests with; sourced by scripts/run and scripts/test.
# Installs only what is missing, with sudo when not root.

BUILD_PACKAGES="cmake g++ make pkg-config qt6-base-dev qt6-translations-l10n libjpeg62-turbo-dev libpng-dev zlib1g-dev libcli11-dev nlohmann-json3-dev liblcms2-dev libexif-dev libopencv-core-dev libopencv-imgproc-dev libtbb-dev liblapack-dev libblas-dev libglx-dev libheif-dev libwebp-dev"
TEST_PACKAGES="libgtest-dev libbenchmark-dev"
# scripts/package: CPack's .deb generator reads the programs' library needs with these.
PACKAGE_PACKAGES="dpkg-dev file"
# scripts/check-package: the menu entry, software-centre data and manual pages checked as a desktop would.
PACKAGE_CHECK_PACKAGES="desktop-file-utils appstream man-db"
# Only scripts/fuzz needs these: clang and its libFuzzer runtime.
FUZZ_PACKAGES="clang libclang-rt-dev"

ensure_packages() {
    missing=""
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        case "$status" in
            "install ok installed") ;;
            *) missing="$missing $package" ;;
        esac
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

jobs() { nproc 2>/dev/null || echo 2; }
