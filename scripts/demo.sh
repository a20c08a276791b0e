#!/usr/bin/env bash
# Sets up, builds and runs the velk tool's demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build/tools/velk demo
