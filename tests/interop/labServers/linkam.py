"""A cryogenic XY stage server: moves over time, reports temperatures, light and coolant
refills, switches light and condenser, and starts refills.

Options (comma separated): "xlimits=a:b", "ylimits=a:b" (what get_value_limits gives, default
0:12000 and 0:4000), "speed=<um/s>" (default 50000), "x=<um>", "y=<um>" (start position,
default 1000, 500).

Refill times are seconds since the epoch ("last") and seconds ("between_last"). The test sets
status fields with lab_status({...}) (e.g. {"connected": False}) and stops a move half-way with
lab_hold(True).
"""
import threading
import time

import Pyro4

import labBase
from labBase import Setting


def pair(text):
    low, high = text.split(":")
    return (int(low), int(high))


class Linkam(labBase.SettingsDevice):
    def __init__(self, name, options):
        super().__init__(name, [
            ("cooling", Setting("bool", True)),
            ("ramp", Setting("float", 10.0, (0.0, 100.0))),
        ])
        self.limits = {"MotorSetpointX": (0, 12000), "MotorSetpointY": (0, 4000)}
        self.speed = 50000.0
        self.pos = [1000.0, 500.0]
        for option in filter(None, options.split(",")):
            key, _, value = option.partition("=")
            if key == "xlimits":
                self.limits["MotorSetpointX"] = pair(value)
            elif key == "ylimits":
                self.limits["MotorSetpointY"] = pair(value)
            elif key == "speed":
                self.speed = float(value)
            elif key == "x":
                self.pos[0] = float(value)
            elif key == "y":
                self.pos[1] = float(value)
        self.motion = threading.Lock()
        self.start = list(self.pos)
        self.target = list(self.pos)
        self.started = time.time()
        self.hold = False
        self.condensor = False
        self.status = {
            "connected": True,
            "t_bridge": -190.5, "t_dewar": -196.0, "t_chamber": -180.25, "t_base": -185.0,
            "light": False,
            "refills": {
                "sample": {"last": None, "between_last": 0.0, "refilling": False},
                "external": {"last": None, "between_last": 0.0, "refilling": False},
            },
        }

    def _now(self):
        """The position now: each axis runs from its start to its target at `speed`."""
        with self.motion:
            if self.hold:
                return list(self.pos), True
            elapsed = time.time() - self.started
            moving = False
            for i in range(2):
                distance = self.target[i] - self.start[i]
                travelled = min(abs(distance), self.speed * elapsed)
                self.pos[i] = self.start[i] + (travelled if distance >= 0 else -travelled)
                moving = moving or travelled < abs(distance)
            return list(self.pos), moving

    @Pyro4.expose
    def get_value_limits(self, name):
        self._enter("get_value_limits", name)
        return self.limits[name]

    @Pyro4.expose
    def get_status(self):
        self._enter("get_status")
        return self.status

    @Pyro4.expose
    def get_position(self):
        self._enter("get_position")
        pos, _ = self._now()
        return {"X": pos[0], "Y": pos[1]}

    @Pyro4.expose
    def move_to(self, x, y):
        self._enter("move_to", x, y)
        for v in (x, y):
            if v is not None and not labBase.is_float(v):
                raise TypeError("move_to takes numbers or None, got %r" % (v,))
        self._now()
        with self.motion:
            self.start = list(self.pos)
            if x is not None:
                self.target[0] = float(x)
            if y is not None:
                self.target[1] = float(y)
            self.started = time.time()

    @Pyro4.expose
    def is_moving(self):
        self._enter("is_moving")
        return self._now()[1]

    @Pyro4.expose
    def set_light(self, on):
        self._enter("set_light", on)
        labBase.check_type("light", on, "bool")
        self.status["light"] = on

    @Pyro4.expose
    def set_condensor(self, on):
        self._enter("set_condensor", on)
        labBase.check_type("condensor", on, "bool")
        self.condensor = on

    @Pyro4.expose
    def refill_chamber(self):
        self._enter("refill_chamber")
        self.status["refills"]["sample"]["refilling"] = True

    @Pyro4.expose
    def refill_dewar(self):
        self._enter("refill_dewar")
        self.status["refills"]["external"]["refilling"] = True

    # ---- for the tests ----
    @Pyro4.expose
    def lab_status(self, changes):
        """Merges changes into the status; a "refills" entry replaces that map."""
        self.status.update(changes)

    @Pyro4.expose
    def lab_hold(self, hold):
        """While held the stage stays where it is and says it is moving."""
        self._now()
        with self.motion:
            self.hold = hold
            if not hold:
                self.start = list(self.pos)
                self.started = time.time()

    @Pyro4.expose
    def lab_condensor(self):
        return self.condensor


def make(name, options):
    return Linkam(name, options)
