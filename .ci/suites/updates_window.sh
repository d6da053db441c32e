#!/usr/bin/env bash
# The desktop window under Xvfb: Help › What's New… and Help › Check for Updates… open their
# dialogs (screenshots in test-artifacts/updates/).
#   updates_window.sh <build dir>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$BUILD/app/quavelin"
if [ ! -x "$BIN" ]; then echo "FAILED: the application was built ($BIN)"; echo "0 passed, 1 failed"; exit 1; fi
timeout 240 xvfb-run -a -s "-screen 0 1920x1080x24" python3 "$ROOT/.ci/suites/help_menu_window.py" "$BIN" "$ROOT/test-artifacts/updates"
