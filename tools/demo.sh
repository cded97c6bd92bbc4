#!/usr/bin/env bash
# Builds the tree and runs one whole local session: server, stand-in agent, video module and a
# headless browser client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
"$root/tools/build.sh" default >/dev/null
echo "demo: not yet available: the server does not run a client session yet."
