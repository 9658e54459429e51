#!/usr/bin/env bash
# The standalone application as a JACK client. Starts a private JACK server (dummy driver, no
# sound card, no realtime scheduling, a name of its own so that neither a user's JACK nor a
# parallel test is touched), then the standalone under xvfb-run with a scratch HOME whose
# saved settings choose the JACK device, and feeds a known signal through it with
# orvan-jack-client, which compares the recording with the processor's own output. Twice: with
# the limiter on, then, after the standalone has quit and saved its settings, with the limiter
# switched off in the saved state, so the second run also shows that the device choice was
# kept. Every wait has a time limit; every process started here is ended here.
#   jack-test.sh STANDALONE ORVAN-JACK-CLIENT
set -uo pipefail

app="${1:?usage: jack-test.sh STANDALONE ORVAN-JACK-CLIENT}"
client="${2:?usage: jack-test.sh STANDALONE ORVAN-JACK-CLIENT}"
rate=48000
period=1024

for tool in jackd jack_lsp xvfb-run; do
    if ! command -v "$tool" > /dev/null; then
        echo "jack-test: $tool is missing (scripts/install-deps.sh installs it); skipped"
        exit 77
    fi
done

work="$(mktemp -d)"
export HOME="$work/home"
export JACK_DEFAULT_SERVER="orvan-test-$$-$RANDOM"
# Keep the server off the session bus's device reservation; the dummy driver needs none.
export JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME/.config"
settings="$HOME/.config/Orvan.settings"

jackd_pid=""
app_pid=""
xvfb_pid=""
stop() {
    # stop PID SIGNAL SECONDS: signal a process and wait for it, then kill it if it lingers.
    local pid="$1" signal="$2" seconds="$3"
    [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null || return 0
    kill "-$signal" "$pid" 2> /dev/null
    for _ in $(seq 1 $((seconds * 10))); do
        kill -0 "$pid" 2> /dev/null || return 0
        sleep 0.1
    done
    echo "jack-test: process $pid did not end within $seconds s of SIG$signal; killing it"
    kill -KILL "$pid" 2> /dev/null
}
# xvfb-run ends its X server itself once the program under it has ended.
stop_xvfb() {
    for _ in $(seq 1 50); do
        kill -0 "$xvfb_pid" 2> /dev/null || return 0
        sleep 0.1
    done
    stop "$xvfb_pid" TERM 5
}
cleanup() {
    stop "$app_pid" KILL 2
    stop_xvfb
    stop "$jackd_pid" TERM 5
    rm -rf "$work"
}
trap cleanup EXIT

failures=0

# Synchronous mode: the server waits for every client (up to 5 s) before the next cycle, so
# that on a loaded machine a slow cycle comes late instead of losing audio.
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --sync -t 5000 -d dummy -r "$rate" -p "$period" -C 2 -P 2 \
    > "$work/jackd.log" 2>&1 &
jackd_pid=$!
up=""
for _ in $(seq 1 100); do
    if timeout 5 jack_lsp > /dev/null 2>&1; then up=yes; break; fi
    kill -0 "$jackd_pid" 2> /dev/null || break
    sleep 0.1
done
if [ -z "$up" ]; then
    echo "jack-test: the JACK server did not come up within 10 s"
    cat "$work/jackd.log"
    exit 1
fi
echo "jack-test: private JACK server '$JACK_DEFAULT_SERVER' (dummy driver, $rate Hz, period $period)"

# Settings as JUCE's standalone writes them once a user has chosen JACK in its Audio/MIDI
# settings: the device "system" for input and output, the input not muted, and the limiter's
# state. The standalone connects its ports to the chosen device itself.
state_on="$("$client" state on)" && state_off="$("$client" state off)" || { echo "jack-test: orvan-jack-client state failed"; exit 1; }
cat > "$settings" << EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$state_on"/>
</PROPERTIES>
EOF

# start_app: the standalone under its own X server; its process id, not xvfb-run's, is kept
# so that it can be asked to quit as a user would (SIGINT, on which JUCE saves its settings).
start_app() {
    rm -f "$work/app.pid"
    xvfb-run -a bash -c 'echo $$ > "$0"; exec "$1"' "$work/app.pid" "$app" > "$work/app.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$work/app.pid" ] && break
        sleep 0.1
    done
    app_pid="$(cat "$work/app.pid" 2> /dev/null)"
    [ -n "$app_pid" ] || { echo "jack-test: the standalone did not start"; cat "$work/app.log"; return 1; }
}

# quit_app: SIGINT, then a clean exit within 15 s.
quit_app() {
    kill -INT "$app_pid" 2> /dev/null
    for _ in $(seq 1 150); do
        kill -0 "$app_pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$app_pid" 2> /dev/null; then
        echo "jack-test: the standalone did not quit within 15 s of SIGINT"
        failures=$((failures + 1))
    fi
    stop "$app_pid" KILL 2
    stop_xvfb
    app_pid=""
    xvfb_pid=""
}

# pass on|off: one run of the standalone with a pass of the signal through it.
pass() {
    echo "jack-test: limiter $1"
    start_app || { failures=$((failures + 1)); return; }
    if ! timeout 120 "$client" run "$1"; then
        echo "jack-test: the pass with the limiter $1 failed; the standalone's output:"
        sed 's/^/    /' "$work/app.log"
        failures=$((failures + 1))
    fi
    quit_app
}

pass on

# The standalone saved its settings on quitting: the JACK device must still be the choice.
if ! grep -q 'deviceType="JACK"' "$settings" || ! grep -q 'audioDeviceRate="48000' "$settings"; then
    echo "jack-test: the standalone did not keep JACK as its device in $settings:"
    cat "$settings"
    failures=$((failures + 1))
fi
# The limiter switched off in the saved state, as the window's switch would leave it.
python3 - "$settings" "$state_off" << 'EOF'
import sys, xml.etree.ElementTree as ET
path, state = sys.argv[1], sys.argv[2]
tree = ET.parse(path)
for value in tree.getroot().iter("VALUE"):
    if value.get("name") == "filterState":
        value.set("val", state)
        break
else:
    ET.SubElement(tree.getroot(), "VALUE", name="filterState", val=state)
tree.write(path, encoding="UTF-8", xml_declaration=True)
EOF

pass off

if [ "$failures" -ne 0 ]; then
    echo "jack-test: $failures failure(s)"
    exit 1
fi
echo "jack-test: the standalone ran as a JACK client with the processor's output, limiter on and off"
