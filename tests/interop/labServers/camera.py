"""A camera server: settings of every type (the region "roi" as a ROI record, "binning" as a
Binning record, read-only values, a "readout mode" enum with channel-suffixed labels, "gain"),
and frames pushed through the client's receiveData.

Options (comma-separated): "stream" pushes frames continuously, as fast as it can, while the
camera is enabled and has a client; "size=WxH" sets the region; "trigger=N" the trigger type
(default 3, software); "onechannel" gives labels that all name the same channel.

lab_trigger() pushes exactly one frame now (the executor test server calls it for the cameras
on its trigger lines, through labBase.OBJECTS); lab_error_next() makes the next frame an error
object in place of the image. Frames are uint16 of the image size (region size / binning);
pixel (r, c) of frame n is (r * width + c + n) mod 65536."""
import threading
import time

import numpy
import Pyro4

import labBase
from labBase import ROI, Binning, Setting


class Camera(labBase.SettingsDevice):
    def __init__(self, name, opts):
        width, height = (int(x) for x in opts.get("size", "512x512").split("x"))
        channels = ("CH1", "CH1") if "onechannel" in opts else ("CH1", "CH2")
        super().__init__(name, [
            ("exposure time", Setting("float", 0.1, (0.001, 10.0))),
            ("roi", Setting("tuple", ROI(0, 0, width, height))),
            ("binning", Setting("tuple", Binning(1, 1))),
            ("readout mode", Setting("enum", 0, [(0, "CONVENTIONAL 10MHz " + channels[0]),
                                                  (1, "EM 30MHz " + channels[1])])),
            ("gain", Setting("int", 10, (0, 300))),
            ("cooling", Setting("bool", True)),
            ("label", Setting("str", "sample", 20)),
            ("temperature", Setting("float", -60.0, readonly=True)),
            ("model", Setting("str", "lab camera", 20, readonly=True)),
        ])
        self._trigger = int(opts.get("trigger", "3"))
        self._stream = "stream" in opts
        self._transform = (False, False, False)
        self._count = 0
        self._error_next = False
        self._push_lock = threading.Lock()
        self._proxy = None
        self._proxy_uri = None
        self._streamer = None

    # Records are strict: a region is a ROI (a plain 4-tuple is taken as one, as lab servers
    # do), binning a Binning.
    def _check(self, name, value):
        if name == "roi":
            if not (isinstance(value, tuple) and len(value) == 4 and all(labBase.is_int(v) for v in value)):
                raise TypeError("setting 'roi': expected ROI(left, top, width, height), got %r" % (value,))
            if value[2] <= 0 or value[3] <= 0:
                raise ValueError("setting 'roi': empty region %r" % (value,))
            return
        if name == "binning":
            if not (isinstance(value, tuple) and len(value) == 2 and all(labBase.is_int(v) and v > 0 for v in value)):
                raise TypeError("setting 'binning': expected Binning(h, v), got %r" % (value,))
            return
        super()._check(name, value)

    @Pyro4.expose
    def set_setting(self, name, value):
        super().set_setting(name, value)
        self._records()

    @Pyro4.expose
    def update_settings(self, incoming):
        super().update_settings(incoming)
        self._records()

    def _records(self):
        s = self._settings
        s["roi"].value = ROI(*s["roi"].value)
        s["binning"].value = Binning(*s["binning"].value)

    @Pyro4.expose
    def enable(self):
        super().enable()
        if self._stream and (self._streamer is None or not self._streamer.is_alive()):
            self._streamer = threading.Thread(target=self._run_stream, daemon=True)
            self._streamer.start()

    def _run_stream(self):
        while self._enabled:
            if self._client is None or not self._push():
                time.sleep(0.01)

    @Pyro4.expose
    def get_exposure_time(self):
        self._enter("get_exposure_time")
        return self._settings["exposure time"].value

    @Pyro4.expose
    def set_exposure_time(self, seconds):
        self._enter("set_exposure_time", seconds)
        if type(seconds) is not float:
            raise TypeError("set_exposure_time takes a float, got %s %r" % (type(seconds).__name__, seconds))
        self._check("exposure time", seconds)
        self._settings["exposure time"].value = seconds

    @Pyro4.expose
    def get_cycle_time(self):
        self._enter("get_cycle_time")
        return self._settings["exposure time"].value * 1.25

    @Pyro4.expose
    def get_roi(self):
        self._enter("get_roi")
        return self._settings["roi"].value

    @Pyro4.expose
    def get_binning(self):
        self._enter("get_binning")
        return self._settings["binning"].value

    @Pyro4.expose
    def get_trigger_type(self):
        self._enter("get_trigger_type")
        return self._trigger

    @Pyro4.expose
    def set_transform(self, transform):
        self._enter("set_transform", transform)
        if not (isinstance(transform, tuple) and len(transform) == 3 and all(type(t) is bool for t in transform)):
            raise TypeError("set_transform takes a tuple of three bools, got %r" % (transform,))
        self._transform = transform

    @Pyro4.expose
    def soft_trigger(self):
        self._enter("soft_trigger")
        if not self._enabled:
            raise RuntimeError("camera %s is not enabled" % self.name)
        threading.Thread(target=self._push, daemon=True).start()

    def _frame(self):
        roi, binning = self._settings["roi"].value, self._settings["binning"].value
        h, w = roi.height // binning.v, roi.width // binning.h
        n = self._count
        self._count += 1
        return ((numpy.arange(h * w, dtype=numpy.uint32).reshape(h, w) + n) % 65536).astype(numpy.uint16)

    def _push(self):
        """Sends one frame (or the error object asked for) to the client; False without one."""
        with self._push_lock:
            client = self._client
            if client is None:
                return False
            if self._proxy_uri != client:
                if self._proxy is not None:
                    self._proxy._pyroRelease()
                self._proxy, self._proxy_uri = Pyro4.Proxy(client), client
            if self._error_next:
                self._error_next = False
                payload = RuntimeError("sensor readout failed")
            else:
                payload = self._frame()
            self._proxy.receiveData(payload, time.time())
            return True

    @Pyro4.expose
    def lab_trigger(self):
        return self._push()

    @Pyro4.expose
    def lab_error_next(self):
        self._error_next = True

    @Pyro4.expose
    def lab_transform(self):
        return self._transform


def make(name, options):
    opts = dict(o.split("=", 1) if "=" in o else (o, "") for o in options.split(",") if o)
    return Camera(name, opts)
