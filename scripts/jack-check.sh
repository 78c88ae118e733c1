#!/usr/bin/env bash
# Plays the standalone through JACK: a dummy JACK server, the app on it (JACK chosen in its settings),
# one note from a JACK MIDI client into the app's "Korvane MIDI:midi_in", the app's output recorded and
# checked to be sounding at the note's pitch. Usage: scripts/jack-check.sh <build folder>
set -euo pipefail
build=${1:?build folder}
app="$build/Korvane_artefacts/Release/Standalone/Korvane"
[ -x "$app" ] || app="$build/Korvane_artefacts/Standalone/Korvane"
[ -x "$app" ] || { echo "no standalone in $build" >&2; exit 1; }
app=$(realpath "$app")

work=$(mktemp -d)
pids=()
cleanup() {
    # Each background process leads a process group of its own: the clients go first, the server last, and
    # whatever ignores the polite signal (jack_midiseq does) is killed after a moment.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "-${pids[i]}" 2>/dev/null || true; done
    for _ in $(seq 1 20); do
        alive=0
        for pid in "${pids[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A server of its own name, so another JACK server on the machine is left alone.
export JACK_DEFAULT_SERVER="korvane-check-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
mkdir -p "$work/home/.config"
cat > "$work/home/.config/Korvane.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
SETTINGS

# Few ports keep the server's shared memory small: a container's /dev/shm is often 64 MB, where the default
# port count makes jackd die of a bus error. Realtime scheduling is not what is checked here.
setsid timeout -k 5 120 jackd --no-realtime -p 64 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
    > "$work/jackd.log" 2>&1 &
pids+=($!)
if ! timeout 15 jack_wait -w -t 15 > /dev/null 2>&1; then
    echo "the JACK server did not start; it printed:" >&2
    cat "$work/jackd.log" >&2
    df -h /dev/shm >&2 || true
    exit 1
fi

HOME="$work/home" setsid timeout -k 5 120 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$app" > "$work/app.log" 2>&1 &
pids+=($!)
ports() { jack_lsp 2>/dev/null || true; }
for _ in $(seq 1 120); do
    ports | grep -qx 'Korvane MIDI:midi_in' && ports | grep -qx 'Korvane:out_1' && break
    sleep 0.25
done
if ! ports | grep -qx 'Korvane MIDI:midi_in' || ! ports | grep -qx 'Korvane:out_1'; then
    echo "the standalone did not appear on the JACK server; its ports:" >&2
    ports >&2
    cat "$work/app.log" >&2
    exit 1
fi

# A4 (440 Hz) held for half a second in every second.
setsid timeout -k 5 60 jack_midiseq Note 48000 0 69 24000 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 40); do ports | grep -qx 'Note:out' && break; sleep 0.25; done
jack_connect Note:out 'Korvane MIDI:midi_in'

timeout -k 5 30 jack_rec -f "$work/out.wav" -d 3 Korvane:out_1 Korvane:out_2 > /dev/null 2>&1

python3 - "$work/out.wav" <<'PY'
import math, struct, sys, wave

with wave.open(sys.argv[1]) as w:
    rate, channels, width, frames = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
    raw = w.readframes(frames)
if width != 2:
    sys.exit(f"unexpected sample width {width}")
samples = struct.unpack(f"<{len(raw) // 2}h", raw)
left = [s / 32768.0 for s in samples[0::channels]]
peak = max(abs(s) for s in left)
rms = math.sqrt(sum(s * s for s in left) / len(left))
print(f"recorded {len(left)} frames at {rate} Hz: peak {peak:.3f}, rms {rms:.4f}")
if rms < 1e-3:
    sys.exit("the recording is silent")

def power(f):  # Goertzel over the whole recording
    k = 2.0 * math.cos(2.0 * math.pi * f / rate)
    s1 = s2 = 0.0
    for x in left:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2

note = power(440.0)
neighbours = {f: power(f) for f in (440.0 * 2 ** (-1 / 12), 440.0 * 2 ** (1 / 12), 440.0 * 2 ** (-1 / 24), 440.0 * 2 ** (1 / 24))}
print("power at 440 Hz %.3g; at its neighbours %s" % (note, ", ".join("%.1f Hz %.3g" % kv for kv in neighbours.items())))
if any(note < 4.0 * p for p in neighbours.values()):
    sys.exit("the recording does not sound at the note's pitch")
PY
echo "the standalone played the JACK note at its pitch"
