"""Many vehicles at once: a snapshot of every vehicle, kept fresh at a fixed
rate by worker processes, and commands to any one of them.

    from tolvkit.fleet import Fleet

    with Fleet(["127.0.0.1:7766", "127.0.0.1:7767"], "admin", password) as fleet:
        fleet.wait_fresh(5.0)
        for vehicle, seen in fleet.snapshot().items():
            print(vehicle, seen.pose, seen.distance_left, seen.running.battery if seen.running else None)
        print(fleet.go_to_station("127.0.0.1:7767", "W1"))   # CommandOutcome(outcome='done', ...)

Why processes. Every RpcClient call holds the interpreter lock for its
whole duration, so one Python process polls its vehicles one call after
the other. A fleet starts as many worker processes as its vehicles need
(processes.VEHICLES_PER_WORKER each, from bench/fleet.py), each polling its share
with clients of its own (tolvkit.fleet.worker), and one prober process
(tolvkit.fleet.prober) that tries the controllers whose link failed until
they answer, so that no worker waits on them. The processes are fresh
interpreters that run only tolvkit's code: a program needs no
`if __name__ == "__main__"` guard for them. The user's process makes no
controller call: it owns one thread of the fleet's, which takes in what
the processes send, whatever the number of vehicles.

Snapshots (tolvkit.fleet.records.VehicleSnapshot) are plain values: the
pose, running information and navigation state of one successful round of
reads, with the time they were taken. A read that fails never stands in for
state: the vehicle is marked unreachable with the reason, and a vehicle
whose link failed is tried again on its own, with a pause that grows from
0.5 to 8 s, while the others go on; a controller that stops answering costs
its worker one request time-out (1 s), once.

Polling. Every vehicle is read at the fleet's rate; with an idle_rate, a
vehicle that stands and is not of interest (Fleet.set_interest: the ones
in view, the selected one) is read at that lower rate, and at the full rate
again as soon as it drives, a command is sent to it, or it is of interest.

Commands (go to station, pause, resume, cancel, charge) go through the
vehicle's worker and are answered within COMMAND_LIMIT seconds: done,
refused by the controller, not sent (it never will be), or outcome unknown
(sent, no answer in time) (tolvkit.fleet.commands). A command that is done
is followed by a round of reads of its vehicle before the answer: the next
snapshot() sees its effect.

The package's modules, one per concern: fleet (the Fleet), processes (its
processes and its thread), snapshots (what it knows), commands, records
(the values), messages (what the processes say), worker, prober, failures
(why a controller cannot be used) and addresses.

Shutdown: close() (or leaving the `with` block) asks every process of the
fleet to log out and end, waits messages.STOP_TIME at most, ends one
that is still there, then stops the fleet's thread. Each also ends by
itself when its pipe closes: when the owning process ends in any way,
killed included. One that ends unasked is started again after
processes.RESTART_DELAY.
"""
from .addresses import addresses_from_output, parse_address
from .commands import (ACTIONS, CANCEL, CHARGE, COMMAND_LIMIT, DONE, GO_TO_STATION, NOT_SENT, PAUSE, REFUSED, RESUME,
                       UNKNOWN, Command, CommandOutcome)
from .fleet import DEFAULT_RATE, Fleet, Listener
from .messages import STOP_TIME, vehicle_key
from .processes import VEHICLES_PER_WORKER, workers_for
from .records import MapKey, MapPicture, Navigation, Pose, Running, VehicleSnapshot

__all__ = [
    "ACTIONS", "CANCEL", "CHARGE", "COMMAND_LIMIT", "DEFAULT_RATE", "DONE", "GO_TO_STATION", "NOT_SENT", "PAUSE",
    "REFUSED", "RESUME", "STOP_TIME", "UNKNOWN", "VEHICLES_PER_WORKER", "Command", "CommandOutcome", "Fleet",
    "Listener", "MapKey", "MapPicture", "Navigation", "Pose", "Running", "VehicleSnapshot", "addresses_from_output",
    "parse_address", "vehicle_key", "workers_for",
]
