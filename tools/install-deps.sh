#!/usr/bin/env bash
# Installs the Debian packages listed in tools/debian-packages.txt that are
# missing, then the pinned npm packages the build takes assets from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(grep -v '^\s*#' "$here/debian-packages.txt" | awk 'NF {print $1}')
missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# lwIP's source for the TUN forwarder, from Debian's source package.
"$here/fetch-lwip.sh"

if [ -x "$here/install-npm-assets.sh" ]; then
    "$here/install-npm-assets.sh"
fi
