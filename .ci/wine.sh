# Sourced by .ci/run (the windows step) and packaging/check-release.sh (the
# zip's round trip): wine in a private prefix with one persistent server for
# the rest of the caller's shell.
#
# start_wine DIR: without the persistent server every program waits about
# 2.5 s for wine's services to start. stop_wine stops that server, if one was
# started; the caller calls it from its exit trap.
start_wine() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_started=1
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 cmd /c exit  # makes the prefix, once
}
stop_wine() {
  [ -n "${wine_started:-}" ] || return 0
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
}
