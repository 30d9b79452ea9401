"""Starts test device servers on 127.0.0.1 and prints "PORT <n>".

  serve.py [--port N] KIND:NAME[:OPTIONS] ...

serves, on one daemon, an object NAME made by module KIND of this folder (make(name, options),
options the text after the second colon or empty). Port 0 (the default) picks a free port.
"""
import importlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import Pyro4  # noqa: E402

import labBase  # noqa: E402  (also sets the serializer)


def exitWithParent():
    """Ends the server when the test that started it is gone, even by a crash: an orphaned
    server would keep the test's output pipe open and hold up the test runner."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main(argv):
    exitWithParent()
    port = 0
    if len(argv) >= 2 and argv[0] == "--port":
        port = int(argv[1])
        argv = argv[2:]
    daemon = Pyro4.Daemon(host="127.0.0.1", port=port)
    for item in argv:
        kind, name, *rest = item.split(":", 2)
        module = importlib.import_module(kind)
        obj = module.make(name, rest[0] if rest else "")
        obj.daemon = daemon
        labBase.OBJECTS[name] = obj
        daemon.register(obj, name)
    print("PORT %d" % daemon.sock.getsockname()[1], flush=True)
    daemon.requestLoop()


if __name__ == "__main__":
    main(sys.argv[1:])
