#!/usr/bin/env bash
# Installs a finished build into a scratch prefix, builds the consumer project
# against the installed package, runs it, and imports the installed Python
# modules; then builds the same consumer in a parent project that adds the
# source tree as a subdirectory, and runs it. Keeps the install and the
# embedding from rotting.
#   check_install.sh <build dir> <scratch dir> [python3.13]
set -euo pipefail
build=$1 scratch=$2 python=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
cmake -S "$here/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$scratch/consumer.configure.log"
cmake --build "$scratch/consumer" -j 2 >"$scratch/consumer.build.log"
"$scratch/consumer/consumer"

# The README lists every exported target.
exported=$(find "$scratch/prefix" -name orvaneqelmTargets.cmake -exec \
  sed -n 's/^add_library(orvaneqelm::\([A-Za-z0-9_]*\) .*/\1/p' {} +)
[[ -n "$exported" ]] || { echo "no exported targets found in the install" >&2; exit 1; }
for target in $exported; do
  grep -q "\`$target\`" "$here/../../README.md" || {
    echo "README.md does not list the exported target orvaneqelm::$target" >&2; exit 1; }
done
if [[ -n "$python" ]]; then
  site=$(find "$scratch/prefix" -type d -name site-packages | head -n1)
  [[ -n "$site" ]] || { echo "no site-packages in the install" >&2; exit 1; }
  # From the install only: not the build tree's modules.
  (cd "$scratch" && PYTHONPATH="$site" "$python" -B -c \
    'import orvanezkt, orvaneqelm; print("python: imported", orvanezkt.__file__, orvaneqelm.__file__)')
fi

# What a parent project gets by default, under the installed package's names;
# its consumer builds only the libraries it links, and ccache keeps them from
# one run to the next.
cmake -S "$here/subproject" -B "$scratch/subproject" -DORVANE_SOURCE_DIR="$here/../.." \
  -DPARENT_BUILD_TYPE= -DORVANE_PACKAGE_TARGETS="${exported//$'\n'/;}" \
  >"$scratch/subproject.configure.log" 2>&1 || {
  cat "$scratch/subproject.configure.log" >&2; exit 1; }
grep -h "subproject:" "$scratch/subproject.configure.log"
cmake --build "$scratch/subproject" -j 2 --target consumer >"$scratch/subproject.build.log" 2>&1 || {
  tail -n 50 "$scratch/subproject.build.log" >&2; exit 1; }
"$scratch/subproject/consumer"
