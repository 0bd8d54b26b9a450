# Shared by the run and test commands: where things are, and the builds.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc)}
# ccache (used when installed): paths below the repository are hashed relative
# to it and the working folder is left out, so a fresh clone in another folder
# reuses what an earlier clone compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# find_python313: prints the path of a CPython 3.13 interpreter whose C headers
# are installed (root's pyenv build first, then python3.13 on PATH); fails
# when there is none. pyenv's shim for python3.13 exists even where it cannot
# run, so every candidate is asked for its version.
find_python313() {
  local c
  for c in /root/.pyenv/versions/3.13*/bin/python3.13 "${HOME:-/root}"/.pyenv/versions/3.13*/bin/python3.13 \
           "$(command -v python3.13 2>/dev/null)"; do
    [[ -n "$c" && -x "$c" ]] || continue
    if "$c" -c 'import os, sys, sysconfig
sys.exit(sys.version_info[:2] != (3, 13) or
         not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

# configure <dir> [cmake args...]: Release unless the args say otherwise; the
# output goes to <dir>.configure.log and is shown only when configuring fails.
# The Python modules are built with the interpreter find_python313 gives.
configure() {
  local dir=$1; shift
  local python_args=()
  local python
  python=$(find_python313) && python_args=(-DPython_EXECUTABLE="$python")
  cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=Release "${python_args[@]}" "$@" >"$ROOT/$dir.configure.log" 2>&1 || {
    cat "$ROOT/$dir.configure.log" >&2; echo "configure of $dir failed" >&2; return 1; }
}

# The sanitizer builds of the test command: -O1 as the sanitizers recommend,
# and line tables (enough for their reports) instead of full debug information.
SANITIZER_BUILD_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCH=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# configure_and_build <dir> [cmake args...]
configure_and_build() {
  configure "$@" || return 1
  cmake --build "$ROOT/$1" -j "$JOBS"
}
