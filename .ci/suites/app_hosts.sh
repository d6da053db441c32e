#!/usr/bin/env bash
# The application in its real hosts, end to end, with the real quavelin executable:
#   - served mode (quavelin --serve --test-controls): who gets in, the pages and their policy,
#     granted and refused plugin commands, tab files named at start and by a second start, the
#     menu and its events, window-state saves, the Quit item and Ctrl+C/SIGTERM ending the run
#     cleanly ("last-start.json");
#   - the desktop window under Xvfb: the page drawn on its dark background (a screenshot in
#     test-artifacts/quavelin-window.png), a second start, F11 there and back, Ctrl+Q ending the
#     run cleanly, the window's place saved and given back, and a small screen.
# Every run gets a fresh HOME and XDG_RUNTIME_DIR. Python's standard library only.
#   app_hosts.sh <build dir>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$BUILD/app/quavelin"
ARTIFACTS="$ROOT/test-artifacts"
mkdir -p "$ARTIFACTS"
passed=0; failed=0
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
PY="$ROOT/.ci/suites/app_hosts_client.py"

count() {
  local out="$1" rc="$2" what="$3" ok bad
  ok=$(grep -c '^ok: ' "$out" || true); bad=$(grep -c '^FAILED: ' "$out" || true)
  passed=$((passed + ok)); failed=$((failed + bad))
  if [ "$rc" != 0 ] && [ "$bad" = 0 ]; then echo "FAILED: the $what checks ran to their end"; failed=$((failed + 1)); fi
}

if [ ! -x "$BIN" ]; then
  echo "FAILED: quavelin was built ($BIN)"; failed=$((failed + 1))
else
  out="$WORK/served.txt"
  timeout 180 python3 "$PY" served "$BIN" "$BUILD/shell/assets/frontend-dist" | tee "$out"
  count "$out" "${PIPESTATUS[0]}" served

  out="$WORK/window.txt"
  rm -f "$ARTIFACTS/quavelin-window.png"
  timeout 240 xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$PY" window "$BIN" "$ARTIFACTS/quavelin-window.png" | tee "$out"
  count "$out" "${PIPESTATUS[0]}" window

  out="$WORK/small.txt"
  timeout 240 xvfb-run -a -s "-screen 0 1280x720x24" python3 "$PY" small "$BIN" | tee "$out"
  count "$out" "${PIPESTATUS[0]}" "small screen"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
