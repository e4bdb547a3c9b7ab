"""What a misbehaving client does to tolv-sim, and what it costs: sending
until the simulator stops taking bytes, and the simulator's resident memory.
Used with raw_wire's RawClient."""
import select
import socket

_SEND_SIZE = 1 << 22


def send_until_blocked(sock, data, stall_seconds):
    """Sends `data` until all is sent, the peer takes nothing more for
    `stall_seconds` or closes; returns the number of bytes sent."""
    sent = 0
    view = memoryview(data)
    try:
        while sent < len(data) and select.select([], [sock], [], stall_seconds)[1]:
            try:
                sent += sock.send(view[sent:sent + _SEND_SIZE], socket.MSG_DONTWAIT)
            except BlockingIOError:
                pass
    except OSError:
        pass  # the peer closed
    return sent


def resident_mib(pid):
    """The resident memory of process `pid`, in MiB (VmRSS)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmRSS for process %d" % pid)
