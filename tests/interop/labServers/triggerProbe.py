"""Stands in for a camera on an executor's trigger line: counts lab_trigger() calls and pushes
a small frame (a 4 x 6 uint16 image numbered by the trigger, and a time stamp) to its client."""
import threading
import time

import numpy
import Pyro4

from labBase import LabObject


class Probe(LabObject):
    def __init__(self, name):
        super().__init__(name)
        self._count = 0
        self._count_lock = threading.Lock()

    def lab_trigger(self):
        with self._count_lock:
            self._count += 1
            n = self._count
        self.call_client(numpy.full((4, 6), n, dtype=numpy.uint16), time.time())

    @Pyro4.expose
    def lab_triggers(self):
        with self._count_lock:
            return self._count


def make(name, options):
    return Probe(name)
