#!/usr/bin/env bash
# quavelin loads each shared library when it first calls into it: a one-shot command and the served
# mode start without the window's libraries (GTK, WebKit), and a library that can't be loaded is
# named, with a non-zero exit, never a crash. Broken copies of libraries, put ahead of the real ones
# with LD_LIBRARY_PATH, stand for libraries that can't be loaded.
#   one_shot_start.sh <build dir>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$BUILD/app/quavelin"
passed=0; failed=0
check() { if [ "$2" = 0 ]; then echo "ok: $1"; passed=$((passed + 1)); else echo "FAILED: $1${3:+ ($3)}"; failed=$((failed + 1)); fi; }
WORK="$(mktemp -d)"
SERVED=""
trap '[ -n "$SERVED" ] && kill "$SERVED" 2>/dev/null; rm -rf "$WORK"' EXIT

# A library made unloadable: a file of its name that is no library, ahead of the real one.
break_libraries() {
  local dir="$WORK/broken-$1" lib; shift
  mkdir -p "$dir"
  for lib in "$@"; do echo "not a library" > "$dir/$lib"; done
  echo "$dir"
}
WINDOW_LIBS=(libgtk-3.so.0 libgdk-3.so.0 libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0)
NO_WINDOW="$(break_libraries window "${WINDOW_LIBS[@]}")"

export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY

if [ ! -x "$BIN" ]; then
  check "quavelin was built ($BIN)" 1
else
  out="$(LD_LIBRARY_PATH="$NO_WINDOW" timeout 60 "$BIN" --profile "$WORK/p1" --invoke platform 2>"$WORK/err1")"
  rc=$?
  check "a one-shot command runs without the window's libraries" "$([ "$rc" = 0 ] && [ "$out" = '"linux"' ]; echo $?)" \
    "status $rc, answer $out, $(head -c 300 "$WORK/err1")"

  # Which libraries a one-shot maps, as the loader tells it; none of the window's.
  LD_DEBUG=files LD_DEBUG_OUTPUT="$WORK/ld" timeout 60 "$BIN" --profile "$WORK/p1" --invoke platform >/dev/null 2>&1
  loaded="$(cat "$WORK"/ld.* 2>/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  generating link map.*/\1/p' | sort -u)"
  echo "  a one-shot platform maps $(printf '%s\n' "$loaded" | grep -c .) libraries: $(printf '%s\n' "$loaded" | paste -sd ' ')"
  printf '%s\n' "$loaded" | grep -Eq 'gtk|gdk|webkit|javascriptcore|soup|cairo|pango'
  check "no GTK, WebKit, Cairo or Pango library is mapped by a one-shot command" "$([ $? = 1 ]; echo $?)"

  err="$(LD_LIBRARY_PATH="$NO_WINDOW" timeout 60 "$BIN" --profile "$WORK/p2" 2>&1 >/dev/null)"
  rc=$?
  check "the window ends with status 1 when one of its libraries can't be loaded" "$([ "$rc" = 1 ]; echo $?)" "status $rc: $err"
  printf '%s' "$err" | grep -Eq "Quavelin can't open its window: the shared library lib[^ ]+ can't be loaded: .*(file too short|invalid ELF header)"
  check "and says which library, and why" $? "$err"
  [ ! -e "$WORK/p2/.local/share" ]
  check "and has touched nothing of the profile" $?

  # The served mode: the page is served without any of the window's libraries.
  LD_LIBRARY_PATH="$NO_WINDOW" "$BIN" --profile "$WORK/p3" --serve >"$WORK/served.out" 2>"$WORK/served.err" &
  SERVED=$!
  address=""
  for _ in $(seq 600); do
    address="$(head -n 1 "$WORK/served.out" 2>/dev/null)"
    [ -n "$address" ] && break
    kill -0 "$SERVED" 2>/dev/null || break
    sleep 0.1
  done
  status="$(python3 - "$address" <<'EOF' 2>&1
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
c.request("GET", u.path + "?" + u.query)
r = c.getresponse()
cookie = r.getheader("Set-Cookie", "").split(";")[0]
r.read()
c.close()
c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
c.request("GET", "/", headers={"Cookie": cookie})
r = c.getresponse()
print(r.status, b"<div id=\"root\"" in r.read())
EOF
)"
  check "the served mode serves the page without the window's libraries" "$([ "$status" = "200 True" ]; echo $?)" \
    "address '$address', answer $status, $(head -c 300 "$WORK/served.err")"
  kill -TERM "$SERVED" 2>/dev/null
  wait "$SERVED"
  rc=$?
  SERVED=""
  check "and ends cleanly on SIGTERM" "$([ "$rc" = 0 ]; echo $?)" "status $rc"

  # A one-shot command whose library can't be loaded when it first calls it.
  NO_SQLITE="$(break_libraries sqlite libsqlite3.so.0)"
  err="$(LD_LIBRARY_PATH="$NO_SQLITE" timeout 60 "$BIN" --profile "$WORK/p4" --invoke library_presets 2>&1 >/dev/null)"
  rc=$?
  check "a command whose library can't be loaded ends with status 127, not a signal" "$([ "$rc" = 127 ]; echo $?)" "status $rc: $err"
  printf '%s' "$err" | grep -q "the shared library libsqlite3.so.0 can't be loaded, and sqlite3_[a-z0-9_]* needs it"
  check "and names the library" $? "$err"
  out="$(timeout 60 "$BIN" --profile "$WORK/p4" --invoke library_presets 2>"$WORK/err4")"
  check "the same command runs with the library in place" "$(printf %s "$out" | grep -q "\"presets\""; echo $?)" "$out $(head -c 300 "$WORK/err4")"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
