"""A Python device server and client on the real remote-object library (Pyro4, pickle
serializer), started by the interop tests and benchmarks as a peer on 127.0.0.1.

  remotePeer.py serve [PROTOCOL]           serve object "device"; prints "PORT <n>"
  remotePeer.py serve-timed                as serve, and the daemon times its own work on each
                                           request (device.daemon_time() reads and resets it)
  remotePeer.py send URI COUNT             call receiveData(frame, timestamp) COUNT times with a
                                           2048 x 2048 uint16 frame; prints "SECONDS <s>"
  remotePeer.py ping URI METHOD COUNT      call METHOD() COUNT times; prints "SECONDS <s>"
  remotePeer.py listen                     serve object "listener" with receiveData; prints "PORT <n>"
  remotePeer.py serve-lab                  serve object "lab", a device server's object with the
                                           operations drivers call; prints "PORT <n>"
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

    def daemon_config(self):
        """How this daemon serves: server type, worker threads, whether Nagle is off, time-out."""
        c = Pyro4.config
        return "servertype=%s threadpool=%d..%d nodelay=%s commtimeout=%s" % (
            c.SERVERTYPE, c.THREADPOOL_SIZE_MIN, c.THREADPOOL_SIZE, c.SOCK_NODELAY, c.COMMTIMEOUT)

    def daemon_time(self):
        """(requests, seconds, CPU seconds) of the daemon's work since the last reading, which
        resets them. Seconds are the wall time of its timed requests, CPU seconds what the whole
        process used meanwhile: more wall than CPU time means the daemon waited for a CPU."""
        now = time.process_time()
        reading = (DAEMON_TIME["count"], DAEMON_TIME["seconds"], now - DAEMON_TIME["cpu"])
        DAEMON_TIME.update(count=0, seconds=0.0, cpu=now)
        return reading

    @property
    def temperature(self):
        return self._temperature

    @temperature.setter
    def temperature(self, value):
        self._temperature = value


ROI = collections.namedtuple("ROI", ["left", "top", "width", "height"])
Binning = collections.namedtuple("Binning", ["h", "v"])


@Pyro4.expose
class LabServer:
    """A device server's object with the operations the drivers call: the settings family,
    callbacks, a laser, a filter wheel, a camera (and the older soft camera) and an executor
    board. Calls that change something are recorded with their arguments as Python received
    them; calls() reads the record and clears it."""

    def __init__(self):
        self._record = []
        self._settings = collections.OrderedDict(
            [("exposure", 0.1), ("gain", 2), ("name", "cam"), ("readout mode", 1), ("cooled", True)])
        self._descriptions = {
            "exposure": {"type": "float", "values": (0.001, 10.0), "readonly": False},
            "gain": {"type": "int", "values": (0, 10), "readonly": False},
            "name": {"type": "str", "values": 16, "readonly": True},
            "readout mode": {"type": "enum", "values": [(0, "fast"), (1, "slow CH1")], "readonly": False},
            "cooled": {"type": "bool", "values": None, "readonly": False},
        }
        self._enabled = False
        self._client = None
        self._plain_records = False

    def _note(self, name, *args):
        self._record.append("%s(%s)" % (name, ", ".join(describe(a) for a in args)))

    def calls(self):
        out, self._record = self._record, []
        return out

    # settings
    def get_all_settings(self):
        return dict(self._settings)

    def get_setting(self, name):
        return self._settings[name]

    def set_setting(self, name, value):
        self._note("set_setting", name, value)
        self._settings[name] = value

    def describe_settings(self):
        return [(name, self._descriptions[name]) for name in self._settings]

    def describe_setting(self, name):
        return self._descriptions[name]

    def update_settings(self, incoming):
        self._note("update_settings", incoming)
        self._settings.update(incoming)

    def enable(self):
        self._note("enable")
        self._enabled = True

    def disable(self):
        self._note("disable")
        self._enabled = False

    def make_safe(self):
        self._note("make_safe")

    def get_is_enabled(self):
        return np.bool_(self._enabled)

    def get_is_on(self):
        return 1

    # callbacks
    def receiveClient(self, uri):
        self._note("receiveClient", uri)
        self._client = uri

    def send(self, *args):
        """Calls the client back with these arguments; False when there is no client."""
        if self._client is None:
            return False
        with Pyro4.Proxy(self._client) as client:
            client.receiveData(*args)
        return True

    # laser
    def get_power_mw(self):
        return np.float64(12.5)

    def set_power_mw(self, mw):
        self._note("set_power_mw", mw)

    def get_max_power_mw(self):
        return 100

    def get_set_power_mw(self):
        return 20.0

    # filter wheel
    def get_filters(self):
        return [(1, "GFP"), (2, "RFP", 600), (3, ("Cy5", "far red"))]

    # camera
    def use_plain_records(self, plain):
        self._plain_records = plain

    def get_exposure_time(self):
        return 0.05

    def set_exposure_time(self, seconds):
        self._note("set_exposure_time", seconds)

    def get_cycle_time(self):
        return np.float32(0.125)

    def get_roi(self):
        roi = ROI(0, 16, 512, 256)
        return tuple(roi) if self._plain_records else roi

    def get_binning(self):
        binning = Binning(3, 2)
        return tuple(binning) if self._plain_records else binning

    def get_trigger_type(self):
        return np.int64(3)

    def set_transform(self, transform):
        self._note("set_transform", transform)

    def soft_trigger(self):
        self._note("soft_trigger")

    # the older soft camera
    def enableCamera(self):
        self._note("enableCamera")

    def disableCamera(self):
        self._note("disableCamera")

    def getExposureTime(self, isExact):
        return "100.25" if isExact else 100.25

    def setExposureTime(self, time):
        self._note("setExposureTime", time)

    def getImageSize(self):
        return (512, 512)

    def getImageSizes(self):
        return [(512, 512), (256, 256)]

    def setImageSize(self, size):
        self._note("setImageSize", size)

    def getTimeBetweenExposures(self, isExact):
        return 120.5

    def softTrigger(self):
        self._note("softTrigger")

    # executor board
    def Abort(self):
        self._note("Abort")

    def ReadDigital(self):
        return 0b1010

    def WriteDigital(self, word):
        self._note("WriteDigital", word)

    def ReadPosition(self, line):
        return 1.5 * line

    def MoveAbsolute(self, line, level):
        self._note("MoveAbsolute", line, level)

    def PrepareActions(self, actions, repeats):
        self._note("PrepareActions", actions, repeats)

    def RunActions(self):
        self._note("RunActions")

    def MoveAbsoluteADU(self, line, adu):
        self._note("MoveAbsoluteADU", line, adu)

    def profileSet(self, description, digital, *analog):
        self._note("profileSet", description, digital, *analog)

    def DownloadProfile(self):
        self._note("DownloadProfile")

    def InitProfile(self, repeats):
        self._note("InitProfile", repeats)

    def trigCollect(self):
        self._note("trigCollect")


@Pyro4.expose
class Listener:
    def receiveData(self, *args):
        return None


DAEMON_TIME = {"count": 0, "seconds": 0.0, "cpu": 0.0}


def time_daemon():
    """Makes the daemon time its own work on each request: from the moment the first bytes of a
    request are in its hands (the header read returns) to the moment the reply has been handed to
    the socket. What is left of a client's round trip is the client and the kernel."""
    import threading
    from Pyro4 import socketutil

    started = threading.local()
    recv, send = socketutil.SocketConnection.recv, socketutil.SocketConnection.send

    def timed_recv(connection, size):
        data = recv(connection, size)
        if getattr(started, "at", None) is None:
            started.at = time.perf_counter()
        return data

    def timed_send(connection, data):
        send(connection, data)
        at, started.at = getattr(started, "at", None), None
        if at is not None:
            DAEMON_TIME["seconds"] += time.perf_counter() - at
            DAEMON_TIME["count"] += 1

    socketutil.SocketConnection.recv, socketutil.SocketConnection.send = timed_recv, timed_send


def serve(name, obj, protocol=None):
    if protocol is not None:
        Pyro4.config.PICKLE_PROTOCOL_VERSION = protocol
    daemon = Pyro4.Daemon(host="127.0.0.1", port=0)
    daemon.register(obj, name)
    print("PORT %d" % daemon.sock.getsockname()[1], flush=True)
    daemon.requestLoop()


def main(argv):
    mode = argv[1]
    if mode == "serve-timed":
        time_daemon()
        serve("device", LabDevice())
    elif mode == "serve":
        serve("device", LabDevice(), int(argv[2]) if len(argv) > 2 else None)
    elif mode == "listen":
        serve("listener", Listener())
    elif mode == "serve-lab":
        serve("lab", LabServer())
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
