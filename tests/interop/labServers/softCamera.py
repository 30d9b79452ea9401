"""The older soft camera server: object "vexoCam" with camel-case operations; images are pushed
as ("new image", image, timestamp) through receiveData. lab_trigger() pushes one frame now."""
import threading
import time

import numpy
import Pyro4

import labBase


class SoftCamera(labBase.LabObject):
    def __init__(self, name):
        super().__init__(name)
        self._enabled = False
        self._exposure = 50.0
        self._sizes = ["4x3", "8x6"]
        self._size = "4x3"
        self._count = 0

    def _shape(self):
        w, h = (int(x) for x in self._size.split("x"))
        return h, w

    @Pyro4.expose
    def enableCamera(self):
        self._enter("enableCamera")
        self._enabled = True

    @Pyro4.expose
    def disableCamera(self):
        self._enter("disableCamera")
        self._enabled = False

    @Pyro4.expose
    def getExposureTime(self, isExact):
        self._enter("getExposureTime", isExact)
        labBase.check_type("isExact", isExact, "bool")
        return self._exposure

    @Pyro4.expose
    def setExposureTime(self, t):
        self._enter("setExposureTime", t)
        if type(t) is not float:
            raise TypeError("setExposureTime takes a float, got %s" % type(t).__name__)
        self._exposure = t

    @Pyro4.expose
    def getImageSize(self):
        self._enter("getImageSize")
        h, w = self._shape()
        return (w, h)

    @Pyro4.expose
    def getImageSizes(self):
        self._enter("getImageSizes")
        return list(self._sizes)

    @Pyro4.expose
    def setImageSize(self, size):
        self._enter("setImageSize", size)
        if size not in self._sizes:
            raise ValueError("no image size %r" % (size,))
        self._size = size

    @Pyro4.expose
    def getTimeBetweenExposures(self, isExact):
        self._enter("getTimeBetweenExposures", isExact)
        labBase.check_type("isExact", isExact, "bool")
        return 10.0

    @Pyro4.expose
    def softTrigger(self):
        self._enter("softTrigger")
        threading.Thread(target=self.lab_trigger, daemon=True).start()

    @Pyro4.expose
    def lab_trigger(self):
        """Pushes one frame, whose pixel (r, c) is r * width + c; False without a client."""
        if self._client is None or not self._enabled:
            return False
        h, w = self._shape()
        image = numpy.arange(h * w, dtype=numpy.uint16).reshape(h, w)
        return self.call_client("new image", image, time.time())


def make(name, options):
    return SoftCamera(name)
