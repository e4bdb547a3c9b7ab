"""What a fleet (tolvkit.fleet, in the user's process), its worker
processes (tolvkit.fleet.worker) and its prober (tolvkit.fleet.prober) say
to each other over their pipes: tuples
whose first item is the kind. Also the time-outs both sides count with.

A command goes out only with the fleet's grant: the worker claims it right
before the call, and the grant is given while the caller still waits and
the call, with its time-out, ends before the answer is due. A command
whose caller has been answered is never granted, so an answer 'not sent'
stays true. A command that was done is followed at once by a round of
reads of its vehicle, which its caller waits for (within the command's
limit): the caller's next look at the fleet sees what the command did.
"""
from typing import NamedTuple, Optional

# worker -> fleet
SNAPSHOTS = "snapshots"  # (SNAPSHOTS, [VehicleSnapshot], {vehicle: Lines}, [(vehicle, taken, duration)],
                         #  {vehicle: records.Suffix}):
                         # a round's news: the snapshots without their lines; the lines of those whose
                         # lines changed; when those read again alike were read; the trajectories that
                         # are a new first point before the end of the vehicle's last one, left out
                         # of their snapshots
PICTURE = "picture"      # (PICTURE, MapPicture): a map's grid, once per map version and worker, right before
LAYOUT = "layout"        # (LAYOUT, MapKey, layout dict): the stations, paths and areas of that map version
NOTICE = "notice"        # (NOTICE, text): a vehicle became unreachable or is back
CLAIM = "claim"          # (CLAIM, command id): may it be sent now?
RESULT = "result"        # (RESULT, command id, CommandOutcome, time.time() when the call ended): one a command
LOST = "lost"            # (LOST, vehicle, host, port): its link failed; the prober takes over

# prober -> fleet
ANSWERS = "answers"      # (ANSWERS, vehicle): it answered a login; its worker may connect it again
STILL_DOWN = "down"      # (STILL_DOWN, vehicle, why): an attempt failed

# fleet -> worker
COMMAND = "command"      # (COMMAND, command id, vehicle, Command)
GRANT = "grant"          # (GRANT, command id, bool)
WATCH_LASER = "laser"    # (WATCH_LASER, frozenset of vehicles): read these vehicles' laser scans too
INTEREST = "interest"    # (INTEREST, frozenset of vehicles): poll these at the full rate, driving or not
MAP_KNOWN = "map known"  # (MAP_KNOWN, MapKey): the fleet has this map's picture and layout; fetch them no more
RECONNECT = "reconnect"  # (RECONNECT, vehicle): connect it again now
STOP = "stop"            # (STOP,): log out and end

# fleet -> prober
PROBE = "probe"          # (PROBE, vehicle, host, port): try it until it answers


class WorkerOptions(NamedTuple):
    """What a worker is told first, with its vehicles and the login."""
    rate: Optional[float]       # rounds per second; None: one round after the other
    idle_rate: Optional[float]  # polls per second of a vehicle standing and of no interest; None: the rate
    maps: bool                  # follow each vehicle's map (MapKey, picture, layout)
    events: bool                # keep each vehicle's latest events and log lines


REQUEST_TIMEOUT_MS = 1000   # a controller that stops answering is given up after this (connect and login too)
GRID_TIMEOUT_MS = 10000     # for the transfer of a whole grid
COMMAND_TIMEOUT_MS = 1000   # the request time-out of a command's call
FIRST_MESSAGE_WAIT = 30.0   # s for a new process's first message, which says what to do
BACKOFF_FIRST = 0.5         # s from a lost link to the first attempt to connect again
BACKOFF_LONGEST = 8.0       # s between attempts at most
# s for a worker to end when asked: the call in progress (a grid at worst),
# a command's call, the logouts, and a second to spare.
STOP_TIME = (GRID_TIMEOUT_MS + COMMAND_TIMEOUT_MS + REQUEST_TIMEOUT_MS) / 1000.0 + 1.0


def vehicle_key(host: str, port: int) -> str:
    """How a fleet names a vehicle: its controller's address, IPv6 in
    brackets."""
    return ("[{}]:{}" if ":" in host else "{}:{}").format(host, port)
