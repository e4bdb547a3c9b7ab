#!/usr/bin/env bash
# Makes a cp36 wheel to install on other machines: an sdist of the files
# under version control (MANIFEST.in), then the wheel built from that sdist
# alone, so that no build tree or local file of this checkout is copied on
# the way. Both land in OUT_DIR.
#
#   bash scripts/wheel.sh [OUT_DIR]     OUT_DIR defaults to dist/
#
# TOLV_PYTHON36 names the CPython 3.6 to build for (default: pyenv's newest
# versions/3.6.*). setup.py's variables (TOLV_BUILD_DIR, TOLV_SKIP_BUILD,
# CMAKE_CXX_COMPILER_LAUNCHER, CMAKE_BUILD_PARALLEL_LEVEL) reach the build.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
# Relative to where the script is called from, before it moves.
out_dir="$(realpath -m "${1:-$source_dir/dist}")"

# pyenv's newest 3.6, looked for where cmake/Python36.cmake looks.
find_python36() {
    local root candidates=()
    for root in "${PYENV_ROOT:-}" "$(pyenv root 2>/dev/null || true)" "$HOME/.pyenv" /root/.pyenv; do
        [[ -n "$root" ]] || continue
        candidates=("$root"/versions/3.6.*/bin/python3.6)
        if [[ -x "${candidates[0]}" ]]; then
            printf '%s\n' "${candidates[@]}" | sort --version-sort | tail -n 1
            return 0
        fi
    done
    echo "CPython 3.6 not found under pyenv's versions/3.6.*: set TOLV_PYTHON36" >&2
    return 1
}

if [[ "${TOLV_SKIP_BUILD:-0}" != 1 ]]; then
    bash "$source_dir/scripts/deps.sh" --build-only
fi
python36="${TOLV_PYTHON36:-$(find_python36)}"

work_dir="$(mktemp -d)"
trap 'rm -rf "$work_dir"' EXIT
mkdir -p "$out_dir"

# The egg-info goes to the work folder too, leaving the checkout as it was.
(cd "$source_dir" && "$python36" setup.py -q egg_info --egg-base "$work_dir" sdist --dist-dir "$work_dir")
sdists=("$work_dir"/*.tar.gz)
sdist="${sdists[0]}"

# -v: CMake's progress while it builds, which takes a few minutes.
"$python36" -m pip --disable-pip-version-check --no-cache-dir -v wheel --no-index --no-deps \
    --wheel-dir "$out_dir" "$sdist"
cp "$sdist" "$out_dir/"
sdist_name="$(basename "$sdist")"
echo "sdist: $out_dir/$sdist_name"
echo "wheel: $(ls "$out_dir/${sdist_name%.tar.gz}"-*.whl)"
