"""The version of tolvkit, the same as the project's (CMake refuses to
configure while project(VERSION ...) in CMakeLists.txt says otherwise), and
the version of the controller protocol it speaks: a controller reports its
own as AgvDetails.communication_version, and `tolv-sim --version` prints it."""

__version__ = "0.1.0"
PROTOCOL_VERSION = 1
