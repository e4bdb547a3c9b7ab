"""A test case class whose tests share one simulator with test control."""
import unittest

from tolvkit.simulator import Simulator


class SharedSimulatorTestCase(unittest.TestCase):
    """`cls.sim`: one tolv-sim with test control for the whole class, killed
    after its last test."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(test_control=True)

    @classmethod
    def tearDownClass(cls):
        cls.sim.kill()
