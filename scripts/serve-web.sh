#!/usr/bin/env bash
# Serves build/web/ (scripts/build-web.sh makes it) on 127.0.0.1 and prints
# the address to open; a port may be given (default 8018). localhost is a
# secure context, which the page's audio worklet needs. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/web/index.html ] || { echo "No build/web/ yet: run scripts/build-web.sh first." >&2; exit 1; }
exec python3 scripts/web_server.py build/web "${1:-8018}"
