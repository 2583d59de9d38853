#!/usr/bin/env bash
# Installs the built program twice into a fresh prefix, checks what is there,
# then removes it with the installed uninstaller: the prefix must hold exactly
# what it held before, a folder that was there before the install (empty or
# not) included.
# Usage: install_and_remove_test.sh BUILD-FOLDER
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# What a user's prefix may hold already: an empty bin and another program's
# menu entry.
mkdir -p "$prefix/bin" "$prefix/share/applications"
echo "[Desktop Entry]" > "$prefix/share/applications/other.desktop"
listing() { (cd "$prefix" && find . | LC_ALL=C sort); }
before="$(listing)"

fail() { echo "FAILED: $*" >&2; exit 1; }
# Its own component name keeps the build folder's install_manifest.txt.
for round in 1 2; do
  cmake --install "$build" --prefix "$prefix" --component Unspecified > "$work/install-$round.log" \
    || { cat "$work/install-$round.log"; fail "install $round"; }
done

[ -x "$prefix/lib/tavrin-pro/tavrin-pro" ] || fail "no program"
[ "$(readlink "$prefix/bin/tavrin-pro")" = ../lib/tavrin-pro/tavrin-pro ] || fail "no relative link on PATH"
[ -f "$prefix/lib/tavrin-pro/resources/en-US.json" ] || fail "no resources"
[ -e "$prefix/lib/tavrin-pro/resources/piano.sf2" ] || fail "no sound font"
grep -qx "Exec=\"$prefix/bin/tavrin-pro\"" "$prefix/share/applications/tavrin-pro.desktop" || fail "desktop entry"
cmp -s "$prefix/share/doc/tavrin-pro/README.md" "$(dirname "$0")/../../README.md" || fail "no README"
icons="$(cd "$prefix/share/icons/hicolor" && ls -d */apps/tavrin-pro.png | wc -l)"
[ "$icons" -ge 8 ] || fail "$icons icons"

"$prefix/lib/tavrin-pro/uninstall" > /dev/null || fail "uninstall"
after="$(listing)"
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "the prefix differs after removing"
fi
echo "installed twice and removed: the prefix is as before"
