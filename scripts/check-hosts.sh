#!/usr/bin/env bash
# Loads the built plug-in in real hosts: lilv (lv2info), a VST3 host (korvane-host-check), jalv under a
# dummy JACK server, the standalone app under Xvfb, and the command-line renderer. Usage: scripts/check-hosts.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
artefacts="$build/Korvane_artefacts/Release"
uri="https://korvane.audio/plugins/korvane"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "host check failed: $*" >&2; exit 1; }

export LV2_PATH="$PWD/$artefacts/LV2"
info=$(lv2info "$uri") || fail "lilv cannot load the LV2 bundle"
grep -q "Name:.*Korvane" <<<"$info" || fail "LV2 bundle has no plug-in named Korvane"
[ "$(grep -c 'lv2core#AudioPort' <<<"$info")" -eq 2 ] || fail "LV2 plug-in must have exactly two audio ports"
[ "$(grep -c 'a lv2:Parameter' "$LV2_PATH/Korvane.lv2/dsp.ttl")" -eq 86 ] || fail "LV2 bundle must list 86 parameters"
presets=$(sed -n '/Presets:/,/^$/p' <<<"$info" | grep -c '[A-Za-z]' || true)
[ "$presets" -eq 241 ] || fail "LV2 host must list 240 factory presets (saw $((presets - 1)))"
grep -q "Root Pressure" <<<"$info" || fail "LV2 presets do not carry the factory names"
echo "lv2info: bundle loads, stereo out, 86 parameters, 240 factory presets"

# What independent validators read: numbers on float parameters as float literals, a license, no empty
# maintainer fields, and the plug-in entry points as the binaries' only exported symbols.
integers=$(awk 'BEGIN { RS = "" } /rdfs:range atom:Float/ {
        n = split($0, line, "\n")
        for (i = 1; i <= n; i++)
            if (line[i] ~ /(lv2:(default|minimum|maximum)|rdf:value)[ \t]+[-+]?[0-9]+[ \t]*[;.]?[ \t]*$/) print $1 ":" line[i]
    }' "$LV2_PATH/Korvane.lv2/dsp.ttl")
[ -z "$integers" ] || fail "float parameters with integer literals in dsp.ttl:"$'\n'"$integers"
grep -q 'doap:license <http://spdx.org/licenses/GPL-3.0-or-later>' "$LV2_PATH/Korvane.lv2/dsp.ttl" || fail "dsp.ttl states no license"
! grep -n '<>' "$LV2_PATH/Korvane.lv2/"*.ttl || fail "the bundle's TTL has empty fields (above)"
exports() { # binary, the symbols it may export
    local got
    got=$(nm -D --defined-only "$1" | awk '{ print $3 }' | sort | xargs)
    [ "$got" = "$2" ] || fail "$1 exports more than the entry points ($2):"$'\n'"$(tr ' ' '\n' <<<"$got" | head -20)"
}
exports "$artefacts/VST3/Korvane.vst3/Contents/x86_64-linux/Korvane.so" "GetPluginFactory ModuleEntry ModuleExit"
for binary in $(sed -n 's/.*lv2:binary <\(.*\)>.*/\1/p' "$LV2_PATH/Korvane.lv2/manifest.ttl" | sort -u); do
    exports "$LV2_PATH/Korvane.lv2/$binary" "lv2_descriptor lv2ui_descriptor"
done
echo "metadata: float literals on float parameters, a license, no empty fields, only entry points exported"

# LV2 values through lilv: the choice parameters' scale points and ranges as hosts read them, and the
# values the plug-in reports on its output after activation, a preset and a state restore.
[ -x "$build/tools/korvane-lv2-check" ] || fail "korvane-lv2-check was not built (lilv headers: scripts/deps.sh --test)"
"$build/tools/korvane-lv2-check" "$LV2_PATH/Korvane.lv2" || fail "the LV2 bundle's choices or reported values are wrong"

"$build/tools/korvane-host-check" "$artefacts/VST3/Korvane.vst3" || fail "the VST3 host check failed"

# Few ports keep the server's shared memory small: a container's /dev/shm is often 64 MB, where the default
# port count makes jackd die of a bus error. No client may start a server of its own in its place.
export JACK_DEFAULT_SERVER=korvane-check JACK_NO_START_SERVER=1
jackd --no-realtime -p 64 -n korvane-check -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -w -t 15 > /dev/null 2>&1 || { cat "$work/jackd.log" >&2; fail "the JACK server did not start"; }
sleep 5 | jalv -n korvane "$uri" > "$work/jalv.log" 2>&1 || { cat "$work/jalv.log"; fail "jalv could not run the plug-in"; }
grep -q "Block length: 512" "$work/jalv.log" || { cat "$work/jalv.log"; fail "jalv did not activate the plug-in"; }
echo "jalv: plug-in instantiated and ran for 5 s under JACK"

Xvfb :97 -screen 0 1280x900x24 > "$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
HOME="$work" DISPLAY=:97 "$artefacts/Standalone/Korvane" > "$work/standalone.log" 2>&1 &
app=$!
pids+=($app)
sleep 5
kill -0 "$app" 2>/dev/null || { cat "$work/standalone.log"; fail "the standalone app did not stay up under Xvfb"; }
echo "standalone: running under Xvfb after 5 s"

# --- The editor, as users see it: the standalone window's screenshot, the LV2 UI inside jalv.gtk3, and
# the VST3 editor opened and closed many times while notes play.
# A window's picture with the editor on it has hundreds of colours and the editor's accent green.
editor_picture() {
    local shot=$1 what=$2 colours histogram
    colours=$(identify -format '%k' "$shot") || fail "$what: no screenshot"
    [ "$colours" -gt 500 ] || fail "$what: the screenshot $shot looks blank ($colours colours)"
    histogram=$(/usr/bin/convert "$shot" -format %c histogram:info:-) || fail "$what: cannot read $shot"
    grep -qi 'B9EE72' <<<"$histogram" || fail "$what: the screenshot $shot does not show the editor"
}
import -display :97 -window root "$build/standalone-editor.png" || fail "cannot take a screenshot of the standalone app"
editor_picture "$build/standalone-editor.png" "standalone"
kill "$app" 2>/dev/null || true
echo "standalone: the editor is on screen ($build/standalone-editor.png)"

DISPLAY=:97 jalv.gtk3 "$uri" > "$work/jalv-ui.log" 2>&1 &
ui=$!
pids+=($ui)
sleep 6
kill -0 "$ui" 2>/dev/null || { cat "$work/jalv-ui.log"; fail "jalv.gtk3 ended while showing the plug-in's UI"; }
grep -q "UI:.*korvane" "$work/jalv-ui.log" || { cat "$work/jalv-ui.log"; fail "jalv.gtk3 found no UI of the plug-in"; }
import -display :97 -window root "$build/jalv-editor.png" || fail "cannot take a screenshot of jalv.gtk3"
editor_picture "$build/jalv-editor.png" "jalv.gtk3"
kill "$ui" 2>/dev/null || true
wait "$ui" 2>/dev/null || true
echo "jalv.gtk3: the LV2 UI opened and ran for 6 s ($build/jalv-editor.png)"

DISPLAY=:97 "$build/tools/korvane-host-check" --editors "$artefacts/VST3/Korvane.vst3" || fail "the VST3 editor check failed"
# --- end of the editor checks

"$build/tools/korvane-render" --quiet --output "$work/demo.wav"
[ -s "$work/demo.wav" ] || fail "korvane-render wrote no demo"
echo "korvane-render: demo rendered"

# A function taking or returning 32-byte vectors is called differently from the AVX2 clones than from
# baseline code, so every such function must be inlined: an out-of-line copy may be called across the
# two and read garbage.
if nm -C "$build/tools/korvane-render" | grep -E '__vector\((4|8)\)'; then
    fail "out-of-line functions above pass 32-byte vectors; mark them [[gnu::always_inline]]"
fi
echo "vector calls: no out-of-line function passes 32-byte vectors"

# The render stages have an AVX2 clone beside the baseline one, chosen by the CPU: an emulated CPU
# without AVX must run the baseline stages and get the same samples, bit for bit.
if command -v qemu-x86_64 > /dev/null && [ "$(uname -m)" = "x86_64" ]; then
    sounds=("--init" "--program 100" "--program 200"
            "--init --set unison=Triple --set waveBank=Spectral --set osc2=FM --set comb=0.5 --set driveMode=Fold --set filterSelect=4 --set chorus=0.5 --set phaserMix=0.5 --set roomMode=Diffuse --set space=0.4 --set fxLowCut=60 --set fxHighCut=9000 --set lfo1Morph=0.5 --set noise=0.1")
    for i in "${!sounds[@]}"; do
        # shellcheck disable=SC2086
        "$build/tools/korvane-render" --quiet --seconds 3 ${sounds[$i]} --output "$work/native$i.wav"
        # shellcheck disable=SC2086
        qemu-x86_64 -cpu Westmere "$build/tools/korvane-render" --quiet --seconds 3 ${sounds[$i]} --output "$work/baseline$i.wav" \
            || fail "the renderer failed on a CPU without AVX (${sounds[$i]})"
        cmp -s "$work/native$i.wav" "$work/baseline$i.wav" || fail "a CPU without AVX renders other samples (${sounds[$i]})"
    done
    echo "baseline CPU: ${#sounds[@]} sounds render the same bits on an emulated CPU without AVX"
fi
