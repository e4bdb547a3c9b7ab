"""One vehicle flooded with stateRequests while it drives: how long its
cancelOrder takes to take effect, and what the flood costs the adapter.

    /usr/bin/python3 bench/vda5050_flood.py [--build build] [--adapter PATH]
                     [--rate 10000] [--cancel-after 5] [--seconds 10]

A tolv-vda5050 (of --build, or --adapter: another build of it, to compare)
serves one tolv-sim vehicle (time scale 1) through a mosquitto of its own.
The vehicle is sent a long order; once it drives, a master control publishes
--rate stateRequests a second for --seconds, and a cancelOrder --cancel-after
seconds into the flood. Measured: from the cancel's publication to the first
state that shows the vehicle standing, and the adapter's resident
memory before the flood, at its end and at its peak. Prints one markdown row
with the rate the master control achieved."""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "python"), os.path.join(SOURCE, "tests", "vda5050"),
                os.path.join(SOURCE, "examples", "fleet")]

from tolvkit.simulator import Simulator  # noqa: E402
from vda_testing import AT_W3, Adapter, Broker, MasterControl, action, route  # noqa: E402

BATCH_INTERVAL = 0.01   # s: the flood goes out in batches this far apart
CANCEL_WAIT = 120.0     # s at most for the vehicle to stand after the cancel
SERIAL = "tolv-1"


def memory_mb(pid, field):
    with open("/proc/{}/status".format(pid)) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--adapter", help="the tolv-vda5050 to measure (default: the build's)")
    parser.add_argument("--rate", type=int, default=10000, help="stateRequests a second")
    parser.add_argument("--cancel-after", type=float, default=5.0, help="s into the flood")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long the flood lasts")
    options = parser.parse_args()
    os.environ["TOLV_VDA5050"] = options.adapter or os.path.join(options.build, "vda5050", "tolv-vda5050")
    os.environ.setdefault("TOLV_SIM", os.path.join(options.build, "sim", "server", "tolv-sim"))
    warehouse = os.path.join(options.build, "warehouse")

    with tempfile.TemporaryDirectory(prefix="tolv-flood-") as folder:
        broker = Broker(folder)
        data = os.path.join(folder, "controller")
        shutil.copytree(warehouse, data)
        simulator = Simulator(data_dir=data, time_scale=1.0, start_pose=AT_W3)
        master = MasterControl(broker.port, check=False)
        adapter = Adapter(folder, broker.port, {SERIAL: simulator.port})
        try:
            master.state(SERIAL, lambda s: True, timeout=30, what="first state")
            master.send_order(SERIAL, route("long", ["W3", "W4", "E4", "E3", "E2", "E1"]))
            master.state(SERIAL, lambda s: s["driving"], timeout=30, what="driving")
            pid = adapter.process.pid
            before = memory_mb(pid, "VmRSS")
            flood = json.dumps(master.stamped(SERIAL, "instantActions", {"actions": [action("stateRequest", "f")]}))
            topic = master.topic(SERIAL, "instantActions")
            per_batch = max(1, int(options.rate * BATCH_INTERVAL))
            started = time.monotonic()
            cancel_sent = None
            sent = 0
            while time.monotonic() - started < options.seconds:
                for _ in range(per_batch):
                    master.client.publish(topic, flood, qos=0)
                sent += per_batch
                if cancel_sent is None and time.monotonic() - started >= options.cancel_after:
                    cancel_sent = time.monotonic()
                    master.send_actions(SERIAL, action("cancelOrder", "cancel"))
                time.sleep(max(0.0, started + BATCH_INTERVAL * (1 + int((time.monotonic() - started) /
                                                                         BATCH_INTERVAL)) - time.monotonic()))
            at_end = memory_mb(pid, "VmRSS")
            achieved = sent / (time.monotonic() - started)
            # The cancel's own state may be trimmed among the flood's: the
            # vehicle standing is what shows it took effect.
            done = master.state(SERIAL, lambda s: s["_received"] > cancel_sent and not s["driving"],
                                timeout=CANCEL_WAIT, what="standing after the cancel")
            peak = memory_mb(pid, "VmHWM")
            print("| {:.0f}/s for {:.0f} s, cancel {:.0f} s in | {:.2f} s | {:.1f} MB | {:.1f} MB | {:.1f} MB |".format(
                achieved, options.seconds, options.cancel_after, done["_received"] - cancel_sent, before, at_end,
                peak))
        finally:
            master.close()
            adapter.stop()
            simulator.stop()
            broker.stop()


if __name__ == "__main__":
    main()
