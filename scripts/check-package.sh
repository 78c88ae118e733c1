#!/usr/bin/env bash
# Installs the Debian package with dpkg -i, checks that hosts find the plug-ins in the system folders,
# that the installed standalone opens and korvane-render renders, then removes the package and checks
# that no file of it is left. Usage: scripts/check-package.sh PACKAGE.deb BUILD_DIR (for the host checks)
set -euo pipefail
deb=$1
build=${2:-build/release}
uri="https://korvane.audio/plugins/korvane"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
pids=()
installed=0
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ "$installed" -eq 1 ] && $sudo dpkg -r korvane > /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package check failed: $*" >&2; exit 1; }

$sudo dpkg -i "$deb" > "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
installed=1
dpkg-query -L korvane > "$work/files.txt"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' korvane)"

# A fresh home, so that only the system folders are searched (no bundles in ~/.lv2 or ~/.vst3).
export HOME="$work/home"
mkdir -p "$HOME"
unset LV2_PATH
lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri from /usr/lib/lv2"
"$build/tools/korvane-lv2-check" /usr/lib/lv2/Korvane.lv2 || fail "the installed LV2 bundle fails its check"
"$build/tools/korvane-host-check" /usr/lib/vst3/Korvane.vst3 || fail "the installed VST3 bundle fails its check"
echo "hosts: lv2ls lists Korvane; the LV2 and VST3 checks pass on /usr/lib/lv2 and /usr/lib/vst3"

desktop-file-validate /usr/share/applications/audio.korvane.synth.desktop || fail "the desktop entry is invalid"
appstreamcli validate --no-net /usr/share/metainfo/audio.korvane.synth.metainfo.xml > /dev/null \
    || fail "the AppStream metainfo is invalid"
[ -s /usr/share/icons/hicolor/256x256/apps/korvane.png ] || fail "no icon"
man -w korvane-render > /dev/null || fail "no man page for korvane-render"

Xvfb :96 -screen 0 1280x900x24 > "$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY=:96 korvane > "$work/standalone.log" 2>&1 &
app=$!
pids+=($app)
sleep 5
kill -0 "$app" 2>/dev/null || { cat "$work/standalone.log"; fail "the installed standalone did not stay up under Xvfb"; }
import -display :96 -window root "$work/standalone.png" || fail "cannot take a screenshot of the standalone"
colours=$(identify -format '%k' "$work/standalone.png")
histogram=$(/usr/bin/convert "$work/standalone.png" -format %c histogram:info:-)
[ "$colours" -gt 500 ] && grep -qi 'B9EE72' <<<"$histogram" || fail "the installed standalone shows no editor"
kill "$app"
echo "standalone: /usr/bin/korvane shows its editor under Xvfb"

(cd "$work" && korvane-render --quiet --seconds 2 --output demo.wav)
[ "$(stat -c %s "$work/demo.wav")" -eq $((2 * 48000 * 8 + 58)) ] || fail "korvane-render wrote no 2-second demo"
echo "korvane-render: $(korvane-render --version) rendered the demo"
# Built with Debian's flags, the installed renderer still makes every reference render bit for bit.
"$(dirname "$0")/../tests/tools/reference-renders.sh" /usr/bin/korvane-render > "$work/references.log" 2>&1 \
    || { cat "$work/references.log"; fail "the installed korvane-render does not make the reference renders"; }
echo "korvane-render: $(tail -1 "$work/references.log")"

$sudo dpkg -r korvane > "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
installed=0
left=$(while read -r path; do
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *Korvane* || "$path" == */korvane ]]; }; then echo "$path"; fi
done < "$work/files.txt")
[ -z "$left" ] || fail "dpkg -r left:"$'\n'"$left"
echo "removed: dpkg -r left no file behind"
