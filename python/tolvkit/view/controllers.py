"""Which controllers the view shows: addresses and port ranges from the
command line, and lists of them from files or a pipe, tolv-sim's own
'listening on' lines included. The same controller under two names (say
127.0.0.1:7766 and localhost:7766) is found by the addresses the names
resolve to, and shown once.
"""
import os
import select
import socket
import stat
import time

from ..fleet import parse_address
from ..fleet.addresses import PORT_END

MAX_RANGE = 10000            # ports in one range: as many vehicles as one tolv-sim serves
LISTENING = "listening on "  # tolv-sim's line for each vehicle it serves
OTHER_SIMULATOR_LINES = ("test control on ",)
COMMENT = "#"
STDIN = "-"
PIPE_FIRST_LINE = 30.0       # s for a pipe's first line: tolv-sim starting a large fleet
PIPE_QUIET = 1.0             # s without a new line after which what a pipe sent is the whole list
READ_SIZE = 65536


def address_text(host, port):
    """A controller's address as the fleet names it: IPv6 in brackets."""
    return ("[{}]:{}" if ":" in host else "{}:{}").format(host, port)


def parse_entry(text):
    """[(host, port)] of 'HOST:PORT' or of the range 'HOST:PORT-PORT' (both
    ends included); ValueError if it is neither."""
    host, separator, ports = text.strip().rpartition(":")
    first, dash, last = ports.partition("-")
    if not dash:
        return [parse_address(text)]
    host, low = parse_address("{}:{}".format(host, first) if separator else text)
    if not last.isdigit() or not low <= int(last) < PORT_END:
        raise ValueError("expected HOST:PORT-PORT, ports from 1 to {} with the first not above the last, got {!r}"
                         .format(PORT_END - 1, text))
    if int(last) - low + 1 > MAX_RANGE:
        raise ValueError("{!r} spans more than {} ports".format(text, MAX_RANGE))
    return [(host, port) for port in range(low, int(last) + 1)]


def parse_lines(lines, source):
    """The controllers a list names: one HOST:PORT or HOST:PORT-PORT a line,
    or tolv-sim's output ('listening on HOST:PORT', its other lines
    skipped); blank lines and '#' comments are skipped. ValueError naming
    `source` and the line for anything else."""
    found = []
    for number, line in enumerate(lines, 1):
        text = line.split(COMMENT, 1)[0].strip()
        if not text or text.startswith(OTHER_SIMULATOR_LINES):
            continue
        if text.startswith(LISTENING):
            text = text[len(LISTENING):]
        try:
            found += parse_entry(text)
        except ValueError as error:
            raise ValueError("{}:{}: {}".format(source, number, error))
    return found


def _read_stream(fd, first_line=PIPE_FIRST_LINE, quiet=PIPE_QUIET):
    """The lines a pipe sends until it closes or falls quiet: a tolv-sim
    piped in keeps running, and says nothing more once it listed its
    vehicles."""
    data = b""
    deadline = time.monotonic() + first_line
    while True:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, READ_SIZE)
        if not chunk:
            break
        data += chunk
        deadline = time.monotonic() + quiet
    return data.decode("utf-8", errors="replace").splitlines()


def read_list(path, stdin_fd=0):
    """The lines of the list at `path` ('-': standard input): a file read
    whole, a pipe or terminal until it closes or falls quiet. OSError if it
    cannot be read."""
    if path == STDIN:
        return _read_stream(stdin_fd)
    with open(path, "rb") as handle:
        if stat.S_ISREG(os.fstat(handle.fileno()).st_mode):
            return handle.read().decode("utf-8", errors="replace").splitlines()
        return _read_stream(handle.fileno())


def host_addresses(host):
    """The numeric addresses a host name stands for; none when it does not
    resolve (the fleet says why when it tries)."""
    try:
        found = socket.getaddrinfo(host, None, type=socket.SOCK_STREAM)
    except (socket.gaierror, UnicodeError):
        return set()
    return {info[4][0] for info in found}


def unique(addresses, resolve=host_addresses):
    """(addresses as the fleet names them, each controller once, in the
    order given; warnings for those left out): an address given twice, or
    a name that reaches a controller already listed under another."""
    kept, warnings = [], []
    given = set()
    reached_by = {}   # (numeric address, port) -> the listed name that reaches it
    resolved = {}     # host -> its numeric addresses, each name resolved once
    for host, port in addresses:
        text = address_text(host, port)
        if text in given:
            warnings.append("{} is given twice: shown once".format(text))
            continue
        given.add(text)
        if host not in resolved:
            resolved[host] = resolve(host)
        reached = {(numeric, port) for numeric in resolved[host]}
        twin = next((reached_by[where] for where in sorted(reached) if where in reached_by), None)
        if twin is not None:
            warnings.append("{} is the controller {} under another name: shown once, as {}".format(text, twin, twin))
            continue
        for where in reached:
            reached_by[where] = text
        kept.append(text)
    return kept, warnings
