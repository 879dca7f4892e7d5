#!/usr/bin/env bash
# Checks the project's own C++ sources: formatting with clang-format 14 (the .clang-format), then
# naming and lint rules with clang-tidy 19 (the .clang-tidy files). Any finding fails the run.
#
# clang-tidy reads the compile commands of a configured build, by default the ci build:
#   cmake --preset ci && bash scripts/check-style.sh [BUILD_DIR]
# It checks every translation unit of that build except the generated ones in the build folder,
# and reports in headers of the project's own folders only. The Win32 layer is compiled only by the
# mingw build, so clang-tidy does not see it; clang-format does.
# STYLE_JOBS sets how many clang-tidy processes run at once (default: the number of processors).
# The tests' translation units are left to clang-format unless STYLE_TESTS=1: parsing GoogleTest
# in every one of them would double the run on CI's two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/ci}
jobs=${STYLE_JOBS:-$(nproc)}
started=$SECONDS

mapfile -t sources < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc' ':!:web/**' ':!:build/**')
if ! clang-format-14 --dry-run --Werror "${sources[@]}"; then
  echo "check-style: formatting differs from .clang-format; run clang-format-14 -i on the files above" >&2
  exit 1
fi
echo "check-style: clang-format: ${#sources[@]} files formatted"

if [[ ! -f $build/compile_commands.json ]]; then
  echo "check-style: $build/compile_commands.json is missing; configure the build first (cmake --preset ci)" >&2
  exit 1
fi

# Some units include headers the build generates (the Wayland protocols' client code): make them first,
# as a build before this check would have.
cmake --build "$build" --target pendulite_wayland_protocols >/dev/null

# The build's own translation units, less the sources it generates into its folder.
mapfile -t units < <(python3 - "$build/compile_commands.json" "$root" "${STYLE_TESTS:-0}" <<'EOF'
import json, os, sys
commands, root, tests = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
build = os.path.realpath(os.path.dirname(commands))
seen = set()
for entry in json.load(open(commands)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not tests and path.startswith(root + "/tests/"):
        continue
    if path.startswith(root + "/") and not path.startswith(build + "/") and path not in seen:
        seen.add(path)
        print(path)
EOF
)

escaped_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# libstdc++ 12's stable_sort uses get_temporary_buffer, which clang 19 calls deprecated.
status=0
printf '%s\0' "${units[@]}" |
  xargs -0 -P "$jobs" -n 1 clang-tidy-19 -p "$build" --quiet --warnings-as-errors='*' --extra-arg=-Wno-deprecated-declarations \
    --header-filter="^$escaped_root/(core|desktop|platform|tools|tests)/" \
    --exclude-header-filter="^$escaped_root/(build|web)/" >"$log" 2>&1 || status=$?
if ((status != 0)); then
  grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "$log" >&2 || true
  echo "check-style: clang-tidy reported the findings above" >&2
  exit 1
fi
echo "check-style: clang-tidy: ${#units[@]} translation units clean ($((SECONDS - started)) s in all)"
