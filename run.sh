#!/usr/bin/env bash
# The main job: builds the release library and the zormesh program, installs
# them into build/run/stage, and reconstructs the surface of the bundled
# example (40,000 points sampled on the Stanford bunny, examples/bunny/)
# with the installed program, writing ASCII STL, binary STL and VRML files
# and a log into build/run/output.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
build=build/run
stage="$PWD/$build/stage"
output="$PWD/$build/output"
points="$PWD/examples/bunny/bunny.pts"

echo "== building the release library and the zormesh program"
cmake -S . -B "$build/library" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/library" -j "$jobs" --target zormesh zormesh_app >/dev/null
cmake --install "$build/library" --prefix "$stage" >/dev/null
echo "   installed into $stage"

rm -rf "$output"
mkdir -p "$output"
cd "$output"
echo "== reconstructing $points"
start=$(date +%s.%N)
# The point file is named relative to the output directory, so that the
# output files are named after it alone (bunny-V4-nti-*).
cp "$points" bunny.pts
status=0
"$stage/bin/zormesh" -fbunny.pts -stl -bin -vrml -lrun.log || status=$?
end=$(date +%s.%N)
rm -f bunny.pts
echo "   $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s, exit status $status"
echo "== files in $output"
for file in bunny-V4-nti-asc.stl bunny-V4-nti-bin.stl bunny-V4-nti.wrl run.log; do
  if [ -f "$file" ]; then
    printf "   %-22s %10d bytes\n" "$file" "$(wc -c <"$file")"
  else
    printf "   %-22s missing\n" "$file"
  fi
done
exit "$status"
