"""A spinning-disk unit: a filter wheel (the setting "position" and get_filters), a sectioning
slide, an on/off state, a calibration mode and a door sensor. The test sets the unit's state
with lab_status(on, busy, door_open)."""
import Pyro4

import labBase
from labBase import Setting

FILTERS = [(0, "GFP", 525), (1, "mCherry", 610), (2, "DAPI", 450)]
SLIDES = {0: "bypass", 1: "low", 2: "mid", 3: "high"}


class Clarity(labBase.SettingsDevice):
    def __init__(self, name):
        super().__init__(name, [("position", Setting("int", 0, (0, len(FILTERS) - 1)))])
        self._slide = 1
        self._busy = False
        self._door_open = False
        self._calibration = False

    @Pyro4.expose
    def get_filters(self):
        self._enter("get_filters")
        return list(FILTERS)

    @Pyro4.expose
    def get_status(self):
        self._enter("get_status")
        return {"on": self._enabled, "busy": self._busy, "door open": self._door_open,
                "calibration": self._calibration}

    @Pyro4.expose
    def get_slides(self):
        self._enter("get_slides")
        return dict(SLIDES)

    @Pyro4.expose
    def get_slide_position(self):
        self._enter("get_slide_position")
        return self._slide

    @Pyro4.expose
    def set_slide_position(self, position):
        self._enter("set_slide_position", position)
        labBase.check_type("set_slide_position", position, "int")
        if position not in SLIDES:
            raise ValueError("no slide at %r" % (position,))
        self._slide = position

    @Pyro4.expose
    def set_calibration(self, on):
        self._enter("set_calibration", on)
        labBase.check_type("set_calibration", on, "bool")
        self._calibration = on

    @Pyro4.expose
    def lab_status(self, on, busy, door_open):
        self._enabled, self._busy, self._door_open = on, busy, door_open


def make(name, options):
    return Clarity(name)
