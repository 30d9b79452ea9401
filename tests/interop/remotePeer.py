"""A Python device server and client on the real remote-object library (Pyro4, pickle
serializer), started by the interop tests and benchmarks as a peer on 127.0.0.1.

  remotePeer.py serve [PROTOCOL]           serve object "device"; prints "PORT <n>"
  remotePeer.py send URI COUNT             call receiveData(frame, timestamp) COUNT times with a
                                           2048 x 2048 uint16 frame; prints "SECONDS <s>"
  remotePeer.py ping URI METHOD COUNT      call METHOD() COUNT times; prints "SECONDS <s>"
  remotePeer.py listen                     serve object "listener" with receiveData; prints "PORT <n>"
"""
import collections
import decimal
import enum
import sys
import time

import numpy as np
import Pyro4

Pyro4.config.SERIALIZER = "pickle"
Pyro4.config.SERIALIZERS_ACCEPTED = {"pickle"}


class TriggerMode(enum.Enum):
    SOFTWARE = 1
    EXTERNAL = 2


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


class DeviceError(Exception):
    def __init__(self, message, code=0):
        super().__init__(message)
        self.code = code


def frame(rows, columns):
    """The test image: pixel i is (i * 7 + 3) mod 65536, row by row."""
    i = np.arange(rows * columns, dtype=np.uint64)
    return ((i * 7 + 3) % 65536).astype(np.uint16).reshape(rows, columns)


def describe(x):
    """Type and value as Python sees them, for the tests to compare."""
    if isinstance(x, np.ndarray):
        return "ndarray:%s:%s:%s:%r" % (x.dtype.str, x.shape, x.flags.writeable, x.ravel().tolist())
    if isinstance(x, BaseException):
        return "%s.%s:%r:%r" % (type(x).__module__, type(x).__name__, x.args, getattr(x, "__dict__", {}))
    return "%s:%r" % (type(x).__name__, x)


def made(kind):
    if kind == "plain":
        return (None, True, False, 0, 255, 256, 65536, -1, 2 ** 31, -2 ** 63, 2 ** 64, -2 ** 70, 1.5,
                float("inf"), -0.0, "héllo ✓", "x" * 300, b"\x00\xff", bytearray(b"ab"), (), (1,),
                [1, [2]], {"a": (1, 2), 3: None})
    if kind == "arrays":
        shaped = lambda dtype, shape: np.arange(int(np.prod(shape)), dtype=np.int64).astype(dtype).reshape(shape)
        out = {}
        for code in ("u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f4", "f8"):
            out[code] = shaped(code, (3, 4)) * (-1 if code[0] in "if" else 1)
        out["b1"] = np.array([True, False, True])
        out[">i4"] = np.array([1, -2, 3], dtype=">i4")
        out[">f8"] = np.array([0.5, -1.25], dtype=">f8")
        out["fortran"] = np.asfortranarray(shaped("u2", (3, 4)))
        out["noncontig"] = shaped("u2", (6, 2))[::2, ::-1]
        out["zerod"] = np.array(5.0)
        out["empty"] = np.zeros((0, 3), dtype=np.uint16)
        out["cube"] = shaped("f4", (2, 3, 4)) / 4
        return out
    if kind == "scalars":
        return (np.float64(0.5), np.int64(7), np.bool_(True), np.uint16(9), np.float32(1.5), np.int32(-3),
                np.uint64(2 ** 64 - 1))
    if kind == "objects":
        return (TriggerMode.EXTERNAL, Point(1, 2.5), collections.OrderedDict([("b", 1), ("a", 2)]), 1 - 2j,
                {1, 2, 3}, frozenset({"a"}), DeviceError("acquisition failed", 3), decimal.Decimal("1.50"))
    raise ValueError("unknown kind %r" % kind)


@Pyro4.expose
class LabDevice:
    def __init__(self):
        self._temperature = 21.5

    def echo(self, *args, **kwargs):
        return args, kwargs

    def describe(self, *args):
        return [describe(a) for a in args]

    def make(self, kind):
        return made(kind)

    def ret_int(self):
        return 42

    def fail(self):
        raise ValueError("bad value 42")

    def fail_custom(self):
        raise DeviceError("camera not ready", 17)

    def sleep(self, seconds):
        time.sleep(seconds)
        return seconds

    def push(self, uri, count, rows, columns):
        """Calls receiveData(frame, timestamp) on `uri` `count` times, as a camera server does."""
        image = frame(rows, columns)
        with Pyro4.Proxy(uri) as listener:
            for n in range(count):
                listener.receiveData(image, 1700000000.25 + n)
        return int(image.astype(np.uint64).sum())

    def push_error(self, uri):
        with Pyro4.Proxy(uri) as listener:
            listener.receiveData(DeviceError("acquisition failed", 3), 1700000001.5)

    @property
    def temperature(self):
        return self._temperature

    @temperature.setter
    def temperature(self, value):
        self._temperature = value


@Pyro4.expose
class Listener:
    def receiveData(self, *args):
        return None


def serve(name, obj, protocol=None):
    if protocol is not None:
        Pyro4.config.PICKLE_PROTOCOL_VERSION = protocol
    daemon = Pyro4.Daemon(host="127.0.0.1", port=0)
    daemon.register(obj, name)
    print("PORT %d" % daemon.sock.getsockname()[1], flush=True)
    daemon.requestLoop()


def main(argv):
    mode = argv[1]
    if mode == "serve":
        serve("device", LabDevice(), int(argv[2]) if len(argv) > 2 else None)
    elif mode == "listen":
        serve("listener", Listener())
    elif mode == "send":
        uri, count = argv[2], int(argv[3])
        image = frame(2048, 2048)
        with Pyro4.Proxy(uri) as listener:
            listener.receiveData(image, 0.0)  # connects and warms up
            start = time.perf_counter()
            for n in range(count):
                listener.receiveData(image, float(n))
            print("SECONDS %.9f" % (time.perf_counter() - start), flush=True)
    elif mode == "ping":
        uri, method, count = argv[2], argv[3], int(argv[4])
        with Pyro4.Proxy(uri) as device:
            getattr(device, method)()
            start = time.perf_counter()
            for _ in range(count):
                getattr(device, method)()
            print("SECONDS %.9f" % (time.perf_counter() - start), flush=True)
    else:
        raise SystemExit("unknown mode %r" % mode)


if __name__ == "__main__":
    main(sys.argv)
