"""A generic settings device with one setting of every type (options: "switchable" makes
get_is_enabled start true)."""
import labBase
from labBase import Setting


def make(name, options):
    device = labBase.SettingsDevice(name, [
        ("speed", Setting("int", 12, (0, 100))),
        ("rate", Setting("float", 0.5, (0.0, 10.0))),
        ("label", Setting("str", "plain", 16)),
        ("active", Setting("bool", False)),
        ("mode", Setting("enum", 1, [(0, "fast"), (1, "slow"), (2, "careful")])),
        ("serial", Setting("str", "SN-0042", 16, readonly=True)),
    ])
    if "switchable" in options:
        device._enabled = True
    return device
