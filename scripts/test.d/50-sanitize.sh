#!/usr/bin/env bash
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer:
# the decoder's malformed-report tests rely on it to catch reads past the data.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${TQ_JOBS:-$(nproc)}
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize
