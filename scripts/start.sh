#!/usr/bin/env bash
# Sets up what running needs, builds the application and the builder, then starts the application with the
# arguments given; the builder lies beside it in build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display Qt would give up only after the build, with advice that does not fit. A platform the user
# chose in one of Qt's ways (QT_QPA_PLATFORM, -platform NAME, which wins) is left to Qt.
platform=${QT_QPA_PLATFORM:-}
previous=
for arg in "$@"; do
    [[ $previous == -platform || $previous == --platform ]] && platform=$arg
    previous=$arg
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}$platform" ]; then
    echo "start.sh: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set): run it in a desktop session, or offscreen with QT_QPA_PLATFORM=offscreen scripts/start.sh" >&2
    exit 1
fi
# Qt's platforms that draw nowhere ("offscreen:fontengine=freetype" and the like): the window runs unseen until it
# is stopped, so say so before the build.
case ${platform%%:*} in
offscreen | minimal)
    echo "start.sh: on Qt's ${platform%%:*} platform nothing will be shown: the window runs unseen until stopped (Ctrl-C). To see it without a desktop, scripts/screenshot.sh renders it under a virtual display and saves it as a PNG (docs/window.png)." >&2
    ;;
esac

scripts/setup.sh --target ZELKOR-Book-Creator --target ZELKOR-Book-Builder
exec build/bin/ZELKOR-Book-Creator "$@"
