"""The setup.py commands that build with CMake and package its install."""
