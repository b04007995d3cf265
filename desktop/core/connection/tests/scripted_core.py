#!/usr/bin/python3
# A stand-in child core for the client's tests: answers control requests
# from standard input according to a few scripted methods.
import json
import os
import socket
import sys
import threading
import time

lock = threading.Lock()


def reply(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def busy_port(config):
    """The first local proxy port of the configuration that can't be bound."""
    try:
        inbounds = json.loads(config).get("inbounds") or []
    except ValueError:
        return None
    for inbound in inbounds:
        port = inbound.get("port") if isinstance(inbound, dict) else None
        if inbound.get("protocol") not in ("socks", "http", "mixed") or not isinstance(port, int) or port < 1:
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return port
        finally:
            s.close()
    return None


def record(req):
    path = os.environ.get("SCRIPTED_LOG")
    if path:
        with lock, open(path, "a") as f:
            f.write(req.get("method", "") + "\n")


def handle(req):
    rid, method = req.get("id", 0), req.get("method", "")
    record(req)
    if method == "start":
        port = busy_port(req.get("config", ""))
        if port:
            reply({"id": rid, "error": "engine: failed to start: listen tcp 127.0.0.1:%d: bind: address already in use" % port})
        elif os.environ.get("SCRIPTED_START_ERROR"):
            reply({"id": rid, "error": os.environ["SCRIPTED_START_ERROR"]})
        else:
            reply({"id": rid, "result": {}})
        return
    if method == "version":
        reply({"id": rid, "result": {"engine": os.environ.get("SCRIPTED_ENGINE", "4.34.0")}})
    elif method in ("setup", "start", "stop", "check"):
        reply({"id": rid, "result": {}})
    elif method == "echo":
        reply({"id": rid, "result": req})
    elif method == "fail":
        reply({"id": rid, "error": "engine: it broke"})
    elif method == "later":
        time.sleep(0.3)
        reply({"id": rid, "result": {"late": True}})
    elif method == "noise":
        with lock:
            sys.stdout.write("not json\n{}\n" + json.dumps({"id": 999999, "result": {}}) + "\n")
            sys.stdout.flush()
        reply({"id": rid, "result": {"after": "noise"}})
    elif method == "pid":
        reply({"id": rid, "result": {"pid": os.getpid()}})
    elif method == "stats":
        path = os.environ.get("SCRIPTED_STATS_FILE")
        if path and os.path.exists(path):
            # The test's own answer, read afresh for every request.
            with open(path) as f:
                reply({"id": rid, "result": json.load(f)})
            return
        reply({"id": rid, "result": {"running": True, "uplink": 10, "downlink": 20.5,
                                     "outbounds": {"proxy": 7, "direct": "x"}, "cpuReport": "hot",
                                     "dnsAnswered": 3, "memory": 4096}})
    elif method == "exit":
        os._exit(3)
    elif method == "slow":
        pass  # never answers
    else:
        reply({"id": rid, "error": 'unknown method "%s"' % method})


for line in sys.stdin:
    req = json.loads(line)
    threading.Thread(target=handle, args=(req,), daemon=True).start()
sys.stderr.write("stdin closed\n")
