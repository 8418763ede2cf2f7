# Sourced by the robust benchmarks from the top of the source tree: makes
# sure build/robust-sets holds the bunny sets of
# examples/robust/make_robust_sets.js with $count points each, writing them
# when missing or of another size (the npm package `bunny` is installed into
# build/robust-npm first when it is not there). Sets $data to the folder.
data=build/robust-sets
if [ ! -f "$data/bunny_truth.off" ] || [ "$(head -1 "$data/bunny_clean.pts")" != "$count" ]; then
  npm_dir=build/robust-npm
  if [ ! -d "$npm_dir/node_modules/bunny" ]; then
    mkdir -p "$npm_dir"
    (cd "$npm_dir" && npm install --no-save --silent bunny@1.0.1 >/dev/null)
  fi
  node examples/robust/make_robust_sets.js "$data" --bunny "$npm_dir/node_modules/bunny" --count "$count"
fi
