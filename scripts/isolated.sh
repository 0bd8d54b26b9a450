#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up and a
# private /dev/shm, so that DDS discovery and data never leave this process
# tree. Never falls back to the host's network.
#   scripts/isolated.sh <command> [args...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi

if [[ "$1" != "--inside-namespace" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "isolated: must run as root to create a private network namespace" >&2
    exit 1
  fi
  if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "isolated: 'unshare' (util-linux) and 'ip' (iproute2) are required" >&2
    exit 1
  fi
  if ! unshare --net --mount --propagation private true 2>/dev/null; then
    echo "isolated: cannot create a private network and mount namespace (unshare failed); refusing to run on the host network" >&2
    exit 1
  fi
  exec unshare --net --mount --propagation private -- "$0" --inside-namespace "$@"
fi
shift

# Inside the namespace from here on.
ip link set lo up
mount -t tmpfs -o size=512m,mode=1777 tmpfs /dev/shm
# Anything but loopback would mean we are not where we think we are.
if ip -o link show | awk -F': ' '{print $2}' | grep -qv '^lo$'; then
  echo "isolated: unexpected network interfaces inside the namespace:" >&2
  ip -o link show >&2
  exit 1
fi

export SKIP_DEFAULT_XML_FILE=1
unset ROS_DISCOVERY_SERVER FASTRTPS_DEFAULT_PROFILES_FILE FASTDDS_ENVIRONMENT_FILE
exec "$@"
