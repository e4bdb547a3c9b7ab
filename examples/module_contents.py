"""Imports pykest_tolv_sdk and prints what it offers, in registration order."""
import pykest_tolv_sdk as sdk

for name, value in vars(sdk).items():
    if name.startswith("__"):
        continue
    kind = "type" if isinstance(value, type) else type(value).__name__
    print("{:<36} {}".format(name, kind))
