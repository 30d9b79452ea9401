"""What the test device servers share: they behave as a lab's servers do.

Every served object records the calls it gets (with the arguments as Python received them),
checks argument types strictly (an int setting refuses 12.0 and "12"), and can be told to fail,
to be slow, or to die in the middle of a call. The test drives this through the lab_* methods of
the same object, on a proxy of its own.

Servers are started with serve.py (see there); each kind of device is a module of this folder
whose make(name, options) returns the object to serve.
"""
import collections
import os
import threading
import time

import Pyro4

Pyro4.config.SERIALIZER = "pickle"
Pyro4.config.SERIALIZERS_ACCEPTED = {"pickle"}

# The objects this process serves, by name: an executor reaches the cameras on its trigger
# lines through it (a camera object offers lab_trigger(), which pushes one frame to its client).
OBJECTS = {}

# The region and binning records of camera servers, in their field order.
ROI = collections.namedtuple("ROI", ["left", "top", "width", "height"])
Binning = collections.namedtuple("Binning", ["h", "v"])


def describe(x):
    """Type and value as Python sees them, for the tests to compare."""
    if hasattr(x, "dtype") and hasattr(x, "shape"):
        return "ndarray:%s:%s" % (x.dtype.str, x.shape)
    return "%s:%r" % (type(x).__name__, x)


def is_int(value):
    return type(value) is int or (hasattr(value, "dtype") and value.dtype.kind in "iu" and value.shape == ())


def is_float(value):
    return type(value) in (int, float) or (hasattr(value, "dtype") and value.dtype.kind in "iuf" and value.shape == ())


def check_type(what, value, kind):
    """Refuses a value of the wrong type as a lab's server does: TypeError naming it."""
    ok = {
        "int": is_int,
        "float": is_float,
        "str": lambda v: type(v) is str,
        "bool": lambda v: type(v) is bool,
        "enum": is_int,
        "tuple": lambda v: isinstance(v, tuple),
    }[kind](value)
    if not ok:
        raise TypeError("%s: expected %s, got %s %r" % (what, kind, type(value).__name__, value))


class LabObject:
    """Call record and fault control. Subclasses call self._enter(method, *args) first in every
    operation the drivers call."""

    def __init__(self, name):
        self.name = name
        self._lock = threading.Lock()
        self._record = []
        self._faults = {}  # method -> ("fail", message) | ("slow", seconds) | ("die", None)
        self._client = None  # the URI receiveClient gave: where call_client calls back

    def _enter(self, method, *args):
        with self._lock:
            self._record.append("%s(%s)" % (method, ", ".join(describe(a) for a in args)))
            fault = self._faults.get(method)
        if fault is None:
            return
        kind, value = fault
        if kind == "fail":
            raise RuntimeError(value)
        if kind == "slow":
            time.sleep(value)
        if kind == "die":
            os._exit(3)

    # ---- callbacks ----
    @Pyro4.expose
    def receiveClient(self, uri=None):
        self._enter("receiveClient", uri)
        if uri is not None and type(uri) is not str:
            raise TypeError("receiveClient takes a URI text")
        self._client = uri

    def call_client(self, *args):
        """Calls the client's receiveData with these arguments; False without a client."""
        client = self._client
        if client is None:
            return False
        with Pyro4.Proxy(client) as proxy:
            proxy.receiveData(*args)
        return True

    # ---- for the tests ----
    @Pyro4.expose
    def lab_calls(self):
        """The calls recorded since the last lab_calls, oldest first."""
        with self._lock:
            out, self._record = self._record, []
        return out

    @Pyro4.expose
    def lab_fail(self, method, message):
        """Every later call of method raises RuntimeError(message); message None clears it."""
        with self._lock:
            if message is None:
                self._faults.pop(method, None)
            else:
                self._faults[method] = ("fail", message)

    @Pyro4.expose
    def lab_slow(self, method, seconds):
        with self._lock:
            self._faults[method] = ("slow", float(seconds))

    @Pyro4.expose
    def lab_die(self, method):
        """The process exits in the middle of the next call of method, before replying."""
        with self._lock:
            self._faults[method] = ("die", None)


class Setting:
    def __init__(self, kind, value, values=None, readonly=False):
        self.kind, self.value, self.values, self.readonly = kind, value, values, readonly

    def description(self):
        return {"type": self.kind, "values": self.values, "readonly": self.readonly}


class SettingsDevice(LabObject):
    """The settings family. `settings` is an ordered map name -> Setting."""

    def __init__(self, name, settings):
        super().__init__(name)
        self._settings = collections.OrderedDict(settings)
        self._enabled = False

    def _check(self, name, value):
        if name not in self._settings:
            raise KeyError("no setting %r" % (name,))
        s = self._settings[name]
        if s.readonly:
            raise ValueError("setting %r is read-only" % (name,))
        check_type("setting %r" % (name,), value, s.kind)
        if s.kind in ("int", "float") and s.values is not None:
            low, high = s.values
            if not low <= value <= high:
                raise ValueError("setting %r: %r is outside %r to %r" % (name, value, low, high))
        if s.kind == "enum" and value not in [v for v, _ in s.values]:
            raise ValueError("setting %r: %r is not one of its values" % (name, value))
        if s.kind == "str" and s.values is not None and len(value) > s.values:
            raise ValueError("setting %r: longer than %d characters" % (name, s.values))

    @Pyro4.expose
    def get_all_settings(self):
        self._enter("get_all_settings")
        return {n: s.value for n, s in self._settings.items()}

    @Pyro4.expose
    def get_setting(self, name):
        self._enter("get_setting", name)
        return self._settings[name].value

    @Pyro4.expose
    def set_setting(self, name, value):
        self._enter("set_setting", name, value)
        self._check(name, value)
        self._settings[name].value = value

    @Pyro4.expose
    def describe_settings(self):
        self._enter("describe_settings")
        return [(n, s.description()) for n, s in self._settings.items()]

    @Pyro4.expose
    def describe_setting(self, name):
        self._enter("describe_setting", name)
        return self._settings[name].description()

    @Pyro4.expose
    def update_settings(self, incoming):
        self._enter("update_settings", incoming)
        if not isinstance(incoming, dict):
            raise TypeError("update_settings takes a dict, got %s" % type(incoming).__name__)
        # All or nothing: every value is checked before any is applied. Read-only values that
        # are sent back unchanged (a whole copy of the settings) are accepted.
        changed = {n: v for n, v in incoming.items()
                   if not (n in self._settings and self._settings[n].readonly and self._settings[n].value == v)}
        for n, v in changed.items():
            self._check(n, v)
        for n, v in changed.items():
            self._settings[n].value = v

    @Pyro4.expose
    def enable(self):
        self._enter("enable")
        self._enabled = True

    @Pyro4.expose
    def disable(self):
        self._enter("disable")
        self._enabled = False

    @Pyro4.expose
    def make_safe(self):
        self._enter("make_safe")

    @Pyro4.expose
    def get_is_enabled(self):
        self._enter("get_is_enabled")
        return self._enabled

    @Pyro4.expose
    def get_is_on(self):
        self._enter("get_is_on")
        return self._enabled

