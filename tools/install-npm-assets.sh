#!/usr/bin/env bash
# Installs the pinned npm packages of tools/npm (exact versions, checked
# against the lock file's hashes) into tools/npm/node_modules, which is
# gitignored. Only their data files are used at build time; no package
# script is run. Skips the download when the pinned versions are present,
# unless --force is given (the build passes it when a file it reads is
# missing, as after an interrupted install).
set -euo pipefail
force=0
if [ "${1-}" = "--force" ]; then
    force=1
fi
here=$(cd "$(dirname "$0")" && pwd)
dir="$here/npm"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

up_to_date() {
    python3 - "$dir" <<'PY'
import json, os, sys
root = sys.argv[1]
lock = json.load(open(os.path.join(root, "package-lock.json")))
for key, meta in lock.get("packages", {}).items():
    if not key:
        continue
    try:
        got = json.load(open(os.path.join(root, key, "package.json")))["version"]
    except (OSError, ValueError, KeyError):
        sys.exit(1)
    if got != meta.get("version"):
        sys.exit(1)
PY
}

if [ "$force" -eq 0 ] && up_to_date; then
    exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
    # A fresh Debian 12 has neither node nor npm; Debian's npm brings both.
    echo "Installing npm"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends npm
fi

cd "$dir"
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
