# Sourced by the stages that run Windows programs: a Wine prefix made for one run alone.
#   wine_prefix_start   makes the prefix and keeps a Wine server running for it
#   wine_prefix_stop    stops that server and removes the prefix (for the caller's EXIT trap)

wine_prefix_start() {
  wine_scratch=$(mktemp -d)
  export WINEPREFIX=$wine_scratch/wine WINEDEBUG=-all
  # No .NET or HTML engine: console programs need neither, and asking for them only slows the start.
  export WINEDLLOVERRIDES='mscoree,mshtml='
  # The first start of a prefix takes several seconds; a server kept running makes each later start
  # quick. Wine's own background processes must not hold on to the caller's output.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
}

wine_prefix_stop() {
  [ -n "${wine_scratch:-}" ] || return 0
  wineserver -k 2>/dev/null || true
  rm -rf "$wine_scratch"
  wine_scratch=
}
