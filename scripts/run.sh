#!/usr/bin/env bash
# Builds Korvane (Release), installs the VST3 and LV2 bundles for this user and starts the standalone
# synthesizer. Without a display it renders the built-in demo to a WAV file instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# The tests stay configured (this builds only what it installs), so build/release serves the test command too.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target Korvane_VST3 Korvane_LV2 Korvane_Standalone korvane-render

artefacts=build/release/Korvane_artefacts/Release
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Korvane.vst3" "$HOME/.lv2/Korvane.lv2"
cp -r "$artefacts/VST3/Korvane.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/Korvane.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/Korvane.vst3 and $HOME/.lv2/Korvane.lv2"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$artefacts/Standalone/Korvane"
fi
demo="$PWD/korvane-demo.wav"
build/release/tools/korvane-render --output "$demo"
echo "No display: rendered the demo to $demo"
