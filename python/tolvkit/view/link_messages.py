"""What the view's serving process and a controller's poller process say to
each other over their pipe (tuples whose first item is the kind), and the
time-outs both sides count with.

A command goes out only with the serving process's grant: the poller
claims it right before the call, and the grant is given while the browser
still waits and the call, with its time-out, ends before the answer is due.
A command whose browser has been answered is never granted, so an answer
'not sent' stays true.
"""

# poller -> view
STATE = "state"        # (STATE, state dict): the vehicle as the page shows it
RESOURCE = "resource"  # (RESOURCE, name, JSON bytes): the grid or the layout
NOTICE = "notice"      # (NOTICE, text): a line for the terminal
CLAIM = "claim"        # (CLAIM, command id): may it be sent now?
RESULT = "result"      # (RESULT, command id, outcome): one for every command

# view -> poller
COMMAND = "command"    # (COMMAND, command id, commands.Command)
GRANT = "grant"        # (GRANT, command id, bool)
STOP = "stop"          # (STOP,): log out and end

REQUEST_TIMEOUT_MS = 1000   # a controller that stops answering is given up after this
GRID_TIMEOUT_MS = 10000     # for the transfer of a whole grid
COMMAND_TIMEOUT_MS = 1000   # the poller's request time-out for a command's call
# s for a poller to end when asked: the call in progress (a grid at worst),
# a command's call, the logout, and a second to spare.
STOP_TIME = (GRID_TIMEOUT_MS + COMMAND_TIMEOUT_MS + REQUEST_TIMEOUT_MS) / 1000.0 + 1.0


def controller_key(host, port):
    """How the view names a controller: its address, IPv6 in brackets."""
    return ("[{}]:{}" if ":" in host else "{}:{}").format(host, port)
