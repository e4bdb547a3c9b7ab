"""What the project's Python suites share, on top of tolvkit.simulator.

polling     wait_until: poll a condition with a time limit
processes   run_python: a program in a fresh interpreter
scenario    simulators and the sample warehouse for the vehicle scenarios
shared_simulator  a test case class whose tests share one simulator
raw_wire    a bare MessagePack-RPC client, for requests the module cannot
            send
misbehaving send_until_blocked, resident_mib: flooding tolv-sim and its memory
operations  the RpcClient methods, in registration order, with the
            signatures their docstrings show
"""
