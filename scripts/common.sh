# Shared by the run and test commands: where things are, and the builds.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc)}

# configure <dir> [cmake args...]: Release unless the args say otherwise; the
# output goes to <dir>.configure.log and is shown only when configuring fails.
configure() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=Release "$@" >"$ROOT/$dir.configure.log" 2>&1 || {
    cat "$ROOT/$dir.configure.log" >&2; echo "configure of $dir failed" >&2; return 1; }
}

# configure_and_build <dir> [cmake args...]
configure_and_build() {
  configure "$@" || return 1
  cmake --build "$ROOT/$1" -j "$JOBS"
}
