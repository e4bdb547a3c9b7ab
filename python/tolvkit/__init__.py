"""Companion tools for pykest_tolv_sdk programs."""
