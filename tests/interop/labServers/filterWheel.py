"""A filter wheel: the setting "position" and get_filters (options: "none" serves no filters,
"nested" sends (position, (label, value)) entries)."""
import Pyro4

import labBase
from labBase import Setting

FILTERS = [(1, "GFP", 525), (2, "mCherry", 610), (3, "DAPI", 450), (4, "empty")]


class FilterWheel(labBase.SettingsDevice):
    def __init__(self, name, options):
        super().__init__(name, [("position", Setting("int", 1, (1, len(FILTERS))))])
        self._options = options

    @Pyro4.expose
    def get_filters(self):
        self._enter("get_filters")
        if "none" in self._options:
            return []
        if "nested" in self._options:
            return [(f[0], (f[1], f[2] if len(f) > 2 else None)) for f in FILTERS]
        return list(FILTERS)


def make(name, options):
    return FilterWheel(name, options.split(","))
