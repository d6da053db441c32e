#!/usr/bin/env bash
# The front end's checks (lint, formatting, types), its unit tests (Vitest) and its browser tests
# (playwright-core driving Debian's Chromium against the loopback host). Each check counts as one
# test. Prints "N passed, N failed" for all of them together, last.
#   frontend.sh <build dir>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
FRONTEND="$ROOT/frontend"
passed=0; failed=0

cd "$FRONTEND" || { echo "0 passed, 1 failed"; exit 1; }
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error || { echo "FAILED: npm ci"; echo "0 passed, 1 failed"; exit 1; }
fi

check() {
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "check passed: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
check "lint" npm run --silent lint
check "formatting" npx --no-install prettier --check --log-level warn .
check "type check" npx --no-install tsc --noEmit

report="$(mktemp)"
npx --no-install vitest run --reporter=default --reporter=json --outputFile.json="$report"
unit_rc=$?
read -r up uf < <(node -e '
  try { const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTests || 0)); }
  catch { console.log("0 1"); }' "$report")
rm -f "$report"
if [ "$unit_rc" != 0 ] && [ "$uf" = 0 ]; then uf=1; fi
passed=$((passed + up)); failed=$((failed + uf))
echo "unit tests: $up passed, $uf failed"

# One build of the front end serves every browser test: the one the C++ build embedded (the
# stand-in host serves it too when there is no application binary).
e2e_out="$(mktemp)"
node e2e/run.mjs "$BUILD" | tee "$e2e_out"
e2e_rc=${PIPESTATUS[0]}
line="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$e2e_out" | tail -1)"
rm -f "$e2e_out"
ep=$(printf '%s' "$line" | sed -E 's/^([0-9]+) passed.*/\1/'); ep=${ep:-0}
ef=$(printf '%s' "$line" | sed -E 's/.* ([0-9]+) failed$/\1/'); ef=${ef:-1}
if [ "$e2e_rc" != 0 ] && [ "$ef" = 0 ]; then ef=1; fi
passed=$((passed + ep)); failed=$((failed + ef))

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
