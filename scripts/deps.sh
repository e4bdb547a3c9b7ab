#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
#
#   bash scripts/deps.sh                everything: build, tests, benchmarks, fuzzing
#   bash scripts/deps.sh --build-only   what building and installing the module needs
#                                       (pip install, scripts/wheel.sh)
set -euo pipefail

build_packages=(
    build-essential cmake pkg-config
    pybind11-dev
    libmsgpack-cxx-dev libboost-dev libasio-dev
    libcpp-httplib-dev nlohmann-json3-dev libcli11-dev
    libpng-dev zlib1g-dev libssl-dev
    # tolv-vda5050's MQTT client.
    libmosquitto-dev
    # The sdist lists the files under version control.
    git
)

test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    # The test run builds four trees of the same sources.
    ccache
    mypy
    # The fuzz targets: libFuzzer comes with clang's runtime libraries.
    clang libclang-rt-14-dev
    # The live view's browser test: headless Chromium driven by chromedriver,
    # and a font for the page's text (only recommended, and recommendations
    # are not installed here).
    chromium chromium-driver fonts-liberation
    # The VDA 5050 suites and the fleet demo: a broker of their own and a
    # master control in Debian's Python 3 (its messages are checked by
    # vda-5050-lib in Node.js, see node_folder below).
    mosquitto python3-paho-mqtt
    # The installed adapter's check (tests/install) and the guide's example
    # order (docs/vda5050.md).
    mosquitto-clients
    # The TLS suite's broker certificate.
    openssl
    # The plant suite and bench: a NATS broker cluster, and the partitions
    # between its hosts (network namespaces made with iproute2's ip).
    nats-server nftables iproute2
)

# Node.js and npm for the VDA 5050 suites, as commands: a machine may have
# them from another source than Debian's packages.
test_commands=(node:nodejs npm:npm)
# The VDA 5050 suites' npm packages, pinned by the lockfile there.
node_folder="$(cd "$(dirname "$0")/.." && pwd)/tests/vda5050/node"

case "${1:-}" in
    "")
        packages=("${build_packages[@]}" "${test_packages[@]}")
        commands=("${test_commands[@]}")
        ;;
    --build-only)
        packages=("${build_packages[@]}")
        commands=()
        ;;
    *)
        echo "usage: $0 [--build-only]" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
for entry in "${commands[@]}"; do
    command -v "${entry%%:*}" >/dev/null || missing+=("${entry#*:}")
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci empties node_modules first: only when the lockfile changed since
# the last install, so that suites running from this tree keep theirs.
if ((${#commands[@]})); then
    installed_lock="$node_folder/node_modules/.installed-package-lock.json"
    if ! cmp -s "$node_folder/package-lock.json" "$installed_lock"; then
        echo "installing the npm packages of $node_folder"
        npm ci --prefix "$node_folder" --no-audit --no-fund --loglevel=error
        cp "$node_folder/package-lock.json" "$installed_lock"
    fi
fi
