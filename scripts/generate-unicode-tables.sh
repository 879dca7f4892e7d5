#!/usr/bin/env bash
# Regenerates core/src/text/unicode_lower_tables.inc from the system's ICU (libicu-dev): the lower-casing
# data the agent lower-cases with. Run after an ICU upgrade when unicode_case_tables_test says so.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O1 tools/unicode_tables/generate_lower_tables.cpp -o "$work/generate" $(pkg-config --cflags --libs icu-uc)
"$work/generate" > core/src/text/unicode_lower_tables.inc
