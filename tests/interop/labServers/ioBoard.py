"""Digital I/O board servers: "pi" (flipDownUp, get_temperature), "ni" (flipDownUp) and the
"temperature" object that pushes readings to its client. Serve all three on one daemon, as a
lab's board server does:  ioBoard:pi  ioBoard:ni  ioBoard:temperature.

Options of "pi": "temperature=<value>" sets the reading it gives (default 41.5).
"""
import Pyro4

import labBase


def check_flip(mirror, state):
    labBase.check_type("mirror", mirror, "int")
    if mirror < 0:
        raise ValueError("mirror %r is not a line of this board" % (mirror,))
    # Only the integers 0 and 1: True, 1.0 and "1" are refused as the board's library does.
    if type(state) is not int or state not in (0, 1):
        raise TypeError("state must be the int 0 or 1, got %s %r" % (type(state).__name__, state))


class Board(labBase.LabObject):
    def __init__(self, name, options=""):
        super().__init__(name)
        self.mirrors = {}

    @Pyro4.expose
    def flipDownUp(self, mirror, state):
        self._enter("flipDownUp", mirror, state)
        check_flip(mirror, state)
        self.mirrors[mirror] = state


class Pi(Board):
    def __init__(self, name, options=""):
        super().__init__(name)
        self.temperature = 41.5
        for option in filter(None, options.split(",")):
            key, _, value = option.partition("=")
            if key == "temperature":
                self.temperature = float(value)

    @Pyro4.expose
    def get_temperature(self):
        self._enter("get_temperature")
        return self.temperature


class Temperature(labBase.LabObject):
    def __init__(self, name, options=""):
        super().__init__(name)

    @Pyro4.expose
    def lab_push(self, when, values):
        """Pushes ("temperature", when, values) to the client; False without one."""
        return self.call_client("temperature", when, values)


def make(name, options):
    if name == "pi":
        return Pi(name, options)
    if name == "temperature":
        return Temperature(name, options)
    return Board(name, options)
