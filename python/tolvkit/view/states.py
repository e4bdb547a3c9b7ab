"""What the page says of a vehicle at a glance: its link to the view, and
one state among STATES, in the order the page sorts them (trouble first).

The page draws each state in a colour and a shape of its own (view.js
STATE_STYLES, checked against STATES by the tests); the names come from
here, in the full frame.
"""

# Trouble first: the order of the list, the summary bar and the legend.
STATES = ("error", "unreachable", "failed", "blocked", "paused", "charging", "driving", "idle")
TROUBLE = frozenset(("error", "unreachable", "failed", "blocked"))

# The controller's own alarms: the vehicle needs a person.
ERROR_FLAGS = frozenset(("emergency_stop", "fault_alarm", "localization_loss"))

# The link, as the page words it.
CONNECTING = "connecting"        # not tried yet
NEVER_REACHED = "never reached"  # tried, and never answered
ONLINE = "online"
LOST = "lost"                    # answered once, not any more
NOT_TRIED_REASON = "not connected yet"   # tolvkit.fleet's reason before the first attempt

NO_MAP = "the controller has no map loaded, so there is nothing to draw it on"


def link_of(snapshot):
    if snapshot.reachable:
        return ONLINE
    if snapshot.taken:
        return LOST
    return CONNECTING if snapshot.reason == NOT_TRIED_REASON else NEVER_REACHED


def state_of(snapshot):
    """The one state the page shows for a snapshot: the worst that holds."""
    running, navigation = snapshot.running, snapshot.navigation
    if not snapshot.reachable or running is None:
        return "unreachable"
    flags = set(running.flags)
    nav_status = navigation.status if navigation else "NONE"
    if flags & ERROR_FLAGS:
        return "error"
    if nav_status == "FAILED":
        return "failed"
    if "blocked" in flags:
        return "blocked"
    if nav_status == "PAUSED" or "pause" in flags:
        return "paused"
    if running.mode == "CHARGING" or running.current > 0:
        return "charging"
    if nav_status == "RUNNING":
        return "driving"
    return "idle"


def message_of(snapshot, follows_maps):
    """Why the vehicle is not shown as it should be, or ''."""
    if not snapshot.reachable:
        return snapshot.reason
    if follows_maps and snapshot.map is None:
        return NO_MAP
    return ""
