#!/usr/bin/env bash
# Runs the whole test suite of an existing build (tools/setup.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/../build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
