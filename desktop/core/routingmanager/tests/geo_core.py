#!/usr/bin/python3
# A stand-in child core for the routing tests: answers "geo" by fetching the
# two files over HTTP into "<file>.part" and moving them into place, the way
# the core service does, and records every request as a JSON line.
import json
import os
import shutil
import sys
import threading
import urllib.error
import urllib.request

lock = threading.Lock()


def reply(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def record(req):
    path = os.environ.get("GEO_CORE_LOG")
    if path:
        with lock, open(path, "a") as f:
            f.write(json.dumps(req) + "\n")


def fetch(url, agent, target):
    request = urllib.request.Request(url, headers={"User-Agent": agent} if agent else {})
    part = target + ".part"
    try:
        with urllib.request.urlopen(request, timeout=30) as answer, open(part, "wb") as out:
            while True:
                chunk = answer.read(4096)
                if not chunk:
                    break
                out.write(chunk)
                out.flush()
    except urllib.error.HTTPError as e:
        if os.path.exists(part):
            os.remove(part)
        return "HTTP %d" % e.code
    except OSError as e:
        if os.path.exists(part):
            os.remove(part)
        return str(e)
    if os.path.getsize(part) == 0:
        os.remove(part)
        return "empty"
    os.replace(part, target)
    return None


def geo(req):
    folder = req.get("dir", "")
    if not folder:
        return None, "no folder for geo files"
    os.makedirs(folder, exist_ok=True)
    for name, key in (("geoip.dat", "geoipUrl"), ("geosite.dat", "geositeUrl")):
        target = os.path.join(folder, name)
        url = req.get(key, "").strip()
        if url:
            if not url.startswith(("http://", "https://")):
                return None, "%s: only http(s) addresses" % name
            error = fetch(url, req.get("userAgent", ""), target)
        else:
            shutil.copyfile(os.path.join(req.get("assetDir", ""), name), target)
            error = None
        if error:
            return None, "%s: %s" % (name, error)
    return {"dir": folder}, None


def handle(req):
    record(req)
    rid, method = req.get("id", 0), req.get("method", "")
    if method == "geo":
        if os.environ.get("GEO_CORE_SILENT"):
            return
        result, error = geo(req)
        reply({"id": rid, "error": error} if error else {"id": rid, "result": result})
    elif method == "version":
        reply({"id": rid, "result": {"engine": "4.34.0"}})
    else:
        reply({"id": rid, "result": {}})


for line in sys.stdin:
    try:
        req = json.loads(line)
    except ValueError:
        reply({"id": -1, "error": "bad request: not json"})
        continue
    threading.Thread(target=handle, args=(req,), daemon=True).start()
