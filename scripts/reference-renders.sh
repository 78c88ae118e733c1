#!/usr/bin/env bash
# Renders the reference set with a korvane-render and writes one SHA-256 per render to a list:
# every factory program over the demo phrase, and settings from the default sound that reach each of the
# engine's paths (oscillator banks, unison, FM, comb, drive shapes, every filter structure with chords of
# two to four voices, the rooms, phaser, chorus, noise, arp and sequence modes, the melody, sixteen voices,
# glide, odd block sizes and rates).
#   scripts/reference-renders.sh KORVANE_RENDER OUT.sha256 [JOBS]
set -euo pipefail
tool=$(realpath "$1") out=$2 jobs=${3:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Standard MIDI files, one track at 480 ticks per quarter (120 BPM).
vlq() { # a delta time as a MIDI variable-length quantity, in printf escapes
    local v=$1 s
    s=$(printf '\\x%02x' $((v & 0x7f)))
    while ((v >>= 7)); do s=$(printf '\\x%02x' $(((v & 0x7f) | 0x80)))$s; done
    printf '%s' "$s"
}
chords() { # OUT TICKS "KEYS" ...: each chord held for TICKS, a sixteenth apart
    local file=$1 length=$2 track="" chord key first
    shift 2
    for chord in "$@"; do
        first=1
        for key in $chord; do
            track+="$(vlq $((first ? 120 : 0)))$(printf '\\x90\\x%02x\\x60' "$key")"; first=0
        done
        first=1
        for key in $chord; do
            track+="$(vlq $((first ? length : 0)))$(printf '\\x80\\x%02x\\x00' "$key")"; first=0
        done
    done
    track+='\x00\xff\x2f\x00'
    local bytes size
    bytes=$(printf "$track" | wc -c)
    size=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((bytes >> 24 & 255)) $((bytes >> 16 & 255)) $((bytes >> 8 & 255)) $((bytes & 255)))
    printf "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk$size$track" > "$file"
}
chords "$work/chords.mid" 720 "40 47" "45 52 57" "36 43 48 55" "52 55" "38 45 50 57"
chords "$work/sixteen.mid" 1920 "$(seq -s ' ' 36 3 81)"

worst="--set unison=1 --set waveBank=1 --set wavePosition=0.4 --set osc2=3 --set comb=0.5 --set drive=0.6
 --set driveMode=2 --set filterSelect=2 --set sustain=1 --set noise=0.1 --set lfoDepth=0.5 --set lfo2Depth=0.5
 --set lfo1Filter=0.5 --set lfo1Pitch=0.1 --set lfo1Morph=0.5 --set lfo1Amp=0.3 --set lfo1Pan=0.5 --set lfo1FM=0.4
 --set lfo2Filter=-0.4 --set lfo2Pitch=0.05 --set lfo2Morph=-0.3 --set lfo2Amp=0.2 --set lfo2Pan=-0.5
 --set lfo2FM=0.3 --set chorus=0.5 --set delay=0.4 --set delayDamp=0.3 --set space=0.4 --set roomMode=1
 --set roomDamp=0.2 --set roomSize=1.5 --set phaserMix=0.5 --set fxLowCut=60 --set fxHighCut=15000
 --set stereoWidth=1.5"
worst=$(echo $worst) # one line
chordsMid="$work/chords.mid --tail 0.5"

{
    for p in $(seq 0 239); do echo "program-$(printf %03d "$p") --program $p --seconds 4.5"; done
    cat <<LIST
default --init --seconds 4.5
unison-triple --init --set unison=1 --seconds 4.5
osc2-octave-fifth --init --set osc2=1 --set unison=1 --set osc2=2 --seconds 3
fm --init --set osc2=3 --set lfo1FM=0.5 --set lfoDepth=0.6 --seconds 4.5
spectral-original --init --set waveBank=1 --set waveSet=0 --set wavePosition=0.3 --set lfo1Morph=0.6 --set lfoDepth=0.5 --seconds 4.5
spectral-digital --init --set waveBank=1 --set waveSet=1 --set wavePosition=0.7 --set unison=1 --seconds 4.5
spectral-vocal --init --set waveBank=1 --set waveSet=2 --set wavePosition=1 --set osc2=3 --seconds 4.5
spectral-hollow --init --set waveBank=1 --set waveSet=3 --set wavePosition=0 $chordsMid
comb --init --set comb=0.6 $chordsMid
drive-soft --init --set drive=0.8 --set driveMode=0 $chordsMid
drive-hard --init --set drive=0.8 --set driveMode=1 $chordsMid
drive-fold --init --set drive=0.8 --set driveMode=2 --set comb=0.3 $chordsMid
legacy-lp12 --init --set filterSelect=0 --set filterMode=0 --set resonance=0.8 $chordsMid
legacy-acid24 --init --set filterSelect=0 --set filterMode=1 --set resonance=0.8 $chordsMid
legacy-bandpass --init --set filterSelect=0 --set filterMode=2 --set resonance=0.8 $chordsMid
multi-lp12 --init --set filterSelect=1 --set resonance=0.7 --set filterEnvMode=1 $chordsMid
multi-lp24 --init --set filterSelect=2 --set resonance=0.7 $chordsMid
multi-hp12 --init --set filterSelect=3 --set resonance=0.7 $chordsMid
multi-hp24 --init --set filterSelect=4 --set resonance=0.7 $chordsMid
multi-bp12 --init --set filterSelect=5 --set resonance=0.7 $chordsMid
multi-bp24 --init --set filterSelect=6 --set resonance=0.7 --set filterEnvMode=1 $chordsMid
room-cave --init --set space=0.6 --set roomMode=0 --set roomDamp=0.4 --set roomSize=0.5 --seconds 4.5
room-diffuse --init --set space=0.6 --set roomMode=1 --set roomDamp=0.5 --set roomSize=1.7 --seconds 4.5
phaser --init --set phaserMix=0.6 --set phaserDepth=0.9 --set phaserRate=2 --seconds 4.5
chorus-width --init --set chorus=0.6 --set chorusDepth=1.5 --set stereoWidth=1.4 --set fxLowCut=200 --set fxHighCut=5000 --seconds 4.5
noise-chords --init --set noise=0.3 --set lfoShape=2 --set lfoDepth=0.4 $chordsMid
noise-hold-zero --init --set noise=0 --set lfoShape=2 --set lfoDepth=0.4 --set lfo1Pan=0.7 $chordsMid
arp-up --init --set arp=1 --set arpRate=1 --set glide=0.08 --set accent=0.7 $chordsMid
arp-updown --init --set arp=2 --set arpOctaves=2 --set arpLatch=1 --set arpGate=0.3 $chordsMid
sequence-acid --init --set sequenceMode=1 --set arpPattern=0 --seconds 4.5
sequence-melody --init --set sequenceMode=2 --set arpPattern=5 --seconds 4.5
melody --init --melody --seconds 4
worst-sixteen --init $worst $work/sixteen.mid --tail 0.3
glide-zap --init --set glide=0.2 --set pitchEnv=-24 --set pitchDecay=0.2 --seconds 4.5
block-one --init --set lfo2Depth=0.5 --set lfo2Filter=0.6 --block 1 --seconds 1
block-odd-rate --program 142 --block 37 --rate 44100 --seconds 3
rate-96k --init --set delaySync=0 --set delayMs=90 --set delay=0.5 --rate 96000 --seconds 3
LIST
} > "$work/cases.txt"

# The stored hashes were made when the WAV head had a reserved JUNK chunk, a 16-byte fmt chunk and no fact
# chunk. Each render's samples are hashed under that head, rebuilt from the render's rate and length, so that
# a change of the file's layout moves no hash and a hash still moves with any sample.
le() { # VALUE BYTES: little-endian, as printf escapes
    local v=$1 n=$2 s=""
    for ((; n > 0; n--)); do s+=$(printf '\\x%02x' $((v & 255))); v=$((v >> 8)); done
    printf '%s' "$s"
}
samples_hash() { # WAV
    local file=$1 offset=12 tag size rate=0 data
    while :; do
        tag=$(dd if="$file" bs=1 skip="$offset" count=4 2> /dev/null)
        size=$(od -A n -t u4 -j $((offset + 4)) -N 4 "$file" | tr -d ' ')
        [ -n "$size" ] || return 1
        [ "$tag" = "fmt " ] && rate=$(od -A n -t u4 -j $((offset + 12)) -N 4 "$file" | tr -d ' ')
        [ "$tag" = data ] && break
        offset=$((offset + 8 + size + size % 2))
    done
    data=$(($(stat -c %s "$file") - offset - 8))
    {
        printf "RIFF$(le $((96 + data)) 4)WAVEJUNK$(le 52 4)$(le 0 52)fmt $(le 16 4)$(le 3 2)$(le 2 2)"
        printf "$(le "$rate" 4)$(le $((rate * 8)) 4)$(le 8 2)$(le 32 2)data$(le "$data" 4)"
        tail -c +$((offset + 9)) "$file"
    } | sha256sum | cut -d' ' -f1
}
render() { # NAME ARGS...
    local name=$1 hash; shift
    "$tool" "$@" --quiet --output "$work/$name.wav" && hash=$(samples_hash "$work/$name.wav") \
        && printf '%s  %s\n' "$hash" "$name" > "$work/$name.sha" \
        || echo "korvane-render failed for $name" >&2
    rm -f "$work/$name.wav"
}
export -f render samples_hash le
export tool work
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 bash -c 'render "$@"' _ < "$work/cases.txt"
cases=$(wc -l < "$work/cases.txt")
made=$(cat "$work"/*.sha | wc -l)
[ "$made" -eq "$cases" ] || { echo "only $made of $cases renders succeeded" >&2; exit 1; }
cat "$work"/*.sha | sort -k 2 > "$out"
