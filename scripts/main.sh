#!/usr/bin/env bash
# Builds what is missing, then imports the module under CPython 3.6 and
# lists what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
python36="$(grep -E '^PYTHON36_ROOT:' build/CMakeCache.txt | cut -d= -f2)/bin/python3.6"
PYTHONPATH=build/python "$python36" examples/module_contents.py
