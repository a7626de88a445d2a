#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Called by `make test`.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ! -x /usr/bin/chromium ]; then
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get install -y chromium \
        || { as_root apt-get update && as_root apt-get install -y chromium; }
fi

cd "$here"
if [ ! -d node_modules/playwright-core ]; then
    # playwright-core brings no browser; the tests use Debian's chromium.
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

node --test
