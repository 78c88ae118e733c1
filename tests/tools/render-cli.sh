#!/usr/bin/env bash
# Command-line behaviour of korvane-render: help, bad inputs and their exit codes, never overwriting an input,
# float WAVs in the standard layout, flat
# memory on a long render, no partial output from a failed one, the progress bar on a terminal only, the
# loudness meter's line and JSON.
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
grep -q -- "--output" "$work/out.txt" && grep -q -- "--loudness" "$work/out.txt" || { echo "FAIL: help lists no options"; failures=$((failures + 1)); }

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
# Usage errors exit 2 and name what is wrong; with --json the error is also one JSON object on stdout, even
# when --json comes after the fault.
while IFS='|' read -r what set reason; do
    check "$what" 2 "$tool" --set "$set" --output "$work/a.wav"
    grep -qF -- "$reason" "$work/err.txt" || { echo "FAIL: $what: said $(cat "$work/err.txt")"; failures=$((failures + 1)); }
done <<'CASES'
unknown parameter|nothing=1|unknown parameter in --set nothing=1
parameter out of range|cutoff=5|value out of range in --set cutoff=5 (25 .. 18000)
parameter not a number|cutoff=abc|not a number in --set cutoff=abc
unknown choice name|arp=Sideways|no such choice in --set arp=Sideways (arp takes Off, Up, Up / Down, or their numbers 0 .. 2)
choice number out of range|arp=3|no such choice in --set arp=3 (arp takes Off, Up
CASES
[ -e "$work/a.wav" ] && { echo "FAIL: a WAV was written after a usage error"; failures=$((failures + 1)); }
check "usage error as JSON" 2 "$tool" --set cutoff=abc --json --output "$work/a.wav"
[ "$(cat "$work/out.txt")" = '{"error": "not a number in --set cutoff=abc"}' ] \
    || { echo "FAIL: a usage error with --json printed: $(cat "$work/out.txt")"; failures=$((failures + 1)); }
check "input failure as JSON" 1 "$tool" "$work/none.mid" --json --output "$work/a.wav"
[[ "$(cat "$work/out.txt")" =~ ^\{\"error\":\ \"no\ such\ MIDI\ file:\ .*none.mid\"\}$ ]] \
    || { echo "FAIL: an input failure with --json printed: $(cat "$work/out.txt")"; failures=$((failures + 1)); }

# An output in a folder that does not exist is an output failure that says so, for the render and exports alike.
check "output in a missing folder" 1 "$tool" --seconds 0.1 --output "$work/nowhere/a.wav"
grep -qF "cannot write $work/nowhere/a.wav: the folder $work/nowhere does not exist" "$work/err.txt" \
    || { echo "FAIL: a missing folder said: $(cat "$work/err.txt")"; failures=$((failures + 1)); }
check "export into a missing folder" 1 "$tool" --save-patch "$work/nowhere/p.kvpatch"
grep -qF "the folder $work/nowhere does not exist" "$work/err.txt" \
    || { echo "FAIL: a missing export folder said: $(cat "$work/err.txt")"; failures=$((failures + 1)); }
check "parameter at the ends of its range" 0 "$tool" --set attack=0.001 --set resonance=0.95 --seconds 0.1 --output "$work/e.wav" --quiet

check "render a MIDI file" 0 "$tool" "$work/c.mid" --rate 44100 --tail 0.5 --output "$work/c.wav" --quiet
# The standard IEEE-float layout: RIFF, an 18-byte fmt chunk (format 3, two channels, 44100 Hz, 8-byte frames,
# 32 bits, cbSize 0), a fact chunk with the frame count, then the data; sox reads it without a warning.
frames=44100 # half a second of C and half a second of tail
layout=$(od -A n -t u4 -j 4 -N 4 "$work/c.wav"; od -A n -c -j 8 -N 8 "$work/c.wav"; od -A n -t u4 -j 16 -N 4 "$work/c.wav"
         od -A n -t u2 -j 20 -N 4 "$work/c.wav"; od -A n -t u4 -j 24 -N 8 "$work/c.wav"; od -A n -t u2 -j 32 -N 6 "$work/c.wav"
         od -A n -c -j 38 -N 4 "$work/c.wav"; od -A n -t u4 -j 42 -N 8 "$work/c.wav"; od -A n -c -j 50 -N 4 "$work/c.wav"
         od -A n -t u4 -j 54 -N 4 "$work/c.wav")
layout=$(echo $layout)
want="$((50 + frames * 8)) W A V E f m t 18 3 2 44100 352800 8 32 0 f a c t 4 $frames d a t a $((frames * 8))"
[ "$layout" = "$want" ] && [ "$(stat -c %s "$work/c.wav")" -eq $((58 + frames * 8)) ] \
    || { echo "FAIL: not the IEEE-float layout: $layout"; failures=$((failures + 1)); }
sox "$work/c.wav" -n stat 2> "$work/sox.txt"
grep -qi 'warn\|fail' "$work/sox.txt" && { echo "FAIL: sox warns: $(cat "$work/sox.txt")"; failures=$((failures + 1)); }
[ "$(soxi -t "$work/c.wav") $(soxi -e "$work/c.wav") $(soxi -s "$work/c.wav") $(soxi -r "$work/c.wav")" \
    = "wav Floating Point PCM $frames 44100" ] \
    || { echo "FAIL: sox reads $(soxi "$work/c.wav" 2>&1)"; failures=$((failures + 1)); }

# The loudness meter: one line of name=value pairs, or with --json one JSON object and nothing else; printed
# even with --quiet, for a MIDI file, a program and a patch alike. A full chord driven hard sits on the
# limit; silence has no integrated loudness.
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x1f\x00\x90\x30\x64\x00\x34\x64\x00\x37\x64\x00\x3b\x64\x8f\x00\x80\x30\x00\x00\x34\x00\x00\x37\x00\x00\x3b\x00\x00\xff\x2f\x00' > "$work/chord.mid"
check "loudness of a MIDI render" 0 "$tool" "$work/chord.mid" --init --tail 1 --loudness --quiet --output "$work/l.wav"
line=$(cat "$work/out.txt")
[[ "$line" =~ ^loudness\ integrated_lufs=-[0-9]+\.[0-9]{2}\ true_peak_dbtp=-?[0-9]+\.[0-9]{2}\ longest_run_at_limit=0\ samples=144000$ ]] \
    || { echo "FAIL: not one readable loudness line: $line"; failures=$((failures + 1)); }
lufs=$(sed -n 's/.*integrated_lufs=\([^ ]*\).*/\1/p' "$work/out.txt")
awk -v l="$lufs" 'BEGIN { exit !(l > -30 && l < -5) }' || { echo "FAIL: a plain chord measured $lufs LUFS"; failures=$((failures + 1)); }
check "loudness as JSON" 0 "$tool" "$work/chord.mid" --init --set drive=1 --set gain=1 --set cutoff=18000 --set sub=1 \
    --set unison=Triple --set driveMode=Hard --tail 1 --json --output "$work/l.wav"
json=$(cat "$work/out.txt")
num='-?[0-9]+\.[0-9]{2}'
if [[ "$json" =~ ^\{\"integrated_lufs\":\ ($num),\ \"true_peak_dbtp\":\ ($num),\ \"longest_run_at_limit\":\ ([0-9]+),\ \"samples\":\ 144000\}$ ]]; then
    awk -v l="${BASH_REMATCH[1]}" -v p="${BASH_REMATCH[2]}" -v r="${BASH_REMATCH[3]}" 'BEGIN { exit !(l > -12 && p >= 0 && r >= 8) }' \
        || { echo "FAIL: a clipped render measured as $json"; failures=$((failures + 1)); }
else
    echo "FAIL: not one JSON object and nothing else: $json"; failures=$((failures + 1))
fi
check "loudness of silence" 0 "$tool" --init --set gain=0 --seconds 1 --json --output "$work/l.wav"
grep -q '"integrated_lufs": null, "true_peak_dbtp": null, "longest_run_at_limit": 0' "$work/out.txt" \
    || { echo "FAIL: silence measured as: $(cat "$work/out.txt")"; failures=$((failures + 1)); }
"$tool" --program 30 --seconds 2 --quiet --save-patch "$work/p.kvpatch" > /dev/null
check "loudness of a patch render" 0 "$tool" --patch "$work/p.kvpatch" --seconds 2 --loudness --output "$work/l.wav"
grep -q '^wrote ' "$work/out.txt" && grep -q '^loudness integrated_lufs=' "$work/out.txt" \
    || { echo "FAIL: no summary and loudness line for a patch"; failures=$((failures + 1)); }

check "start from the default sound" 0 "$tool" --init --seconds 0.2 --output "$work/i.wav" --quiet
check "set by choice name" 0 "$tool" --set arp=Up --set "arpRate=1/16" --seconds 1 --output "$work/d.wav" --quiet

# A 10-minute render streams to disk: a whole-output buffer alone would be 230 MB. Its peak resident memory
# stays under 120 MB, and within 50 MB of a 10-second render's (the one bound a sanitizer's own memory leaves
# meaningful). It runs on a pseudo-terminal, where its progress shows as one bar line that ends before the summary.
# The melody plays throughout, so the render takes over a second however fast silence becomes.
on_tty() { # file for what the terminal shows, command...
    local shown=$1; shift
    script -qec "$(printf '%q ' "$@")" /dev/null < /dev/null > "$shown"
}
peak_kb() { awk -F: '/Maximum resident set size/ { print $2 + 0 }' "$1"; }
/usr/bin/time -v -o "$work/time.txt" "$tool" --melody --seconds 10 --quiet --output "$work/short.wav"
short=$(peak_kb "$work/time.txt")
on_tty "$work/tty.txt" /usr/bin/time -v -o "$work/time.txt" "$tool" --melody --seconds 600 --output "$work/long.wav"
long=$(peak_kb "$work/time.txt")
limit=$((${short:-0} + 50000))
[ -z "${KORVANE_SANITIZED:-}" ] && [ "$limit" -gt 120000 ] && limit=120000
[ "${short:-0}" -gt 0 ] && [ "${long:-0}" -gt 0 ] && [ "$long" -lt "$limit" ] \
    || { echo "FAIL: a 10-minute render peaked at ${long:-?} KB, a 10-second one at ${short:-?} KB"; failures=$((failures + 1)); }
[ "$(stat -c %s "$work/long.wav" 2> /dev/null)" = $((600 * 48000 * 8 + 58)) ] || { echo "FAIL: the 10-minute WAV has the wrong size"; failures=$((failures + 1)); }
grep -q '\] 10:00 / 10:00' "$work/tty.txt" && grep -q '^wrote ' "$work/tty.txt" || { echo "FAIL: no finished progress bar on a terminal:"; cat -A "$work/tty.txt" | head -c 600; failures=$((failures + 1)); }
rm -f "$work/long.wav"

# Renders that take over a second show nothing with --quiet, or when only stdout is a terminal.
on_tty "$work/tty.txt" "$tool" --melody --seconds 150 --quiet --output "$work/m.wav"
[ -s "$work/tty.txt" ] && { echo "FAIL: --quiet printed on a terminal:"; cat -A "$work/tty.txt" | head -c 300; failures=$((failures + 1)); }
on_tty "$work/tty.txt" bash -c '"$0" --melody --seconds 150 --output "$1" 2> "$2"' "$tool" "$work/m.wav" "$work/err.txt"
[ -s "$work/err.txt" ] && { echo "FAIL: progress went to a stderr that is no terminal"; failures=$((failures + 1)); }
grep -q '^wrote ' "$work/tty.txt" || { echo "FAIL: no summary on the terminal"; failures=$((failures + 1)); }
# The bar waits a second: a render done sooner shows the summary alone, even on a terminal.
on_tty "$work/tty.txt" "$tool" --seconds 0.2 --output "$work/q.wav"
grep -q '^wrote ' "$work/tty.txt" && ! grep -q '\[[#.]*\]' "$work/tty.txt" \
    || { echo "FAIL: a render under a second showed a bar or no summary:"; cat -A "$work/tty.txt" | head -c 300; failures=$((failures + 1)); }

# A render that fails midway (here at the file size limit, or stopped by a signal) leaves the output as it
# was and no temporary file beside it.
echo "an earlier render" > "$work/f.wav"
check "write past the file size limit" 1 bash -c 'ulimit -f 1000; exec "$0" --seconds 60 --output "$1"' "$tool" "$work/f.wav"
grep -q "writing failed" "$work/err.txt" || { echo "FAIL: no reason for a failed write"; failures=$((failures + 1)); }
# The disk has room, so this failure is no full disk, and must not be called one.
grep -q "disk is full" "$work/err.txt" && { echo "FAIL: a write past the file size limit was called a full disk"; failures=$((failures + 1)); }
[ "$(cat "$work/f.wav")" = "an earlier render" ] || { echo "FAIL: a failed render changed the output"; failures=$((failures + 1)); }
"$tool" --seconds 600 --quiet --output "$work/s.wav" 2> "$work/err.txt" & pid=$!
for _ in $(seq 200); do compgen -G "$work/s_temp*" > /dev/null && break; sleep 0.05; done
kill -TERM "$pid"; wait "$pid"; status=$?
[ "$status" -eq 143 ] && grep -q "interrupted" "$work/err.txt" || { echo "FAIL: a terminated render exited $status without a word"; failures=$((failures + 1)); }
leftovers=$(cd "$work" && ls f_temp* s_temp* s.wav 2> /dev/null)
[ -z "$leftovers" ] || { echo "FAIL: a failed render left $leftovers"; failures=$((failures + 1)); }

# A disk that fills mid-render: a 1 MB file system of its own (a private mount namespace, so no root
# needed) holds an earlier render, which survives, and no temporary file is left beside it.
if unshare -rm true 2> /dev/null; then
    mkdir "$work/small"
    check "a disk that fills mid-render" 1 unshare -rm bash -c \
        'mount -t tmpfs -o size=1m tmpfs "$1" && echo "an earlier render" > "$1/f.wav" && "$0" --seconds 60 --quiet --output "$1/f.wav"
         status=$?; [ "$(cat "$1/f.wav")" = "an earlier render" ] && [ "$(ls "$1")" = f.wav ] || status=9; exit $status' \
        "$tool" "$work/small"
    grep -q "writing failed: .*f.wav (the disk is full)" "$work/err.txt" || { echo "FAIL: no clear reason for a full disk"; cat "$work/err.txt"; failures=$((failures + 1)); }
else
    echo "skipped: the full-disk check needs unprivileged mount namespaces"
fi

# A device as the output is refused: the finished file would be renamed over it.
check "a device as the output" 2 "$tool" --seconds 0.1 --quiet --output /dev/null
[ -c /dev/null ] || { echo "FAIL: /dev/null is no longer a device"; failures=$((failures + 1)); }

# A MIDI file whose last event lies 77 hours away (a note-off after the longest delta a file can hold)
# renders for the hour that --seconds allows at most, with a warning. Stopped once its length shows.
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x0f\x00\x90\x3c\x64\xff\xff\xff\x7f\x80\x3c\x00\x00\xff\x2f\x00' > "$work/far.mid"
script -qec "$(printf '%q ' "$tool" "$work/far.mid" --output "$work/far.wav")" /dev/null < /dev/null > "$work/tty.txt" 2> /dev/null & pid=$!
for _ in $(seq 400); do grep -q ' / 1:00:00' "$work/tty.txt" 2> /dev/null && break; sleep 0.05; done
kill -TERM "$pid" 2> /dev/null; wait "$pid"
grep -q 'warning: far.mid lasts 77:40:23; the render stops at the ceiling of 1:00:00' "$work/tty.txt" && grep -q ' / 1:00:00' "$work/tty.txt" \
    || { echo "FAIL: a long MIDI file is not cut at an hour:"; cat -A "$work/tty.txt" | head -c 400; failures=$((failures + 1)); }
for _ in $(seq 100); do compgen -G "$work/far*.wav" > /dev/null || break; sleep 0.05; done
compgen -G "$work/far*.wav" > /dev/null && { echo "FAIL: a stopped long render left a file"; failures=$((failures + 1)); }

check "version" 0 "$tool" --version
grep -qx "korvane-render [0-9]*\.[0-9]*\.[0-9]*" "$work/out.txt" || { echo "FAIL: --version printed $(cat "$work/out.txt")"; failures=$((failures + 1)); }

if [ "$failures" -eq 0 ]; then echo "korvane-render command line: all checks passed"; fi
exit "$failures"
