#!/usr/bin/env bash
# `./dev install` into a temporary HOME: the desktop entry validates, a .gp5 file is named as ours
# and opens with it, the installed program updates itself (install_update.mjs), and uninstall
# removes exactly what was installed.
#   install_update.sh <build dir>
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build}"
passed=0; failed=0
check() { if [ "$2" = 0 ]; then echo "ok: $1"; passed=$((passed + 1)); else echo "FAILED: $1"; failed=$((failed + 1)); fi; }

HOME_DIR="$(mktemp -d /tmp/quav-install-XXXXXX)"
PREFIX="$HOME_DIR/.local"
before="$(cd "$HOME_DIR" && find . | sort)"
QUAV_BUILD="$BUILD" "$ROOT/dev" install "$PREFIX" >/dev/null 2>&1
check "./dev install puts the program into the prefix" $([ -x "$PREFIX/bin/quavelin" ]; echo $?)

desktop-file-validate "$PREFIX/share/applications/quavelin.desktop"
check "desktop-file-validate passes on the desktop entry" $?

printf '\x18FICHIER GUITAR PRO v5.00' > "$HOME_DIR/song.gp5"
type="$(HOME="$HOME_DIR" XDG_DATA_HOME="$PREFIX/share" XDG_CONFIG_HOME="$HOME_DIR/.config" \
  XDG_DATA_DIRS="$PREFIX/share:/usr/share" XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$HOME_DIR/song.gp5")"
check "a .gp5 file is a Guitar Pro 5 tab ($type)" $([ "$type" = application/x-guitar-pro-5 ]; echo $?)
app="$(HOME="$HOME_DIR" XDG_DATA_HOME="$PREFIX/share" XDG_CONFIG_HOME="$HOME_DIR/.config" \
  XDG_DATA_DIRS="$PREFIX/share:/usr/share" xdg-mime query default "$type")"
check "xdg-mime names the application for it ($app)" $([ "$app" = quavelin.desktop ]; echo $?)

out="$(node "$ROOT/.ci/suites/install_update.mjs" "$PREFIX" "$HOME_DIR" 2>&1)"
echo "$out" | grep -E '^(ok|FAILED): '
passed=$((passed + $(echo "$out" | grep -c '^ok: ' || true)))
failed=$((failed + $(echo "$out" | grep -c '^FAILED: ' || true)))

# What the update test made itself (its wrapper's real program, the run's folders) goes first.
rm -rf "$PREFIX/libexec" "$HOME_DIR/.cache" "$HOME_DIR/.config" "$HOME_DIR/.local/share/com.morlend.quavelin.desktop" \
  "$HOME_DIR/run" "$HOME_DIR/started.txt" "$HOME_DIR/song.gp5"
QUAV_BUILD="$BUILD" "$ROOT/dev" uninstall "$PREFIX" >/dev/null 2>&1
after="$(cd "$HOME_DIR" && find . | sort)"
check "./dev uninstall removes exactly what was installed" $([ "$before" = "$after" ]; echo $?)
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after") | head -20
rm -rf "$HOME_DIR"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
