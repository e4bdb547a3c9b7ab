"""A fleet's prober process: tries the controllers whose link failed until
they answer a login again, so that no worker waits on a controller that
does not answer. Started and owned by tolvkit.fleet.Fleet.

A worker hands a vehicle over when its link fails (messages.LOST);
the fleet passes it on (PROBE). The prober tries it after BACKOFF_FIRST
seconds, then with a pause that doubles up to BACKOFF_LONGEST, each attempt
a connect, a login and a read of the controller's details with a client of
its own, reporting each failure with its reason (STILL_DOWN). Once it
answers, the prober logs out and says so (ANSWERS): the fleet tells the
vehicle's worker to connect again. An attempt on a silent controller costs
one request time-out of the prober's and nothing of the workers'.

One thread; it reads its pipe between attempts and ends when asked to or
when the pipe closes (the fleet's process gone, killed included).
"""
import multiprocessing.connection
import signal
import sys
import time
from typing import Any, Dict, Sequence

import pykest_tolv_sdk as tolv

from .failures import SessionLost
from .messages import ANSWERS, BACKOFF_FIRST, BACKOFF_LONGEST, FIRST_MESSAGE_WAIT, PROBE, STILL_DOWN, STOP
from .worker import Pipe, ReadRefused, Stop, log_in

IDLE_WAKE = 1.0            # s between looks at the pipe with nothing to try


class _Lost:
    def __init__(self, host: str, port: int) -> None:
        self.host, self.port = host, port
        self.backoff = BACKOFF_FIRST
        self.due = time.monotonic() + BACKOFF_FIRST


def main(argv: Sequence[str]) -> None:
    """`python -m tolvkit.fleet.prober FD`: the prober, on the pipe whose
    descriptor is FD; its first message is (user, password)."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the fleet decides when it ends
    pipe = Pipe(multiprocessing.connection.Connection(int(argv[1])))
    try:
        first = pipe.receive(FIRST_MESSAGE_WAIT)  # type: Any
        if first is not None:
            user, password = first
            Prober(pipe, user, password).run()
    except Stop:
        pass


class Prober:
    def __init__(self, pipe: Pipe, user: str, password: str) -> None:
        self._pipe = pipe
        self._user, self._password = user, password
        self._lost = {}  # type: Dict[str, _Lost]
        self._client = tolv.RpcClient()

    def run(self) -> None:
        try:
            while True:
                due = min((lost.due for lost in self._lost.values()), default=time.monotonic() + IDLE_WAKE)
                self._serve_fleet(due)
                now = time.monotonic()
                for key, lost in list(self._lost.items()):
                    if lost.due <= now:
                        self._try(key, lost)
                        self._serve_fleet(0.0)
        finally:
            self._client.disconnect()

    def _serve_fleet(self, until: float) -> None:
        wait = until - time.monotonic()
        while True:
            message = self._pipe.receive(wait)
            if message is None:
                return
            wait = 0.0
            if message[0] == STOP:
                raise Stop()
            if message[0] == PROBE and message[1] not in self._lost:
                self._lost[message[1]] = _Lost(message[2], message[3])

    def _try(self, key: str, lost: _Lost) -> None:
        try:
            log_in(self._client, lost.host, lost.port, self._user, self._password)
        except (SessionLost, ReadRefused) as failure:
            self._pipe.send((STILL_DOWN, key, "{}; retrying in {:.1f} s".format(failure, lost.backoff)))
            lost.due = time.monotonic() + lost.backoff
            lost.backoff = min(lost.backoff * 2, BACKOFF_LONGEST)
            return
        finally:
            if self._client.hasLogined():
                self._client.logout()
            self._client.disconnect()
        del self._lost[key]
        self._pipe.send((ANSWERS, key))


if __name__ == "__main__":
    main(sys.argv)
