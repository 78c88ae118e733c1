#!/usr/bin/env bash
# Plays the LV2 build in Ardour, headless (ardour7-lua on the dummy backend): a session at 120 BPM with
# the plug-in on a MIDI track, the "Fractal Ladder" arpeggio preset and one held note a tenth of a beat
# into bar 2, exported twice, from bar 1 and from beat 3. The arp steps must fall on the session's
# grid in both exports, where korvane-render (a host reporting the beat in every block) puts them.
# Too heavy for the host checks; a developer runs it after changing the host sync or the LV2 build.
# Needs Debian's ardour package. Usage: scripts/ardour-check.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
artefacts="$PWD/$build/Korvane_artefacts/Release"
command -v ardour7-lua > /dev/null || { echo "ardour7-lua not found (apt-get install ardour)" >&2; exit 1; }
[ -d "$artefacts/LV2/Korvane.lv2" ] || { echo "no LV2 bundle in $artefacts" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/ardour7/scripts" "$work/out"

# 120 BPM at 48 kHz: a beat is 24000 samples. The note is held from beat 4.1 for four beats.
note_on=98400
note_off=$((note_on + 4 * 24000))

# A MIDI track's region would need the session's MIDI sources, which ardour7-lua cannot create; a
# small generator before the instrument plays the note at its session sample instead.
cat > "$work/config/ardour7/scripts/korvane_check_note.lua" <<EOF
ardour { ["type"] = "dsp", name = "Korvane Check Note", category = "Utility", license = "MIT",
         author = "Korvane", description = [[One held note at fixed session samples.]] }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then return end
	local start, cnt = Session:transport_sample (), 1
	for _, e in ipairs ({ { $note_on, 0x90, 100 }, { $note_off, 0x80, 0 } }) do
		if e[1] >= start and e[1] < start + n_samples then
			midiout[cnt] = { time = e[1] - start + 1, data = { e[2], 48, e[3] } }
			cnt = cnt + 1
		end
	end
end
EOF

cat > "$work/session.lua" <<EOF
ARDOUR.config():set_output_auto_connect(0)
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$work/session", "korvane", 48000)
assert(s, "create_session failed")
local info = ARDOUR.LuaAPI.new_plugin_info("https://korvane.audio/plugins/korvane", ARDOUR.PluginType.LV2)
assert(not info:isnil(), "Ardour does not find the Korvane LV2 bundle")
local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
	ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, info, nil, nil, 1,
	"Korvane", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert(tracks:size() == 1, "MIDI track not created")
local track = tracks:front():to_track()
track:output():disconnect_all(nil)
for c = 0, 1 do track:output():audio(c):connect(s:master_out():input():audio(c):name()) end
local plugin = track:nth_plugin(0):to_insert():plugin(0)
local preset = plugin:preset_by_label("Fractal Ladder")
assert(preset, "no preset Fractal Ladder")
assert(plugin:load_preset(preset), "the preset did not load")
local note = ARDOUR.LuaAPI.new_luaproc(s, "Korvane Check Note")
assert(not note:isnil(), "note generator not found")
assert(track:add_processor_by_index(note, 0, nil, true) == 0, "note generator not added")
local function export(name, from, to)
	local e = s:simple_export()
	e:set_folder("$work/out")
	e:set_name(name)
	e:set_range(from, to)
	assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "WAV export preset not found")
	assert(e:run_export(), "export failed")
end
export("from-bar-1", 0, 336000)
export("from-beat-3", 48000, 336000)
close_session()
EOF
XDG_CONFIG_HOME="$work/config" LV2_PATH="$artefacts/LV2" ardour7-lua "$work/session.lua" > "$work/ardour.log" 2>&1 \
    || { cat "$work/ardour.log"; echo "ardour7-lua failed" >&2; exit 1; }

# The same note through korvane-render, whose play head reports the beat in every block.
python3 - "$work/note.mid" <<'EOF'
import struct, sys
def vlq(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7f) | 0x80)
        n >>= 7
    return bytes(out)
# 960 ticks a beat, 120 BPM: on at beat 4.1, off four beats later.
events = vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")
events += vlq(3936) + b"\x90\x30\x64" + vlq(3840) + b"\x80\x30\x00" + vlq(0) + b"\xff\x2f\x00"
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 960) + b"MTrk" + struct.pack(">I", len(events)) + events)
EOF
program=$("$build/tools/korvane-render" --list-programs | awk -F '\t' '$3 == "Fractal Ladder" { print $1 }')
"$build/tools/korvane-render" --quiet --program "$program" --midi "$work/note.mid" --tempo 120 --seconds 7 \
    --output "$work/out/render.wav"

python3 - "$work/out/from-bar-1.wav" "$work/out/from-beat-3.wav" "$work/out/render.wav" "$note_on" <<'EOF'
import struct, sys

def read(path):
    """First channel of a PCM or float WAV, as floats."""
    with open(path, "rb") as f:
        data = f.read()
    i, fmt = 12, b""
    while i + 8 <= len(data):
        cid, size = data[i:i + 4], struct.unpack("<I", data[i + 4:i + 8])[0]
        if cid == b"fmt ":
            fmt = data[i + 8:i + 8 + size]
        elif cid == b"data":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
            if tag == 0xFFFE:  # extensible: the sub-format's tag leads its GUID
                tag = struct.unpack("<H", fmt[24:26])[0]
            body, step = data[i + 8:i + 8 + size], channels * bits // 8
            if tag == 3:
                return [struct.unpack_from("<f", body, k)[0] for k in range(0, len(body) - step + 1, step)]
            scale = float(1 << (bits - 1))
            return [int.from_bytes(body[k:k + bits // 8], "little", signed=True) / scale
                    for k in range(0, len(body) - step + 1, step)]
        i += 8 + size + (size & 1)
    sys.exit("no audio in " + path)

def onset(x):
    return next(i for i, v in enumerate(x) if abs(v) > 0.01)

def envelope(x, hop):
    return [max(abs(v) for v in x[i:i + hop]) for i in range(0, len(x) - hop, hop)]

def lag(a, b, start, length, search):
    """The shift L that best lines b[t + L] up with a[t] over [start, start + length)."""
    hop = 8
    ea, eb = envelope(a, hop), envelope(b, hop)
    coarse = hop * min(range(-search // hop, search // hop + 1),
                       key=lambda L: sum(abs(ea[t] - eb[t + L]) for t in range(start // hop, (start + length) // hop)
                                         if 0 <= t + L < len(eb)))
    return min(range(coarse - hop, coarse + hop + 1),
               key=lambda L: sum(abs(a[t] - b[t + L]) for t in range(start, start + length, 3) if 0 <= t + L < len(b)))

bar1, beat3, render = read(sys.argv[1]), read(sys.argv[2]), read(sys.argv[3])
note = int(sys.argv[4])
beat3 = [0.0] * 48000 + beat3  # on the session's sample axis
print("ardour: the note sounds from session sample %d (export from bar 1) and %d (from beat 3); korvane-render %d"
      % (onset(bar1), onset(beat3), onset(render)))
# From the second step on (the first plays with the note): an eighth beat later, for four beats.
window = (note + 3000, 4 * 24000)
from_beat3, from_render = lag(bar1, beat3, *window, 3000), lag(bar1, render, *window, 3000)
print("ardour: arp steps of the export from beat 3 lie %+d samples from those of the export from bar 1; "
      "korvane-render's %+d samples" % (from_beat3, from_render))
sys.exit(0 if from_beat3 == 0 and from_render == 0 else 1)
EOF
echo "ardour: both exports keep the arp on the session's grid"
