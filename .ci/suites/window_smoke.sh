#!/usr/bin/env bash
# Starts the real window under Xvfb, waits for the page to draw on its dark background, and keeps
# a screenshot in test-artifacts/window.png.
#   window_smoke.sh <build dir>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
BIN="$BUILD/shell/gtk/quav_window_smoke"
PROBE="$BUILD/shell/gtk/quav_window_probe"
OUT="$ROOT/test-artifacts/window.png"
passed=0; failed=0
check() { if [ "$2" = 0 ]; then echo "ok: $1"; passed=$((passed + 1)); else echo "FAILED: $1"; failed=$((failed + 1)); fi; }

mkdir -p "$ROOT/test-artifacts"
rm -f "$OUT"
if [ ! -x "$BIN" ]; then
  check "the smoke program was built ($BIN)" 1
else
  export HOME="$(mktemp -d)"  # a clean profile: no saved window place, no user files
  export XDG_RUNTIME_DIR="$HOME/run"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1
  timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" "$BIN" "$OUT" 60
  check "the window shows the page on the dark background" $?
  head -c 8 "$OUT" 2>/dev/null | od -An -tx1 | tr -d ' \n' | grep -q '^89504e470d0a1a0a$'
  check "a screenshot was saved to test-artifacts/window.png" $?
  # The probe page's own checks: commands both ways, refusals, events, policy, navigation.
  if [ -x "$PROBE" ]; then
    lines="$(timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" "$PROBE" 60 2>&1)"
    rc=$?
    echo "$lines"
    ok=$(printf '%s\n' "$lines" | grep -c '^ok: ' || true)
    bad=$(printf '%s\n' "$lines" | grep -c '^FAILED: ' || true)
    passed=$((passed + ok)); failed=$((failed + bad))
    if [ "$rc" != 0 ] && [ "$bad" = 0 ]; then check "the probe window ran to its end" 1; fi
  else
    check "the probe program was built ($PROBE)" 1
  fi
  rm -rf "$HOME"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
