#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# Runs the real program on a virtual X server and uses it as a person would:
# types a picture's path, presses Open, clicks the white background, presses
# Clear Border and Cut Image; then checks the strips, the settings file, the
# window's icon and that closing the window ends the program with exit code 0.
#
# Usage: typical_run.sh PATH-TO-velmora. Exits 77 (skipped) when Xvfb,
# xdotool, xprop, perl or python3 is missing.
set -euo pipefail

program="$(realpath "${1:?usage: typical_run.sh PATH-TO-velmora}")"
for tool in Xvfb xdotool xprop perl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/run/program.log" ] && sed 's/^/  program: /' "$work/run/program.log" >&2
  exit 1
}

# Waits up to ten seconds for a command to succeed.
wait_for() {
  local tries=100
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The picture: 100 x 60, a white border of 5, 4, 6 and 3 pixels (left, top,
# right, bottom) around content whose colour at content point (x, y) is
# red 5x mod 256, green 40 + 3y mod 256, blue 200.
write_picture() {
  perl -e '
    my ($w, $h, $l, $t, $r, $b) = (100, 60, 5, 4, 6, 3);
    my $row = 3 * $w; my $size = 54 + $row * $h;
    print "BM", pack("VvvV", $size, 0, 0, 54);
    print pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, $row * $h, 2835, 2835, 0, 0);
    for (my $y = $h - 1; $y >= 0; --$y) {
      for my $x (0 .. $w - 1) {
        if ($x >= $l && $x < $w - $r && $y >= $t && $y < $h - $b) {
          my ($cx, $cy) = ($x - $l, $y - $t);
          print pack("CCC", 200, (40 + 3 * $cy) % 256, (5 * $cx) % 256);
        } else {
          print pack("CCC", 255, 255, 255);
        }
      }
    }' > "$1"
}

# Checks that a strip file is a 44 x 53 bottom-up BMP holding columns
# 44(n-1) .. 44n-1 of the 89 x 53 content, white beyond it.
check_strip() {
  local file="$1" number="$2"
  perl -e '
    my ($file, $n) = @ARGV;
    open(my $in, "<:raw", $file) or die "cannot open $file\n";
    local $/; my $data = <$in>;
    die "$file: not a BMP\n" unless substr($data, 0, 2) eq "BM";
    my ($size, $offset) = unpack("V x4 V", substr($data, 2, 12));
    my ($header, $w, $h, $planes, $bits, $compression) = unpack("V l l v v V", substr($data, 14, 20));
    die "$file: size field $size, file " . length($data) . "\n" unless $size == length($data);
    die "$file: ${w} x ${h}, $bits bits\n" unless $w == 44 && $h == 53 && $bits == 24 && $compression == 0;
    my $row = int((3 * $w + 3) / 4) * 4;
    for my $y (0 .. $h - 1) {
      for my $c (0 .. $w - 1) {
        my $x = 44 * ($n - 1) + $c;
        my @want = $x < 89 ? (200, (40 + 3 * $y) % 256, (5 * $x) % 256) : (255, 255, 255);
        my @got = unpack("CCC", substr($data, $offset + ($h - 1 - $y) * $row + 3 * $c, 3));
        die "$file: pixel $c,$y is (@got), expected (@want)\n" unless "@got" eq "@want";
      }
    }' "$file" "$number"
}

# Asks the window to close, as the close button of a window manager does.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
event = Event()
event.client.type = 33  # ClientMessage
event.client.window = int(sys.argv[1])
event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.client.format = 32
event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.client.data[1] = 0  # CurrentTime
x11.XSendEvent(display, event.client.window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
}

# A display of our own: Xvfb picks a free number and writes it when ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

mkdir "$work/run" "$work/pictures"
picture="$work/pictures/sword.bmp"
write_picture "$picture"

cd "$work/run"
QT_QPA_PLATFORM=xcb "$program" >"$work/run/program.log" 2>&1 &
app_pid=$!
window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Velmora$' | head -n1)" || fail "no window appeared"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT of the client area
[ "$WIDTH" = 509 ] && [ "$HEIGHT" = 319 ] || fail "client area is ${WIDTH} x ${HEIGHT}, not 509 x 319"

# The icon the window gives the desktop, in the sizes a panel and a task
# switcher ask for; -len lifts xprop's limit on how much of it is read.
xprop -len 4000000 -id "$window" _NET_WM_ICON >"$work/icon" 2>&1 || true
for size in 16 32 48 128; do
  grep -qF "Icon ($size x $size)" "$work/icon" || fail "the window has no $size x $size icon: $(head -c 200 "$work/icon")"
done

# Clicks at a point of the client area.
click() {
  xdotool mousemove --sync "$((X + $1))" "$((Y + $2))" click 1
}

click 100 282                       # the path box
xdotool type --delay 15 "$picture"
wait_for grep -qxF "Image=$picture" velmora.ini || fail "the settings file does not hold the typed path"
click 473 282                       # Open
click 9 17                          # the picture's pixel (1, 1): white background
click 456 96                        # Clear Border
click 252 306                       # Cut Image

wait_for test -f "$picture.part3.bmp" || fail "no strips were written"
sleep 0.5
for number in 1 2 3; do
  check_strip "$picture.part$number.bmp" "$number" || fail "strip $number"
done
[ ! -e "$picture.part4.bmp" ] || fail "a fourth strip was written"
[ "$(head -n1 velmora.ini | tr -d '\r')" = "[General]" ] || fail "the settings file has no section General first"
grep -qxF "Image=$picture" velmora.ini || fail "the settings file does not hold the picture's path"

close_window "$window"
status=0
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end when its window was closed"
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with exit code $status"
echo "typical run passed: 3 strips checked pixel by pixel, settings file holds the path, exit code 0"
