#!/usr/bin/env bash
# Installs the built Debian package as a user would (apt-get install ./orvan_*.deb, which
# pulls its dependencies), checks Orvan from the installed locations only, checks that the
# installed files are the build folder's own artefacts, then removes the package and checks
# that nothing of it is left. Needs root; CI runs it (make package-test), make test does not.
#   tests/hosts/package/package-test.sh build/orvan_VERSION-1_amd64.deb build
set -euo pipefail

deb="$(realpath "${1:?usage: package-test.sh PACKAGE.deb BUILD_DIR}")"
build="$(realpath "${2:?usage: package-test.sh PACKAGE.deb BUILD_DIR}")"
uri="https://zandl-audio.com/plugins/orvan"
here="$(cd "$(dirname "$0")" && pwd)"

if [ "$(id -u)" -ne 0 ]; then
    echo "package-test: needs root to install the package (run it with sudo)" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' orvan 2>/dev/null | grep -q "install ok installed"; then
    echo "package-test: orvan is installed already; remove it first (apt-get purge orvan)" >&2
    exit 1
fi

work="$(mktemp -d)"
export DEBIAN_FRONTEND=noninteractive
cleanup() {
    if dpkg-query -W -f='${Status}' orvan 2>/dev/null | grep -q "install ok installed"; then
        apt-get purge -y -qq orvan > /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {
    local what="$1"
    shift
    if "$@" > "$work/last.log" 2>&1; then
        echo "  ok      $what"
    else
        echo "  FAILED  $what"
        sed 's/^/          /' "$work/last.log"
        failures=$((failures + 1))
    fi
}
# A clean environment: nothing of the build folder on any path.
installed() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }

echo "package-test: the package as Debian's checker sees it"
# The one warning kept: the changelog closes no "intent to package" bug, since Orvan is not
# packaged for Debian's own archive.
check "lintian reports no error and no warning" \
    lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb"

echo "package-test: installing $(basename "$deb")"
apt-get install -y -qq "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
dpkg -L orvan > "$work/files"

echo "package-test: from the installed locations"
check "orvan-render and Orvan are on PATH in /usr/bin" \
    bash -c '[ "$(command -v orvan-render)" = /usr/bin/orvan-render ] && [ -x /usr/bin/Orvan ]'
check "lv2ls lists $uri" \
    bash -c "env -i PATH=/usr/bin:/bin lv2ls | grep -Fx '$uri'"
check "the lilv host loads and runs the installed LV2 bundle" \
    installed LV2_PATH=/usr/lib/lv2 "$build/tests/hosts/lilv/orvan-lilv-tests" --gtest_filter='LilvHost.*'
check "the installed VST3 module loads and hands out its factory" \
    installed python3 -c '
import ctypes, sys
module = ctypes.CDLL("/usr/lib/vst3/Orvan.vst3/Contents/x86_64-linux/Orvan.so")
entry = getattr(module, "ModuleEntry", None)
if entry is not None:
    entry.restype = ctypes.c_bool
    entry.argtypes = [ctypes.c_void_p]
    assert entry(None), "ModuleEntry failed"
module.GetPluginFactory.restype = ctypes.c_void_p
assert module.GetPluginFactory(), "no factory"
'
check "orvan-render limits a file" \
    installed bash -c '
        cd "$HOME" &&
        python3 -c "
import math, struct, wave
w = wave.open(\"in.wav\", \"wb\")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(b\"\".join(struct.pack(\"<hh\", int(32000 * math.sin(i / 7.0)), int(32000 * math.sin(i / 5.0))) for i in range(48000)))
w.close()" &&
        orvan-render --json --level -3 in.wav out.flac > report.json &&
        python3 -c "
import json
r = json.load(open(\"report.json\"))
assert r[\"output\"][\"sample_peak_dbfs\"] <= -3.0 + 1e-3, r
assert r[\"output\"][\"integrated_lufs\"] is not None, r
" && [ -s out.flac ]'
check "man finds orvan-render(1) and Orvan(1)" \
    bash -c 'man -w orvan-render | grep -q "^/usr/share/man/man1/orvan-render.1.gz$" && man -w Orvan | grep -q "^/usr/share/man/man1/Orvan.1.gz$" && MANPAGER=cat man orvan-render | grep -q "loudness"'
app_id="com.zandl_audio.Orvan"
entry="/usr/share/applications/$app_id.desktop"
metainfo="/usr/share/metainfo/$app_id.metainfo.xml"
check "the desktop menu lists the standalone application" \
    bash -c "grep -qx 'Exec=Orvan' '$entry' && desktop-file-validate '$entry'"
# The menu looks the entry's Icon= name up in the icon theme: hicolor, the theme every desktop
# falls back to, must hold it as a scalable picture and as bitmaps of the sizes their folders
# name.
check "the menu entry's icon resolves in the hicolor theme" \
    python3 -c '
import configparser, os, struct, sys
entry = configparser.ConfigParser(interpolation=None)
entry.read(sys.argv[1])
icon = entry["Desktop Entry"]["Icon"]
assert icon and "/" not in icon, "Icon= should name a theme icon, not a path: %r" % icon
theme = "/usr/share/icons/hicolor"
svg = os.path.join(theme, "scalable/apps", icon + ".svg")
assert "<svg" in open(svg).read(), svg + " is not an SVG picture"
for size in (16, 32, 48, 64, 128, 256):
    png = os.path.join(theme, "%dx%d/apps" % (size, size), icon + ".png")
    with open(png, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", png + " is not a PNG picture"
    assert struct.unpack(">II", head[16:24]) == (size, size), png + " has the wrong size"
' "$entry"
check "a desktop's menu finds the entry and its icon (GIO and GTK's icon theme)" \
    installed xvfb-run -a "$here/menu-entry.py" "$app_id"
check "the AppStream description is valid and names the menu entry and this version" \
    bash -c 'appstreamcli validate --no-net "$1" && python3 -c "
import os, sys, xml.etree.ElementTree as ET
metainfo, entry, version = sys.argv[1:4]
root = ET.parse(metainfo).getroot()
launchable = root.find(\"launchable[@type=\\\"desktop-id\\\"]\").text
assert launchable == os.path.basename(entry), (launchable, entry)
assert root.findtext(\"id\") + \".desktop\" == launchable, launchable
release = root.find(\"releases/release\").get(\"version\")
assert version.rsplit(\"-\", 1)[0] == release, \"newest release %s, package %s\" % (release, version)
assert root.find(\"content_rating\") is not None and root.find(\"screenshots/screenshot/image\") is not None
" "$1" "$2" "$(dpkg-query -W -f="\${Version}" orvan)"' _ "$metainfo" "$entry"

echo "package-test: the package's files are the build's"
check "orvan-render" cmp /usr/bin/orvan-render "$build/orvan-render"
check "Orvan (standalone)" cmp /usr/bin/Orvan "$build/Orvan_artefacts/Release/Standalone/Orvan"
check "Orvan.vst3" diff -r /usr/lib/vst3/Orvan.vst3 "$build/Orvan_artefacts/Release/VST3/Orvan.vst3"
check "Orvan.lv2" diff -r /usr/lib/lv2/Orvan.lv2 "$build/Orvan_artefacts/Release/LV2/Orvan.lv2"
check "nothing of the tests, benchmarks or build inside" \
    bash -c "! grep -E 'test|bench|cmake|/include/|\\.a$|CMakeFiles' '$work/files'"

echo "package-test: removing"
apt-get purge -y -qq orvan > /dev/null
check "no file of the package is left" \
    bash -c "while read -r f; do if [ -e \"\$f\" ] && [ ! -d \"\$f\" ]; then echo \"left: \$f\"; exit 1; fi; done < '$work/files'"
check "no folder of its own is left" \
    bash -c '! ls -d /usr/lib/vst3/Orvan.vst3 /usr/lib/lv2/Orvan.lv2 /usr/share/doc/orvan /usr/share/icons/hicolor/*/apps/com.zandl_audio.Orvan.* 2> /dev/null | grep .'

if [ "$failures" -ne 0 ]; then
    echo "package-test: $failures check(s) failed"
    exit 1
fi
echo "package-test: all checks passed"
