#!/usr/bin/env bash
# Builds the Debian package build/package/korvane_VERSION_amd64.deb from a Release build made with Debian's
# own build flags (for the baseline x86-64 CPU: the engine picks its AVX2 code at run time) and checks it with
# lintian and appstreamcli. Two runs on one commit give the same package: every date is the commit's
# (SOURCE_DATE_EPOCH). The Maintainer field is packaging/control's, or DEBFULLNAME and DEBEMAIL's.
# Usage: scripts/package.sh [BUILD_DIR [OUT_DIR]] (default build/deb, built if needed, and build/package).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/deb}
out=${2:-build/package}

fail() { echo "package: $*" >&2; exit 1; }
scripts/deps.sh --package

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2> /dev/null) || fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH # the compiler's __DATE__ and dpkg-deb's file times too

# Hardening from dpkg-buildflags (fortify, stack protector, relro, bind-now), the engine's own floating-point
# flags on top of them, as its targets add those after these. dpkg-buildflags maps the source folder's path out
# of the binaries; the build folder's is mapped too, so that the debug information, and with it the build ID
# that stays after stripping, is the same in any folder.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
mkdir -p "$build"
flags() { echo "$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get "$1") -ffile-prefix-map=$(realpath "$build")=build"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF \
    -DKORVANE_SANITIZE= -DCMAKE_C_FLAGS="$(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" > /dev/null
# The framework's core holds its compilation date, which ninja does not track: rebuilt when the date moves.
if [ "$(cat "$build/source-date-epoch" 2> /dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    find "$build" -name 'juce_core.cpp.o' -delete
    echo "$SOURCE_DATE_EPOCH" > "$build/source-date-epoch"
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target Korvane_VST3 Korvane_LV2 Korvane_Standalone korvane-render

grep -q 'march=native\|fsanitize\|ffast-math' "$build/compile_commands.json" && fail "$build is built for this machine's CPU, with sanitizers or fast maths"
grep -q 'ffp-contract=off' "$build/compile_commands.json" || fail "$build's engine lost its floating-point flags"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
# The project maintains the package; Debian's tools' variables name someone else for a build of their own.
maintainer=$(sed -n 's/^Maintainer: //p' packaging/control)
name=${DEBFULLNAME:-${maintainer% <*}}
mail=${DEBEMAIL:-$(sed 's/.*<\(.*\)>/\1/' <<< "$maintainer")}

artefacts="$build/Korvane_artefacts/Release"
root="$out/root"
rm -rf "$root" "$out/debian"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/lib/lv2" \
    "$root/usr/share/applications" "$root/usr/share/metainfo" "$root/usr/share/man/man1" "$root/usr/share/doc/korvane"

cp -r "$artefacts/VST3/Korvane.vst3" "$root/usr/lib/vst3/"
cp -r "$artefacts/LV2/Korvane.lv2" "$root/usr/lib/lv2/"
install -m 755 "$artefacts/Standalone/Korvane" "$root/usr/bin/korvane"
install -m 755 "$build/tools/korvane-render" "$root/usr/bin/korvane-render"
binaries=("$root/usr/bin/korvane" "$root/usr/bin/korvane-render" "$root/usr/lib/vst3/Korvane.vst3/Contents/x86_64-linux/Korvane.so"
          "$root/usr/lib/lv2/Korvane.lv2/libKorvane.so")
for binary in "${binaries[@]}"; do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
done

day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
install -m 644 packaging/audio.korvane.synth.desktop "$root/usr/share/applications/"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$day/" packaging/audio.korvane.synth.metainfo.xml \
    > "$root/usr/share/metainfo/audio.korvane.synth.metainfo.xml"
for page in korvane korvane-render; do
    sed "s/@VERSION@/$version/" "packaging/$page.1" | gzip -9n > "$root/usr/share/man/man1/$page.1.gz"
done
install -m 644 packaging/copyright "$root/usr/share/doc/korvane/copyright"
{
    printf 'korvane (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s <%s>  %s\n' \
        "$version" "$version" "$name" "$mail" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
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

# The framework opens some libraries itself at run time, out of dpkg-shlibdeps' sight: every library name a
# binary holds beyond those it links is named here, the X11 ones as dependencies (without them the app and
# the editors die), JACK as a recommendation (the standalone falls back to ALSA).
declare -A loaded=(
    [libX11.so.6]="Depends libx11-6" [libXext.so.6]="Depends libxext6" [libXrandr.so.2]="Depends libxrandr2"
    [libXinerama.so.1]="Depends libxinerama1" [libXcursor.so.1]="Depends libxcursor1" [libXss.so.1]="Depends libxss1"
    [libXrender.so.1]="Depends libxrender1" [libjack.so.0]="Recommends libjack-jackd2-0 | libjack0"
)
# The framework draws its text with a typeface it finds on the system; the editor is laid out for DejaVu Sans.
recommends="fonts-dejavu-core"
for binary in "${binaries[@]}"; do
    linked=$(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')
    for lib in $(strings -n 6 "$binary" | grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' | sort -u); do
        grep -qxF "$lib" <<< "$linked" && continue
        [ -n "${loaded[$lib]:-}" ] || fail "${binary#"$root"} opens $lib at run time: name its package in scripts/package.sh"
        read -r field package <<< "${loaded[$lib]}"
        if [ "$field" = Depends ]; then
            [[ ", $depends, " == *", $package, "* ]] || depends+=", $package"
        else
            [[ ", $recommends, " == *", $package, "* ]] || recommends+="${recommends:+, }$package"
        fi
    done
done

{
    sed -n '/^Package:/p' packaging/control
    printf 'Version: %s\nArchitecture: %s\nMaintainer: %s <%s>\nInstalled-Size: %s\nDepends: %s\n' \
        "$version" "$arch" "$name" "$mail" "$(du -sk --exclude=DEBIAN "$root" | cut -f1)" "$depends"
    [ -z "$recommends" ] || printf 'Recommends: %s\n' "$recommends"
    sed -e '/^Package:/d' -e '/^Maintainer:/d' packaging/control
} > "$root/DEBIAN/control"

(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums" # for dpkg --verify
chmod 644 "$root/DEBIAN/md5sums"
deb="$out/korvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null

appstreamcli validate --no-net "$root/usr/share/metainfo/audio.korvane.synth.metainfo.xml"
desktop-file-validate "$root/usr/share/applications/audio.korvane.synth.desktop"
# Errors fail the package, as does any binary built without hardening; warnings are shown.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" | tee "$out/lintian.txt"
grep -q 'hardening-' "$out/lintian.txt" && fail "lintian finds a binary built without Debian's hardening"
echo "package: $deb"
