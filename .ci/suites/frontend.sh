#!/usr/bin/env bash
# The front end's checks (lint, formatting, types), its unit tests (Vitest) and its browser tests
# (playwright-core driving Debian's Chromium against the loopback host). Each check counts as one
# test. Prints "N passed, N failed" for all of them together, last.
#   frontend.sh <build dir> [checks] [unit] [browser]      (all three when none is named)
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
FRONTEND="$ROOT/frontend"
passed=0; failed=0
parts=("${@:2}")
[ ${#parts[@]} -gt 0 ] || parts=(checks unit browser)
for p in "${parts[@]}"; do
  case "$p" in checks | unit | browser) ;; *) echo "FAILED: no front-end part '$p' (checks, unit, browser)"; echo "0 passed, 1 failed"; exit 1 ;; esac
done
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

cd "$FRONTEND" || { echo "0 passed, 1 failed"; exit 1; }
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error || { echo "FAILED: npm ci"; echo "0 passed, 1 failed"; exit 1; }
fi

# wait_for <pid> <log>: prints the log of the finished job and answers its status.
wait_for() {
  local rc=0
  wait "$1" || rc=$?
  cat "$2"
  return $rc
}
check() {
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "check passed: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
# The three checks run side by side, each keeping what it learnt of unchanged files under
# node_modules/.cache (none of the lint rules reads types, so a file's result is its own).
if wants checks; then
  cache=node_modules/.cache
  logs="$(mktemp -d)"
  npm run --silent lint -- --cache --cache-strategy content --cache-location "$cache/eslint/" >"$logs/lint" 2>&1 &
  lint=$!
  npx --no-install prettier --check --cache --cache-strategy content --log-level warn . >"$logs/format" 2>&1 &
  format=$!
  npx --no-install tsc --noEmit --incremental --tsBuildInfoFile "$cache/tsc/tsbuildinfo" >"$logs/types" 2>&1 &
  types=$!
  check "lint" wait_for "$lint" "$logs/lint"
  check "formatting" wait_for "$format" "$logs/format"
  check "type check" wait_for "$types" "$logs/types"
  rm -rf "$logs"
fi

if wants unit; then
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
fi

if wants browser; then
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
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
