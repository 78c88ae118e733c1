#!/usr/bin/env bash
# Builds the Debian package build/package/korvane_VERSION_amd64.deb from a Release build (for the
# baseline x86-64 CPU: the engine picks its AVX2 code at run time) and checks it with lintian and
# appstreamcli. Usage: scripts/package.sh [BUILD_DIR] (default build/release, built if needed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

scripts/deps.sh --package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target Korvane_VST3 Korvane_LV2 Korvane_Standalone korvane-render

fail() { echo "package: $*" >&2; exit 1; }
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" || fail "$build is not a Release build"
grep -q 'march=native\|fsanitize' "$build/compile_commands.json" && fail "$build is built for this machine's CPU or with sanitizers"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
# Whoever builds the package maintains it: Debian's own tools take the name and address from these.
name=${DEBFULLNAME:-$(git config user.name || true)}
mail=${DEBEMAIL:-$(git config user.email || true)}
[ -n "$name" ] && [ -n "$mail" ] || fail "set DEBFULLNAME and DEBEMAIL (or git's user.name and user.email) for the Maintainer field"

artefacts="$build/Korvane_artefacts/Release"
out=build/package
root="$out/root"
rm -rf "$root" "$out/debian"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/lib/lv2" \
    "$root/usr/share/applications" "$root/usr/share/metainfo" "$root/usr/share/man/man1" "$root/usr/share/doc/korvane"

cp -r "$artefacts/VST3/Korvane.vst3" "$root/usr/lib/vst3/"
cp -r "$artefacts/LV2/Korvane.lv2" "$root/usr/lib/lv2/"
install -m 755 "$artefacts/Standalone/Korvane" "$root/usr/bin/korvane"
install -m 755 "$build/tools/korvane-render" "$root/usr/bin/korvane-render"
for binary in "$root/usr/bin/korvane" "$root/usr/bin/korvane-render" "$root/usr/lib/vst3/Korvane.vst3/Contents/x86_64-linux/Korvane.so" \
    "$root/usr/lib/lv2/Korvane.lv2/libKorvane.so"; do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
done

today=$(date -u +%Y-%m-%d)
install -m 644 packaging/audio.korvane.synth.desktop "$root/usr/share/applications/"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$today/" packaging/audio.korvane.synth.metainfo.xml \
    > "$root/usr/share/metainfo/audio.korvane.synth.metainfo.xml"
for page in korvane korvane-render; do
    sed "s/@VERSION@/$version/" "packaging/$page.1" | gzip -9n > "$root/usr/share/man/man1/$page.1.gz"
done
install -m 644 packaging/copyright "$root/usr/share/doc/korvane/copyright"
{
    printf 'korvane (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s <%s>  %s\n' \
        "$version" "$version" "$name" "$mail" "$(date -u -R)"
} | gzip -9n > "$root/usr/share/doc/korvane/changelog.gz"

# The desktop's icons, from the logo: its mark on the editor's background colour, square.
for size in 16 24 32 48 64 128 256 512; do
    dir="$root/usr/share/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    inner=$((size * 7 / 8))
    convert -size "${size}x${size}" xc:none -fill '#0c111b' \
        -draw "roundrectangle 0,0 $((size - 1)),$((size - 1)) $((size / 6)),$((size / 6))" \
        \( resources/Logo.png -trim +repage -resize "${inner}x${inner}" \) -gravity center -composite \
        -strip "PNG32:$dir/korvane.png"
done

find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
chmod 755 "$root/usr/bin/"* "$root/usr/lib/vst3/Korvane.vst3/Contents/x86_64-linux/Korvane.so" "$root/usr/lib/lv2/Korvane.lv2/libKorvane.so"

# dpkg-shlibdeps reads the package's name from a source tree's debian/control.
mkdir -p "$out/debian"
printf 'Source: korvane\n\nPackage: korvane\nArchitecture: any\n' > "$out/debian/control"
depends=$(cd "$out" && dpkg-shlibdeps -O -eroot/usr/bin/korvane -eroot/usr/bin/korvane-render \
    -eroot/usr/lib/vst3/Korvane.vst3/Contents/x86_64-linux/Korvane.so -eroot/usr/lib/lv2/Korvane.lv2/libKorvane.so \
    | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
rm -rf "$out/debian"

cat > "$root/DEBIAN/control" <<CONTROL
Package: korvane
Version: $version
Architecture: $arch
Maintainer: $name <$mail>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: wavetable synthesizer as VST3 and LV2 plug-ins and a standalone app
 Korvane is a software synthesizer for psytrance and related electronic music:
 classic and spectral wavetable oscillators, legacy and multimode filters, two
 LFOs, four macros, an effects rack, an arpeggiator, the Melody Lab and 240
 factory presets. MIDI in, stereo out.
 .
 The package holds the VST3 plug-in, the LV2 plug-in, the standalone
 application (korvane) and a command-line renderer of MIDI files into WAV
 files (korvane-render).
CONTROL

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums" # for dpkg --verify
chmod 644 "$root/DEBIAN/md5sums"
deb="$out/korvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null

appstreamcli validate --no-net "$root/usr/share/metainfo/audio.korvane.synth.metainfo.xml"
desktop-file-validate "$root/usr/share/applications/audio.korvane.synth.desktop"
# Errors fail the package; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: $deb"
