"""Simulators for the vehicle scenarios: stepped finely enough for the
tolerances the scenarios check, on an empty controller or a fresh copy of
the sample warehouse.

CTest names the sample warehouse the build wrote in TOLV_WAREHOUSE.
"""
import os
import shutil
import tempfile

from tolvkit.simulator import Simulator

TICK_RATE = 50.0  # simulation steps per wall second


def scenario_simulator(data_dir=None, time_scale=1.0):
    """A started Simulator on `data_dir`, or on an empty controller."""
    return Simulator(data_dir=data_dir, time_scale=time_scale, tick_rate=TICK_RATE)


class WarehouseCopy(tempfile.TemporaryDirectory):
    """A temporary directory whose `data` is a fresh sample warehouse."""

    def __init__(self):
        super().__init__(prefix="tolv-scenario-")
        self.data = os.path.join(self.name, "data")
        shutil.copytree(os.environ["TOLV_WAREHOUSE"], self.data)
