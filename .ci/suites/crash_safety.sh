#!/usr/bin/env bash
# The real quavelin executable under faults, each run on a fresh HOME and profile:
#   - killed with SIGKILL at random moments while commands create, rename and delete library
#     records: after each kill the library opens, PRAGMA integrity_check is ok, and every change
#     whose answer arrived is there;
#   - one instance per profile: runs on two profiles do not hand over to each other, a stopped
#     first instance is reported by a second start instead of waited for, and a second start that
#     names more files than one hand-over carries gives the first ones to the running instance
#     rather than starting beside it; one-shot commands (--invoke) beside a served instance that
#     imports run nothing and say so, and every import the instance answered keeps its file.
#   crash_safety.sh <build dir>      (QUAV_CRASH_SECONDS bounds the kill rounds, default 20)
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$BUILD/app/quavelin"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
if [ ! -x "$BIN" ]; then
  echo "FAILED: $BIN is not built"
  echo "0 passed, 1 failed"
  exit 1
fi
python3 "$ROOT/.ci/suites/crash_safety_faults.py" "$BIN" "$WORK"
