#!/usr/bin/python3
# A stand-in child core for the client's tests: answers control requests
# from standard input according to a few scripted methods.
import json
import os
import sys
import threading
import time

lock = threading.Lock()


def reply(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def handle(req):
    rid, method = req.get("id", 0), req.get("method", "")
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
