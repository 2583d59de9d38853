#!/bin/sh
# Installed as <prefix>/lib/tavrin-pro/uninstall: removes what installing
# Tavrin Pro put under that prefix, however often it was installed, and the
# folders the installs made, once they are empty. The user's own files (the
# "Tavrin Pro" data folder, the login entry) stay.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$(cd "$here/../.." && pwd)"
if [ "${here##*/}" != tavrin-pro ] || [ "$(basename "$(dirname "$here")")" != lib ] \
    || [ ! -e "$here/tavrin-pro" ]; then
  echo "uninstall: $here is not an installed Tavrin Pro" >&2
  exit 1
fi
made="$(cat "$here/made-folders.txt" 2>/dev/null || true)"

rm -f "$prefix/bin/tavrin-pro" "$prefix/share/applications/tavrin-pro.desktop"
for icon in "$prefix"/share/icons/hicolor/*/apps/tavrin-pro.png; do
  rm -f "$icon"
done
rm -rf "$prefix/share/doc/tavrin-pro" "$here"

# Deepest first, as noted; a folder that holds anything else stays.
printf '%s\n' "$made" | while IFS= read -r folder; do
  [ -n "$folder" ] && rmdir "$(realpath -s -m "$prefix/$folder")" 2>/dev/null || true
done
echo "Tavrin Pro is removed from $prefix."
