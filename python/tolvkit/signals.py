"""SIGTERM and SIGHUP treated like Ctrl-C while the vehicle moves.

``systemctl stop``, ``docker stop`` and ``kill`` end a program with SIGTERM,
a closed terminal with SIGHUP. By default Python then dies at once, and a
navigation it started goes on without it. While a tolvkit wait, a
navigation task or ``cli.run`` is active, these signals instead raise
``Terminated`` in the main thread: a ``SystemExit`` with the shell's status
``128 + signal``, so that every ``finally`` and ``except BaseException``
runs (the navigation is cancelled, the speed commands stop) and the
program then ends with that status, as it would have.

A handler that the program installed itself is left alone: only a signal
whose handler is the default one is taken over, and it is given back when
the last user lets go.
"""
import contextlib
import signal
import threading
from typing import Any, Dict, Iterator

TERMINATING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
SIGNAL_EXIT_BASE = 128  # the shell's exit status for a process ended by signal N is 128 + N


class Terminated(SystemExit):
    """Raised in the main thread on SIGTERM or SIGHUP; ``signal_number``
    names the signal, ``code`` is the exit status ``128 + signal``."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(SIGNAL_EXIT_BASE + signal_number)
        self.signal_number = signal_number

    def __str__(self) -> str:
        return "terminated by {}".format(signal.Signals(self.signal_number).name)


def _raise_terminated(signal_number: int, _frame: Any) -> None:
    raise Terminated(signal_number)


_lock = threading.Lock()
_users = 0
_installed = {}  # type: Dict[int, Any]  # signal -> the handler ours replaced


def acquire() -> None:
    """Starts treating the terminating signals as ``Terminated`` (from the
    main thread only: elsewhere signals cannot be handled, and nothing
    changes). Pair every call with ``release()``."""
    global _users
    if threading.current_thread() is not threading.main_thread():
        return
    with _lock:
        _users += 1
        if _users > 1:
            return
        for number in TERMINATING_SIGNALS:
            if signal.getsignal(number) == signal.SIG_DFL:
                _installed[number] = signal.signal(number, _raise_terminated)


def release() -> None:
    """Undoes one ``acquire()``; the last one gives the default handlers back."""
    global _users
    if threading.current_thread() is not threading.main_thread():
        return
    with _lock:
        if _users == 0:
            return
        _users -= 1
        if _users:
            return
        for number, previous in _installed.items():
            if signal.getsignal(number) is _raise_terminated:
                signal.signal(number, previous)
        _installed.clear()


@contextlib.contextmanager
def terminate_as_exception() -> Iterator[None]:
    """``acquire()`` for the block, ``release()`` after it."""
    acquire()
    try:
        yield
    finally:
        release()
