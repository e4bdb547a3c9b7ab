"""Status codes turned into exceptions.

``RpcClient`` operations return an ``int`` status; ``check`` raises
``TolvError`` for anything but ``Status.OK``::

    check(client.set_nav_goal(goal), "set_nav_goal")
"""
from .codes import Status, describe_status


class TolvError(RuntimeError):
    """An operation answered with a failure status.

    Attributes: ``status`` (the ``int`` code, a ``Status`` member when the
    code is known), ``operation`` (the Python operation name, or what the
    caller was doing) and ``text`` (the controller's own explanation, when
    the caller fetched one; empty otherwise).
    """

    def __init__(self, status, operation, text=""):
        try:
            status = Status(status)
        except ValueError:
            pass
        self.status = status
        self.operation = operation
        self.text = text
        message = "{} failed: {}".format(operation, describe_status(status))
        if text:
            message += ": " + text
        super().__init__(message)

    def __reduce__(self):
        # Keeps the three attributes when the error crosses a process boundary.
        return (type(self), (int(self.status), self.operation, self.text))


def check(status, operation, client=None):
    """Returns ``status`` when it is ``Status.OK``; raises ``TolvError`` otherwise.

    With ``client`` given, the error's text holds what the controller says
    about the failure (``controller_error_text``), unless the status itself
    says that the connection is the problem.
    """
    if status == Status.OK:
        return status
    ask = client is not None and status not in _CONNECTION_STATUSES
    raise TolvError(status, operation, controller_error_text(client) if ask else "")


# Answers where asking the controller for its current errors makes no sense:
# the connection itself is the problem.
_CONNECTION_STATUSES = frozenset((Status.NOT_CONNECTED, Status.NOT_LOGGED_IN, Status.TIMEOUT,
                                  Status.CONNECTION_LOST, Status.CONNECT_FAILED, Status.LOGIN_REFUSED))


def controller_error_text(client):
    """The controller's current error entries as ``'<code> <name>; ...'``
    (each with ``errorCodeDecoder``'s text when it has one), or ``''``.

    Never raises: a failing query yields ``''``, so that reporting one
    failure cannot hide it behind another.
    """
    try:
        if not client.hasLogined():
            return ""
        parts = []
        for entry in client.get_current_error_codes():
            decoded = client.error_code_decoder(entry.error_code)
            parts.append(" ".join(str(p) for p in (entry.error_code, entry.name, decoded) if p != ""))
        return "; ".join(parts)
    except Exception:  # noqa: BLE001 - see the docstring
        return ""
