"""Programs run in an interpreter of their own, for what must happen in a
process that ends (exit paths, standard error)."""
import subprocess
import sys

RUN_TIMEOUT = 60  # s


def run_python(source, timeout=RUN_TIMEOUT):
    """Runs `source` in a fresh Python 3.6 with the same environment; returns
    the finished process (returncode, stdout, stderr as text)."""
    return subprocess.run([sys.executable, "-B", "-c", source], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
