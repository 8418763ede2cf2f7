#!/usr/bin/env bash
# The main job: builds the release library and the zormesh program, installs
# them into build/run/stage, and reconstructs the surface of the bundled
# example (40,000 points sampled on the Stanford bunny, examples/bunny/) with
# the installed program's `reconstruct` command, into a PLY mesh, a binary
# STL, a JSON quality report and a page that shows the mesh in a browser, in
# build/run/output; then prints the report's summary and the page's path.
set -euo pipefail
cd "$(dirname "$0")"
./test.sh --packages-only
jobs=$(nproc 2>/dev/null || echo 2)
build=build/run
stage="$PWD/$build/stage"
output="$PWD/$build/output"
points="$PWD/examples/bunny/bunny.ply"

echo "== building the release library and the zormesh program"
cmake -S . -B "$build/library" -DCMAKE_BUILD_TYPE=Release -DZORMESH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/library" -j "$jobs" >/dev/null
cmake --install "$build/library" --prefix "$stage" >/dev/null
echo "   installed into $stage"

rm -rf "$output"
mkdir -p "$output"
echo "== zormesh reconstruct $points"
status=0
"$stage/bin/zormesh" reconstruct "$points" -o "$output/bunny-mesh.ply" -o "$output/bunny-mesh.stl" \
  --report "$output/bunny-report.json" --html "$output/bunny.html" --log "$output/run.log" --quiet || status=$?
echo "   exit status $status"
echo "== files in $output"
for file in bunny-mesh.ply bunny-mesh.stl bunny-report.json bunny.html run.log; do
  if [ -f "$output/$file" ]; then
    printf "   %-18s %10d bytes\n" "$file" "$(wc -c <"$output/$file")"
  else
    printf "   %-18s missing\n" "$file"
  fi
done
if [ -f "$output/bunny-report.json" ]; then
  echo "== summary of bunny-report.json"
  python3 - "$output/bunny-report.json" <<'PYTHON'
import json, sys
r = json.load(open(sys.argv[1]))
yes = lambda b: "yes" if b else "no"
p = r["points"]
print(f"   points: {p['read']} read, {p['used']} used, {p['skipped']} skipped")
print(f"   mesh: {r['vertices']} vertices, {r['triangles']} triangles, {len(r['components'])} component(s)")
print(f"   closed: {yes(r['closed'])} ({r['border_edges']} border edges), non-manifold edges: "
      f"{r['non_manifold_edges']}, non-manifold vertices: {r['non_manifold_vertices']}, consistently oriented: "
      f"{yes(r['consistently_oriented'])}, watertight: {yes(r['watertight'])}")
for i, c in enumerate(r["components"][:4]):
    print(f"   component {i}: euler {c['euler']}, genus {c['genus']}")
print(f"   volume {r['signed_volume']:.4f}, area {r['area']:.4f}")
print("   stages: " + ", ".join(f"{s['name']} {s['seconds']:.2f} s" for s in r["stages"])
      + f"; peak memory {r['peak_memory_bytes'] / 2**20:.0f} MiB")
PYTHON
fi
if [ -f "$output/bunny.html" ]; then
  echo "== page: $output/bunny.html (open it in a browser)"
fi
exit "$status"
