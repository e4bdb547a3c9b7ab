"""The largest resident size the process reaches from a chosen moment on,
above its resident size at that moment: the Python twin of peak_rss.hpp.
Linux resets the high-water mark (VmHWM) on request, so one process can
measure one operation after another."""


def _status_bytes(name):
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key == name:
                return int(value.split()[0]) * 1024  # "<n> kB"
    raise RuntimeError("no {} in /proc/self/status".format(name))


class PeakRss:
    def __init__(self):
        """Resets the high-water mark to the present resident size."""
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # 5: VmHWM
        self._start = _status_bytes("VmRSS")

    def bytes(self):
        """The high-water mark now, less the resident size at construction."""
        return _status_bytes("VmHWM") - self._start
