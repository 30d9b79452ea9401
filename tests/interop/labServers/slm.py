"""A spatial light modulator: a sequence of (angle, phase, wavelength) patterns, the index of the
one shown, a running state and a diffraction angle. It steps to the next pattern on each trigger
pulse while it runs; it cannot see a trigger line, so the test reports each pulse with
lab_pulse(). Options: "angle=<degrees>" sets the starting diffraction angle.

Faults come from labBase: lab_fail("set_sim_sequence", message) refuses uploads,
lab_slow("set_sim_sequence", seconds) delays the answer, lab_die("set_sim_sequence") exits
during the upload; lab_hold() keeps uploads from answering until lab_release()."""
import threading

import Pyro4

import labBase


class SLM(labBase.LabObject):
    def __init__(self, name, options):
        super().__init__(name)
        self._sequence = []
        self._index = 0
        self._running = False
        self._angle = 1.0
        self._released = threading.Event()
        self._released.set()
        for item in filter(None, options.split(",")):
            key, value = item.split("=", 1)
            if key == "angle":
                self._angle = float(value)

    @Pyro4.expose
    def get_is_enabled(self):
        self._enter("get_is_enabled")
        return self._running

    @Pyro4.expose
    def run(self):
        self._enter("run")
        self._running = True

    @Pyro4.expose
    def stop(self):
        self._enter("stop")
        self._running = False

    @Pyro4.expose
    def get_sequence_index(self):
        self._enter("get_sequence_index")
        return self._index

    @Pyro4.expose
    def get_sim_sequence(self):
        self._enter("get_sim_sequence")
        return list(self._sequence)

    @Pyro4.expose
    def set_sim_sequence(self, sequence):
        self._enter("set_sim_sequence", len(sequence))
        self._released.wait()
        patterns = []
        for pattern in sequence:
            if not isinstance(pattern, (tuple, list)) or len(pattern) != 3:
                raise ValueError("not a pattern (angle, phase, wavelength): %r" % (pattern,))
            angle, phase, wavelength = pattern
            labBase.check_type("pattern angle", angle, "int")
            labBase.check_type("pattern phase", phase, "int")
            labBase.check_type("pattern wavelength", wavelength, "float")
            patterns.append(tuple(pattern))
        self._sequence = patterns
        self._index = 0

    @Pyro4.expose
    def get_sim_diffraction_angle(self):
        self._enter("get_sim_diffraction_angle")
        return self._angle

    @Pyro4.expose
    def set_sim_diffraction_angle(self, angle):
        self._enter("set_sim_diffraction_angle", angle)
        labBase.check_type("set_sim_diffraction_angle", angle, "float")
        self._angle = angle

    # ---- for the tests ----
    @Pyro4.expose
    def lab_pulse(self):
        """One trigger pulse: the next pattern, when running a sequence."""
        with self._lock:
            if self._running and self._sequence:
                self._index = (self._index + 1) % len(self._sequence)

    @Pyro4.expose
    def lab_hold(self):
        """Uploads wait for lab_release() before they answer."""
        self._released.clear()

    @Pyro4.expose
    def lab_release(self):
        self._released.set()

    @Pyro4.expose
    def lab_state(self):
        return {"index": self._index, "running": self._running, "sequence": list(self._sequence),
                "angle": self._angle}

    @Pyro4.expose
    def lab_set(self, sequence, index, running):
        """Puts the modulator in a state without recording calls."""
        self._sequence = [tuple(p) for p in sequence]
        self._index = index
        self._running = running


def make(name, options):
    return SLM(name, options)
