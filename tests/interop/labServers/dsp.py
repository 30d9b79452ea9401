"""The older DSP board: it takes a profile of tick tables and refuses a bad one with a clear
error, then plays it on trigCollect and calls its client back with "DSP done".

profileSet(description, digital, analog0, analog1, analog2, analog3): description a dict with
"count" (the largest tick of any table), "clock" (microseconds per tick), "InitDio" (the word of
the last digital entry), "nDigital" and "nAnalog" (entries per table); each table an n x 2
uint32 array of (tick, value) with ticks ascending. Options as for executor.py.
"""
import numpy
import Pyro4

from executor import Board
from labBase import check_type, is_int

DESCRIPTION_KEYS = {"count", "clock", "InitDio", "nDigital", "nAnalog"}


def check_table(what, table, rows):
    if not isinstance(table, numpy.ndarray):
        raise TypeError("profileSet: %s must be a numpy array, got %s" % (what, type(table).__name__))
    if table.dtype != numpy.uint32:
        raise TypeError("profileSet: %s must be of dtype uint32, got %s" % (what, table.dtype))
    if table.ndim != 2 or table.shape[1] != 2:
        raise ValueError("profileSet: %s must be n x 2, got shape %s" % (what, table.shape))
    if table.shape[0] != rows:
        raise ValueError("profileSet: %s has %d entries, the description says %d" % (what, table.shape[0], rows))
    ticks = table[:, 0].astype(numpy.int64)
    if len(ticks) > 1 and not (numpy.diff(ticks) > 0).all():
        raise ValueError("profileSet: the ticks of %s are not ascending: %s" % (what, ticks.tolist()))


class DSP(Board):
    DONE = "DSP done"

    def __init__(self, name, options):
        super().__init__(name, options)
        self.adu = [0, 0, 0, 0]
        self._profile = None
        self._downloaded = False
        self._repeats = None

    @Pyro4.expose
    def MoveAbsoluteADU(self, line, adu):
        self._enter("MoveAbsoluteADU", line, adu)
        if type(line) is not int or type(adu) is not int:
            raise TypeError("MoveAbsoluteADU takes (int line, int adu), got (%r, %r)" % (line, adu))
        if not 0 <= line < 4:
            raise ValueError("MoveAbsoluteADU: no analogue line %d" % line)
        if not 0 <= adu <= 65535:
            raise ValueError("MoveAbsoluteADU: %d is outside 0 to 65535" % adu)
        self.adu[line] = adu

    @Pyro4.expose
    def profileSet(self, description, digital, a0, a1, a2, a3):
        self._enter("profileSet", description, digital, a0, a1, a2, a3)
        self._downloaded = False
        self._profile = None
        if type(description) is not dict:
            raise TypeError("profileSet: the description must be a dict, got %s" % type(description).__name__)
        if set(description) != DESCRIPTION_KEYS:
            raise ValueError("profileSet: the description must have the keys %s, got %s"
                             % (sorted(DESCRIPTION_KEYS), sorted(description)))
        for key in ("count", "InitDio", "nDigital"):
            if not is_int(description[key]) or description[key] < 0:
                raise TypeError("profileSet: description %r must be a non-negative int, got %r" % (key, description[key]))
        if type(description["clock"]) is not float or description["clock"] <= 0:
            raise TypeError("profileSet: description 'clock' must be a positive float, got %r" % (description["clock"],))
        counts = description["nAnalog"]
        if type(counts) not in (list, tuple) or len(counts) != 4 or not all(is_int(c) and c >= 0 for c in counts):
            raise TypeError("profileSet: description 'nAnalog' must be 4 non-negative ints, got %r" % (counts,))
        check_table("the digital table", digital, description["nDigital"])
        if description["nDigital"] < 1:
            raise ValueError("profileSet: the digital table is empty")
        analog = [a0, a1, a2, a3]
        for i, table in enumerate(analog):
            check_table("analogue table %d" % i, table, counts[i])
        largest = max(int(t[:, 0].max()) for t in [digital] + analog if t.shape[0])
        if description["count"] != largest:
            raise ValueError("profileSet: 'count' is %d but the largest tick is %d" % (description["count"], largest))
        if description["InitDio"] != int(digital[-1, 1]):
            raise ValueError("profileSet: 'InitDio' is %d but the last digital word is %d"
                             % (description["InitDio"], int(digital[-1, 1])))
        if int(digital[:, 1].max()) >= 1 << 16:
            raise ValueError("profileSet: a digital word sets lines above 15")
        self._profile = (dict(description), digital.tolist(), [t.tolist() for t in analog])

    @Pyro4.expose
    def DownloadProfile(self):
        self._enter("DownloadProfile")
        if self._profile is None:
            raise RuntimeError("DownloadProfile: no valid profile was set")
        self._downloaded = True

    @Pyro4.expose
    def InitProfile(self, repeats):
        self._enter("InitProfile", repeats)
        check_type("InitProfile repeats", repeats, "int")
        if not self._downloaded:
            raise RuntimeError("InitProfile: the profile was not downloaded")
        if repeats < 1:
            raise ValueError("InitProfile: repeats must be at least 1")
        self._repeats = repeats

    @Pyro4.expose
    def trigCollect(self):
        self._enter("trigCollect")
        if self._repeats is None:
            raise RuntimeError("trigCollect: the profile was not initialised")
        clock_us = self._profile[0]["clock"]
        steps = [(tick * clock_us / 1000.0, word) for tick, word in self._profile[1]]
        self._start(steps, self._repeats)

    @Pyro4.expose
    def lab_profile(self):
        """The last profile accepted: (description, digital rows, analogue rows per line)."""
        return self._profile

    @Pyro4.expose
    def lab_adu(self):
        return list(self.adu)


def make(name, options):
    return DSP(name, options)
