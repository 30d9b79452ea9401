"""The QEV nanomover server's "nano" object: three axes that move over time, homing, safety
limits, stop, and motion status pushed to the client while the stage moves.

Options (comma separated): "at=x:y:z" start position (default 12000:12000:14000; 0:0:0 is a
stage that lost its reference), "home=x:y:z" where homing ends (default 100:100:20000),
"speed=<um/s>" (default 200000), "push=0" sends no motion status.

A pushed status is receiveData("nanoMotionStatus", (x, y, z)) while moving and
receiveData("nanoMotionStatus", (x, y, z), "allStopped") once all axes rest.
"""
import threading
import time

import Pyro4

import labBase


def triple(text):
    return [float(v) for v in text.split(":")]


class Nano(labBase.LabObject):
    def __init__(self, name, options):
        super().__init__(name)
        self.pos = [12000.0, 12000.0, 14000.0]
        self.home = [100.0, 100.0, 20000.0]
        self.speed = 200000.0
        self.push = True
        for option in filter(None, options.split(",")):
            key, _, value = option.partition("=")
            if key == "at":
                self.pos = triple(value)
            elif key == "home":
                self.home = triple(value)
            elif key == "speed":
                self.speed = float(value)
            elif key == "push":
                self.push = value != "0"
        self.motion = threading.Lock()
        self.start = list(self.pos)
        self.target = list(self.pos)
        self.started = [time.time()] * 3
        self.safety = {}
        self.resting = True
        threading.Thread(target=self._pusher, daemon=True).start()

    def _now(self):
        with self.motion:
            moving = False
            for i in range(3):
                distance = self.target[i] - self.start[i]
                travelled = min(abs(distance), self.speed * (time.time() - self.started[i]))
                self.pos[i] = self.start[i] + (travelled if distance >= 0 else -travelled)
                moving = moving or travelled < abs(distance)
            return list(self.pos), moving

    def _go(self, axis, target):
        self._now()
        with self.motion:
            self.start[axis] = self.pos[axis]
            self.target[axis] = float(target)
            self.started[axis] = time.time()
            self.resting = False

    def _pusher(self):
        while True:
            time.sleep(0.03)
            if not self.push or self.resting:
                continue
            pos, moving = self._now()
            try:
                if moving:
                    self.call_client("nanoMotionStatus", tuple(pos))
                else:
                    self.resting = True
                    self.call_client("nanoMotionStatus", tuple(pos), "allStopped")
            except Exception:
                pass

    @Pyro4.expose
    def posXYZ_QEV(self):
        self._enter("posXYZ_QEV")
        return tuple(self._now()[0])

    @Pyro4.expose
    def startQEV(self):
        self._enter("startQEV")

    @Pyro4.expose
    def findHome_QEV(self):
        self._enter("findHome_QEV")
        for axis in range(3):
            self._go(axis, self.home[axis])

    @Pyro4.expose
    def moveQEV_axis(self, axis, position):
        self._enter("moveQEV_axis", axis, position)
        labBase.check_type("axis", axis, "int")
        labBase.check_type("position", position, "float")
        self._go(axis, position)

    @Pyro4.expose
    def moveQEV_dAxis(self, axis, delta):
        self._enter("moveQEV_dAxis", axis, delta)
        labBase.check_type("axis", axis, "int")
        labBase.check_type("delta", delta, "float")
        pos, _ = self._now()
        self._go(axis, self.target[axis] + delta)

    @Pyro4.expose
    def setSafetyMaxQEV(self, axis, value):
        self._enter("setSafetyMaxQEV", axis, value)
        self.safety[(axis, "max")] = value

    @Pyro4.expose
    def setSafetyMinQEV(self, axis, value):
        self._enter("setSafetyMinQEV", axis, value)
        self.safety[(axis, "min")] = value

    @Pyro4.expose
    def stopQEV(self):
        self._enter("stopQEV")
        pos, _ = self._now()
        with self.motion:
            self.start = list(pos)
            self.target = list(pos)

    # ---- for the tests ----
    @Pyro4.expose
    def lab_push(self, x, y, z, stopped):
        """Pushes one motion status; False without a client."""
        if stopped:
            return self.call_client("nanoMotionStatus", (x, y, z), "allStopped")
        return self.call_client("nanoMotionStatus", (x, y, z))


def make(name, options):
    return Nano(name, options)
