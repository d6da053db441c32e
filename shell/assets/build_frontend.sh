#!/bin/sh
# Builds the front end into a folder of this build tree (so several build trees never write the
# same output), installing its packages first when they are missing.
#   build_frontend.sh <frontend folder> <output folder> <stamp file>
set -eu
src="$1"; out="$2"; stamp="$3"
cd "$src"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx --no-install tsc --noEmit
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir
# The page is served under a policy without inline code or data: addresses; refuse a build that has any.
if grep -Eq '<script>|<script [^>]*>[^<]|<style|style=' "$out/index.html"; then
  echo "build_frontend: index.html holds inline script or style" >&2; exit 1
fi
if grep -rlq 'url(data:' "$out" ; then
  echo "build_frontend: the build output holds data: addresses" >&2; exit 1
fi
touch "$stamp"
