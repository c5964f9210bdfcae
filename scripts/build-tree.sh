# Sourced by every script that builds: the one way a build tree is configured and built.
#
#   build_tree [--if-missing] [--configure-only] [--quiet] DIR [CMAKE_ARGS...] [--target TARGET...]
#
# Configures DIR from the source tree with CMAKE_ARGS (with --if-missing only when DIR has not
# been configured yet, so that a tree the test command made is reused as it is), then builds it,
# or only TARGETS, with a job per core (JOBS overrides). Configuring prints nothing; --quiet
# hides the build's output too; --configure-only leaves building to the caller (CPack builds
# what is out of date itself).
build_tree() {
  local if_missing=0 configure_only=0 quiet=0
  while :; do
    case "${1:-}" in
      --if-missing) if_missing=1 ;;
      --configure-only) configure_only=1 ;;
      --quiet) quiet=1 ;;
      *) break ;;
    esac
    shift
  done
  local dir=$1 source_dir
  shift
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local args=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then
      shift
      targets=("$@")
      break
    fi
    args+=("$1")
    shift
  done
  if [ "$if_missing" -eq 0 ] || [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$dir" "${args[@]}" >/dev/null
  fi
  [ "$configure_only" -eq 0 ] || return 0
  local build=(cmake --build "$dir" -j "${JOBS:-$(nproc)}")
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  if [ "$quiet" -eq 1 ]; then
    "${build[@]}" >/dev/null
  else
    "${build[@]}"
  fi
}
