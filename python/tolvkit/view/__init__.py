"""A live view of the vehicles in a browser.

`python -m tolvkit.view --controller HOST:PORT [--controller ...]` polls each
controller through pykest_tolv_sdk in a process of its own, at a fixed
rate, and serves a page that draws the map, the vehicles and their state,
updated by server-sent events. Read-only unless started with
--allow-control.
"""
