#!/usr/bin/env bash
# Command-line behaviour of korvane-render: help, bad inputs, never overwriting an input, float WAVs.
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description, expected exit status, command...
    local what=$1 want=$2; shift 2
    "$@" > "$work/out.txt" 2> "$work/err.txt"
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $what: exit $got, expected $want"; cat "$work/err.txt"; failures=$((failures + 1))
    fi
}

check "help" 0 "$tool" --help
grep -q -- "--output" "$work/out.txt" || { echo "FAIL: help lists no options"; failures=$((failures + 1)); }

check "missing MIDI file" 1 "$tool" "$work/none.mid" --output "$work/a.wav"
grep -q "no such MIDI file" "$work/err.txt" || { echo "FAIL: no reason for a missing file"; failures=$((failures + 1)); }

head -c 300 /dev/urandom > "$work/noise.mid"
check "invalid MIDI file" 1 "$tool" "$work/noise.mid" --output "$work/a.wav"
grep -q "not a valid Standard MIDI File" "$work/err.txt" || { echo "FAIL: no reason for an invalid file"; failures=$((failures + 1)); }
[ -e "$work/a.wav" ] && { echo "FAIL: a WAV was written for an invalid input"; failures=$((failures + 1)); }

# One track, 480 ticks per quarter: middle C for one beat.
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x0d\x00\x90\x3c\x64\x83\x60\x80\x3c\x00\x00\xff\x2f\x00' > "$work/c.mid"
cp "$work/c.mid" "$work/c-before.mid"
check "output onto the input" 2 "$tool" "$work/c.mid" --output "$work/c.mid"
cmp -s "$work/c.mid" "$work/c-before.mid" || { echo "FAIL: the input was changed"; failures=$((failures + 1)); }

check "unknown option" 2 "$tool" --frobnicate
check "bad rate" 2 "$tool" --rate 100
check "rate with a giant exponent" 2 "$tool" --rate 1e99999999999999999999
check "unknown parameter" 1 "$tool" --set nothing=1 --output "$work/a.wav"
check "parameter out of range" 1 "$tool" --set cutoff=5 --output "$work/a.wav"
check "parameter at the ends of its range" 0 "$tool" --set attack=0.001 --set resonance=0.95 --seconds 0.1 --output "$work/e.wav" --quiet

check "render a MIDI file" 0 "$tool" "$work/c.mid" --rate 44100 --tail 0.5 --output "$work/c.wav" --quiet
# RIFF/WAVE with IEEE float (format 3), two channels, 44100 Hz, 32 bits.
fmt=$(grep -obUa 'fmt ' "$work/c.wav" | head -1 | cut -d: -f1)
header=$(od -A n -t u2 -j $((fmt + 8)) -N 16 "$work/c.wav" | tr -s ' ')
case "$header" in
    " 3 2 44100 0 "*" 32") ;;
    *) echo "FAIL: not a stereo 32-bit float WAV at 44100 Hz: $header"; failures=$((failures + 1)) ;;
esac

check "start from the default sound" 0 "$tool" --init --seconds 0.2 --output "$work/i.wav" --quiet
check "set by choice name" 0 "$tool" --set arp=Up --set "arpRate=1/16" --seconds 1 --output "$work/d.wav" --quiet

if [ "$failures" -eq 0 ]; then echo "korvane-render command line: all checks passed"; fi
exit "$failures"
