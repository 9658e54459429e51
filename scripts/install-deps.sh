#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking Orvan need.
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache
    # the framework and what it links
    juce-modules-source libasound2-dev libcurl4-gnutls-dev libflac-dev libogg-dev libvorbis-dev
    libfreetype-dev libfontconfig1-dev libgl-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libjack-jackd2-dev
    # LV2: headers, the reference host library and the validator
    lv2-dev liblilv-dev lilv-utils sordi
    # LV2: a second command-line host, and clicks and pictures for the LV2 window's host
    lv2file libxtst-dev libpng-dev
    # loudness and true peak for orvan-render's reports
    libebur128-dev
    # the Debian package's test reads the installed manual pages
    man-db
    # tests, benchmarks, fuzzing
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    # headless windows, artwork, fonts for Japanese and Chinese texts, a reference limiter
    xvfb xauth x11-utils librsvg2-bin fonts-noto-cjk x42-plugins python3
    # the standalone as a JACK client: a private JACK server with its dummy driver in the tests
    jackd2
    # the package test: the menu entry, its icon and the AppStream description, as desktops
    # and software centres read them
    desktop-file-utils appstream python3-gi gir1.2-gtk-3.0 lintian
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to give the audio group realtime priority; the tests run JACK without
# realtime scheduling, so the answer is no, given beforehand instead of at a prompt.
echo "jackd2 jackd/tweak-rt-limits boolean false" | $sudo debconf-set-selections
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
