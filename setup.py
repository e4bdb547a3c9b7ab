"""Builds pykest_tolv_sdk, tolv-sim and libtolv_sdk with CMake and installs
them as one Python distribution, with tolvkit, the sample warehouse and the
examples: `pip install -v .` (-v shows CMake's progress) or
`bash scripts/wheel.sh` under CPython 3.6. The sdist holds the files under
version control (MANIFEST.in, setup_commands/sources.py).

Environment:
  TOLV_BUILD_DIR=DIR   CMake build tree to use (made if missing), an absolute
                       path since pip runs setup.py in a copy of the sources;
                       default: a tree under setuptools' build/ folder. A
                       tree made here refers to pip's copy, gone after the
                       run: one to reuse is configured from the checkout.
  TOLV_SKIP_BUILD=1    package TOLV_BUILD_DIR as it is, already built,
                       without configuring or building it.
  CMAKE_CXX_COMPILER_LAUNCHER=ccache, CMAKE_BUILD_PARALLEL_LEVEL=N
                       read by CMake itself when it configures and builds.
"""
import os
import re

from setuptools import setup

from setup_commands.cmake_build import (BinaryDistribution, build_cmake, install_lib_with_bytecode,
                                        install_staged_data, install_staged_scripts)
from setup_commands.sources import egg_info_of_tracked_files
from setup_commands.wheel import bdist_wheel

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


def read_source(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as stream:
        return stream.read()


def project_version():
    """The version has one source: the project() call of CMakeLists.txt."""
    match = re.search(r"project\(\s*pykest_tolv_sdk\s+VERSION\s+([0-9][0-9.]*)", read_source("CMakeLists.txt"))
    if not match:
        raise RuntimeError("CMakeLists.txt: no project(pykest_tolv_sdk VERSION ...)")
    return match.group(1)


setup(
    name="pykest_tolv_sdk",
    version=project_version(),
    description="Python 3.6 module driving a Tolv AGV controller, with libtolv_sdk, tolv-sim and tolvkit",
    long_description=read_source("README.md"),
    long_description_content_type="text/markdown",
    python_requires="==3.6.*",
    distclass=BinaryDistribution,
    cmdclass={
        "egg_info": egg_info_of_tracked_files,
        "build_ext": build_cmake,
        "install_lib": install_lib_with_bytecode,
        "install_scripts": install_staged_scripts,
        "install_data": install_staged_data,
        "bdist_wheel": bdist_wheel,
    },
    zip_safe=False,
)
