#!/usr/bin/env bash
# Fetches lwIP's source from Debian's source package into .deps/lwip (never
# committed). The TUN forwarder builds lwIP's core from it with options of its
# own. apt checks the package against Debian's signed index, and Debian's
# patches are applied by dpkg-source.
#
# Usage: tools/fetch-lwip.sh [destination]   (default: <repo>/.deps/lwip)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:-"$here/../.deps/lwip"}
mkdir -p "$(dirname "$dest")"
dest=$(cd "$(dirname "$dest")" && pwd)/$(basename "$dest")

if [ -f "$dest/src/Filelists.cmake" ]; then
    exit 0
fi

# The suite this machine installs from; deb-src lines of our own so the
# machine's own apt configuration is left alone.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/out"
echo "deb-src http://deb.debian.org/debian $suite main" > "$work/sources.list"
echo "deb-src http://deb.debian.org/debian-security $suite-security main" >> "$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State=$work/state" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -q update >/dev/null
(cd "$work/out" && apt-get "${apt_opts[@]}" -q source lwip >/dev/null)
src=$(find "$work/out" -mindepth 1 -maxdepth 1 -type d -name 'lwip-*' | head -n1)
if [ -z "$src" ] || [ ! -f "$src/src/Filelists.cmake" ]; then
    echo "fetch-lwip: the lwip source package did not unpack" >&2
    exit 1
fi
rm -rf "$dest.tmp" "$dest"
mv "$src" "$dest.tmp"
mv "$dest.tmp" "$dest"
echo "lwIP source in $dest"
