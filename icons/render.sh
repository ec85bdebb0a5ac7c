#!/usr/bin/env bash
# Renders the program icon sizes from kivora.svg, and the tray's attention icon (the program icon
# with a red mark) from kivora-alert.svg (needs python3-gi and the SVG pixbuf loader).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    pb = GdkPixbuf.Pixbuf.new_from_file_at_scale('kivora.svg', size, size, True)
    pb.savev(f'kivora-{size}.png', 'png', [], [])
# The tray shows the 32 px image, as it does the program icon.
pb = GdkPixbuf.Pixbuf.new_from_file_at_scale('kivora-alert.svg', 32, 32, True)
pb.savev('kivora-alert-32.png', 'png', [], [])
PY
