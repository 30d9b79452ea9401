"""A laser: the settings family plus power in mW (options: "max=N" for the maximum power,
"on" to start switched on)."""
import Pyro4

import labBase
from labBase import Setting


class Laser(labBase.SettingsDevice):
    def __init__(self, name, max_power):
        super().__init__(name, [
            ("model", Setting("str", "lab laser", 32, readonly=True)),
        ])
        self._max = max_power
        self._set_point = max_power / 10
        self._power = self._set_point

    @Pyro4.expose
    def get_power_mw(self):
        self._enter("get_power_mw")
        return self._power if self._enabled else 0.0

    @Pyro4.expose
    def set_power_mw(self, mw):
        self._enter("set_power_mw", mw)
        labBase.check_type("set_power_mw", mw, "float")
        if not 0 <= mw <= self._max:
            raise ValueError("power %r mW is outside 0 to %r" % (mw, self._max))
        self._set_point = self._power = float(mw)

    @Pyro4.expose
    def get_max_power_mw(self):
        self._enter("get_max_power_mw")
        return self._max

    @Pyro4.expose
    def get_set_power_mw(self):
        self._enter("get_set_power_mw")
        return self._set_point


def make(name, options):
    opts = dict(o.split("=", 1) if "=" in o else (o, "") for o in options.split(",") if o)
    laser = Laser(name, float(opts.get("max", "100")))
    if "on" in opts:
        laser._enabled = True
    return laser
