#!/usr/bin/env bash
# Installs what Korvane needs to build, test and run on Debian 12. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev
    libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev libjack-jackd2-dev
    libgtest-dev googletest libbenchmark-dev
    libebur128-dev
)
if [ "${1:-}" = "--test" ] || [ "${1:-}" = "--package" ]; then
    # The Debian package: its dependencies, the icons resized from the logo, and its checks.
    packages+=(dpkg-dev imagemagick lintian appstream desktop-file-utils)
fi
if [ "${1:-}" = "--test" ]; then
    # Sanitizer, fuzzing and host-check tools used only by the test command.
    packages+=(clang libclang-rt-dev clang-22 libclang-rt-22-dev llvm lilv-utils liblilv-dev lv2-dev jalv jackd2 xvfb xauth)
    # The JACK run records with jackd2's jack_rec and checks the recording's pitch in Python.
    packages+=(python3)
    # The package check installs the package with dpkg: the libraries it depends on beyond the build's.
    packages+=(libxss1)
    # The editor's snapshots are drawn with the framework's default typeface, which resolves to this one.
    packages+=(fonts-dejavu-core)
    # The host checks take screenshots of the editor under Xvfb and look at them.
    packages+=(imagemagick)
    # GNU time reports the renderer's peak memory on a long render; sox reads its WAV files as another program would.
    packages+=(time sox)
    # qemu runs the renderer on an emulated CPU without AVX, where the baseline render stages run.
    [ "$(uname -m)" = "x86_64" ] && packages+=(qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
