#!/bin/sh
# Makes ddm2it.ico, the Windows program's icon, from the web page's icon:
# Chromium draws web/icon.svg at 256 pixels (ImageMagick here reads no SVG),
# and ImageMagick's convert makes the icon of 256, 48, 32 and 16 pixels.
# The icon is kept in the repository; run this again when web/icon.svg changes:
#   packaging/windows/make-icon.sh
set -eu
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '<html><body style="margin:0;background:transparent"><img src="%s" width="256" height="256"></body></html>' \
    "file://$PWD/web/icon.svg" >"$work/icon.html"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --default-background-color=00000000 \
    --window-size=256,256 --screenshot="$work/icon.png" "file://$work/icon.html" 2>/dev/null
convert "$work/icon.png" -define icon:auto-resize=256,48,32,16 packaging/windows/ddm2it.ico
