#!/usr/bin/env bash
# Runs a 32-bit Windows console program under Wine, quietly and with no display, in a throw-away
# Wine prefix under build/ (KAVELMOR_WINEPREFIX to choose another) that only this project uses.
#   under-wine.sh PROGRAM [ARGUMENTS...]   the program's own exit status
#   under-wine.sh --stop                   waits for the prefix's wine server to end
set -uo pipefail
export WINEPREFIX=${KAVELMOR_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32 DISPLAY=
if [ "${1:-}" = --stop ]; then
  [ -d "$WINEPREFIX" ] && wineserver -w
  exit 0
fi
# The first use makes the prefix; programs started at the same time wait for it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  flock "$WINEPREFIX.lock" bash -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1; wineserver -w'
fi
exec wine "$@"
