#!/usr/bin/env bash
# Draws the Qt window's pictures in docs/ again, in English and in Chinese,
# each with its title bar: the question before the switch (a KindE controller
# and an image for 0x4105), the title and the status line while the window
# waits for the loader, a 10-byte file refused at "Open", the status line
# while the image is written, a refused chunk's failure box with its details
# open, and the confirmed end. The real program runs against its
# simulated controller on a virtual X display with a small window manager, and
# xdotool presses what a user would press. Run by hand after a change to the
# window; look at the pictures before committing them.
#
#   bash scripts/window-screenshots.sh [BUILD_FOLDER]   (default: build)
#
# Needs: Xvfb openbox xdotool imagemagick x11-utils fonts-wqy-microhei
# (Debian: apt-get install xvfb openbox xdotool imagemagick x11-utils fonts-wqy-microhei).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs

fail() {
  echo "window-screenshots: $*" >&2
  exit 1
}

# Tell what is missing rather than install it: this script is not part of CI
# and should not change the machine behind the user's back.
missing=()
for tool in Xvfb:xvfb openbox:openbox xdotool:xdotool import:imagemagick xprop:x11-utils xwininfo:x11-utils fc-list:fontconfig; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
done
((${#missing[@]} == 0)) || fail "missing tools; install them with: apt-get install ${missing[*]}"
fc-list :lang=zh | grep -q . || fail "no Chinese font; install one with: apt-get install fonts-wqy-microhei"

[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zarvo-update-gui || fail "the window does not build in $build"
gui=$PWD/$build/gui/zarvo-update-gui
[ -x "$gui" ] || fail "no program at $gui"

work=$(mktemp -d)
# The files sit under a fixed name, since the window shows their full path.
files=/tmp/zarvo-window-screenshots
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$files"
}
trap cleanup EXIT

# waitFor SECONDS WHAT COMMAND...: polls COMMAND until it succeeds, or fails
# the script naming WHAT.
waitFor() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || fail "no $what within ${seconds} s"
    sleep 0.2
  done
}

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
waitFor 10 "virtual display" test -s "$work/display"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
waitFor 10 "window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

appPid=
# startWindow LANG ARGS...: starts the window in language LANG and waits until it is shown.
startWindow() {
  local lang=$1
  shift
  (cd "$files" && exec env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$lang" "$gui" "$@") >"$work/gui.log" 2>&1 &
  appPid=$!
  pids+=("$appPid")
  waitFor 15 "window of the program" windowsShown 1
}

stopWindow() {
  kill "$appPid" 2>/dev/null || true
  wait "$appPid" 2>/dev/null || true
}

# The program's shown top-level windows, the main window first.
appWindows() { xdotool search --onlyvisible --pid "$appPid" 2>/dev/null | sort -n; }
windowsShown() { (($(appWindows | wc -l) >= $1)); }
mainWindow() { appWindows | head -n1; }

# clientGeometry ID: sets X Y WIDTH HEIGHT, the window's inside on the screen.
# (xdotool's own geometry counts the frame into the position under openbox.)
clientGeometry() {
  local info
  info=$(xwininfo -id "$1")
  X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info")
  HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
}

# shoot FILE: the program's shown windows with their frames, cut from the screen.
shoot() {
  local file=$1 id left=100000 top=100000 right=0 bottom=0
  local X Y WIDTH HEIGHT fl fr ft fb
  sleep 0.5 # let the last paint reach the screen
  for id in $(appWindows); do
    clientGeometry "$id"
    read -r fl fr ft fb < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ,)
    : "${fl:=0}" "${fr:=0}" "${ft:=0}" "${fb:=0}"
    ((X - fl < left)) && left=$((X - fl))
    ((Y - ft < top)) && top=$((Y - ft))
    ((X + WIDTH + fr > right)) && right=$((X + WIDTH + fr))
    ((Y + HEIGHT + fb > bottom)) && bottom=$((Y + HEIGHT + fb))
  done
  ((right > left)) || fail "nothing to shoot for $file"
  import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$file"
  echo "wrote $file"
}

# clickUpdate: the middle of "Update" (429, 152, 47 x 15 dialog units in a
# dialog of 483 x 188), scaled to the window's size.
clickUpdate() {
  local X Y WIDTH HEIGHT id
  id=$(mainWindow)
  clientGeometry "$id"
  xdotool mousemove --window "$id" $((WIDTH * 905 / 966)) $((HEIGHT * 319 / 376)) click 1
}

titleMatches() { xdotool getwindowname "$(mainWindow)" | grep -Eq "$1"; }

rm -rf "$files"
mkdir "$files"
head -c 10 /dev/zero | tr '\0' 'Z' >"$files/not-an-image.dat"
cp samples/loader-4105.dat samples/loader-4102.dat "$files/"

for pair in en:en_US.UTF-8 zh:zh_CN.UTF-8; do
  suffix=${pair%%:*}
  lang=${pair#*:}

  # A file that is not an image, given as the argument: the window takes it
  # through the same "Open" handler as the button, the chooser answered.
  startWindow "$lang" --simulate KindE not-an-image.dat
  waitFor 10 "refusal box at Open" windowsShown 2
  shoot "$out/window-refused-at-open-$suffix.png"
  stopWindow

  # An image for 0x4105 on a KindE, whose loader usually reports 0x4104. The
  # controller takes 30 s to come back, so the wait is long enough to see.
  startWindow "$lang" --simulate KindE:late-return=30s loader-4105.dat
  sleep 2 # the controller's version query and the image's checks
  clickUpdate
  waitFor 10 "question before the switch" windowsShown 2
  shoot "$out/window-question-$suffix.png"
  # Yes (the box's default is No).
  box=$(appWindows | tail -n1)
  xdotool windowactivate --sync "$box"
  xdotool key --clearmodifiers alt+y
  waitFor 10 "answer taken" sh -c "! xdotool search --onlyvisible --pid $appPid | grep -qx $box"
  # A few seconds into the count, to show that it counts.
  waitFor 30 "waiting text in the title" titleMatches '5[0-7] s left|剩余 5[0-7] 秒'
  shoot "$out/window-waiting-$suffix.png"
  stopWindow

  # A KindC that answers each report 20 ms late, so the writing lasts long
  # enough to see: the phase line two seconds into the run.
  startWindow "$lang" --simulate KindC:slow-answers=20ms loader-4102.dat
  sleep 2
  clickUpdate
  sleep 2
  shoot "$out/window-writing-$suffix.png"
  # Its end: the controller restarts, tells its version, and the success box
  # stands over the confirmed status line.
  waitFor 60 "success box" windowsShown 2
  shoot "$out/window-confirmed-$suffix.png"
  stopWindow

  # The loader refuses chunk 5: the failure box, its details opened.
  startWindow "$lang" --simulate KindC:refuse-chunk=5 loader-4102.dat
  sleep 2
  clickUpdate
  waitFor 60 "failure box" windowsShown 2
  box=$(appWindows | tail -n1)
  xdotool windowactivate --sync "$box"
  # "Show Details..." is the box's second button; Tab from OK reaches it.
  xdotool key --clearmodifiers Tab space
  sleep 0.5
  shoot "$out/window-details-$suffix.png"
  stopWindow
done
