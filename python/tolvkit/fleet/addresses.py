"""The texts that name a fleet's controllers: 'HOST:PORT', and the
'listening on HOST:PORT' lines of `tolv-sim --vehicles N`."""
from typing import Iterable, List, Tuple

_LISTENING = "listening on "


# TCP ports run from 1 up to, not including, this.
PORT_END = 65536


def parse_address(text: str) -> Tuple[str, int]:
    """(host, port) of 'HOST:PORT' ('[ADDRESS]:PORT' for IPv6); ValueError
    if it is not one."""
    host, separator, port = text.strip().rpartition(":")
    host = host.strip("[]")
    if not separator or not host or not port.isdigit() or not 0 < int(port) < PORT_END:
        raise ValueError("expected HOST:PORT, got {!r}".format(text))
    return host, int(port)


def addresses_from_output(lines: Iterable[str]) -> List[str]:
    """The addresses of the 'listening on HOST:PORT' lines that
    `tolv-sim --vehicles N` prints, in order; other lines are skipped."""
    return [line.strip()[len(_LISTENING):] for line in lines if line.strip().startswith(_LISTENING)]
