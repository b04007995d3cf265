#!/usr/bin/env bash
# The icon set's install script, run on a copy of tools/ with a stand-in
# npm on PATH that records its calls and unpacks the pinned versions
# without any download.
# usage: install_npm_assets_test.sh <source dir>
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tools/npm" "$work/bin"
cp "$src/tools/install-npm-assets.sh" "$work/tools/"
cp "$src/tools/npm/package.json" "$src/tools/npm/package-lock.json" "$work/tools/npm/"
calls="$work/npm-calls"
: >"$calls"

cat >"$work/bin/npm" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$NPM_CALLS"
[ "$1" = ci ] || exit 1
rm -rf node_modules
python3 - <<'PY'
import json, os
lock = json.load(open("package-lock.json"))
for key, meta in lock["packages"].items():
    if key:
        os.makedirs(key, exist_ok=True)
        json.dump({"version": meta["version"]}, open(os.path.join(key, "package.json"), "w"))
        open(os.path.join(key, "icon-nodes.json"), "w").write("{}")
PY
EOF
chmod +x "$work/bin/npm"

export PATH="$work/bin:$PATH" NPM_CALLS="$calls"
pkg="$work/tools/npm/node_modules/lucide-static"
failed=0

# expect <case> <npm calls wanted> <script arguments...>
expect() {
    local name=$1 want=$2
    shift 2
    : >"$calls"
    if ! "$work/tools/install-npm-assets.sh" "$@"; then
        echo "FAIL $name: the script failed"
        failed=1
        return
    fi
    local got
    got=$(wc -l <"$calls")
    if [ "$got" -ne "$want" ] || [ ! -f "$pkg/icon-nodes.json" ]; then
        echo "FAIL $name: $got npm calls (want $want), icon-nodes.json present: $([ -f "$pkg/icon-nodes.json" ] && echo yes || echo no)"
        failed=1
    else
        echo "ok   $name"
    fi
}

expect "no node_modules: installs" 1
expect "second run: nothing to do" 0
rm "$pkg/icon-nodes.json"
expect "file missing, forced: installs again" 1 --force
python3 - "$pkg/package.json" <<'PY'
import json, sys
json.dump({"version": "0.0.1"}, open(sys.argv[1], "w"))
PY
expect "other version installed: replaced" 1
rm -rf "$work/tools/npm/node_modules"
expect "node_modules removed: installs" 1

exit $failed
