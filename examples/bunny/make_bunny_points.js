#!/usr/bin/env node
// Samples points uniformly (by area) on the surface of the Stanford bunny held
// by the npm package `bunny`, and prints them in zormesh's point-file format:
//
//   N
//   xmin ymin zmin xmax ymax zmax
//   x y z            (N lines)
//
// Usage:
//   node make_bunny_points.js [BUNNY] [--count N] [--seed S] [--stats] > bunny.pts
//
// BUNNY is the folder of the installed package (or its index.js); without it
// the script finds the package with require (see loadBunny). The defaults are
// --count 40000 and --seed 20240601. With --stats, facts about the mesh (vertex, triangle and
// edge counts, edges used by one triangle only) go to standard error.
//
// The output is reproducible byte for byte: the random numbers come from the
// SplitMix64 generator below (not from Math.random), every coordinate is
// written with Number.prototype.toFixed(6), which ECMAScript defines exactly,
// and the box is the exact minimum and maximum of the written coordinates, so
// every written point lies inside the written box.

"use strict";

const path = require("path");

function parseArgs(argv) {
  const opts = { source: null, count: 40000, seed: 20240601n, stats: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--count") {
      opts.count = Number(argv[++i]);
      if (!Number.isInteger(opts.count) || opts.count <= 0) {
        throw new Error("--count needs a positive integer");
      }
    } else if (a === "--seed") {
      opts.seed = BigInt(argv[++i]);
    } else if (a === "--stats") {
      opts.stats = true;
    } else if (a.startsWith("--")) {
      throw new Error("unknown option " + a);
    } else {
      opts.source = a;
    }
  }
  return opts;
}

// Without BUNNY, the package is looked up from the current folder first (so
// the script can be run from the folder where `npm install bunny` was done),
// then from the script's own folder.
function loadBunny(source) {
  if (source !== null) return require(path.resolve(source));
  return require(require.resolve("bunny", { paths: [process.cwd(), __dirname] }));
}

// SplitMix64 (Steele, Lea and Flood; the version in Vigna's public-domain
// splitmix64.c). Each call returns a double in [0, 1) made of the top 53 bits.
const MASK64 = (1n << 64n) - 1n;
function splitMix64(seed) {
  let state = BigInt.asUintN(64, seed);
  return function next() {
    state = (state + 0x9e3779b97f4a7c15n) & MASK64;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK64;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK64;
    z = z ^ (z >> 31n);
    return Number(z >> 11n) / 9007199254740992; // 2^53
  };
}

function triangleArea(a, b, c) {
  const ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const cx = uy * vz - uz * vy;
  const cy = uz * vx - ux * vz;
  const cz = ux * vy - uy * vx;
  return 0.5 * Math.sqrt(cx * cx + cy * cy + cz * cz);
}

function meshStats(positions, cells) {
  const uses = new Map();
  for (const cell of cells) {
    for (let k = 0; k < 3; k++) {
      const i = cell[k], j = cell[(k + 1) % 3];
      const key = i < j ? i + "," + j : j + "," + i;
      uses.set(key, (uses.get(key) || 0) + 1);
    }
  }
  let once = 0, twice = 0, more = 0;
  for (const n of uses.values()) {
    if (n === 1) once++;
    else if (n === 2) twice++;
    else more++;
  }
  return { vertices: positions.length, triangles: cells.length,
           edges: uses.size, once, twice, more };
}

// "-0.000000" is written as "0.000000".
function fmt(x) {
  const s = x.toFixed(6);
  return s === "-0.000000" ? "0.000000" : s;
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const bunny = loadBunny(opts.source);
  const positions = bunny.positions;
  const cells = bunny.cells;

  // Cumulative areas of the triangles that have a positive area.
  const tris = [];
  const cumulative = [];
  let total = 0;
  let degenerate = 0;
  for (const cell of cells) {
    const a = positions[cell[0]], b = positions[cell[1]], c = positions[cell[2]];
    const area = triangleArea(a, b, c);
    if (!(area > 0)) {
      degenerate++;
      continue;
    }
    total += area;
    tris.push([a, b, c]);
    cumulative.push(total);
  }

  if (opts.stats) {
    const s = meshStats(positions, cells);
    process.stderr.write(
      "vertices " + s.vertices + "\n" +
      "triangles " + s.triangles + " (zero-area, skipped: " + degenerate + ")\n" +
      "surface area " + total + "\n" +
      "edges " + s.edges + ": used by one triangle " + s.once +
      ", by two " + s.twice + ", by more than two " + s.more + "\n");
  }

  const rand = splitMix64(opts.seed);
  const lines = new Array(opts.count);
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (let n = 0; n < opts.count; n++) {
    // Triangle with probability proportional to its area: the first whose
    // cumulative area exceeds r.
    const r = rand() * total;
    let first = 0, last = cumulative.length - 1;
    while (first < last) {
      const mid = (first + last) >> 1;
      if (cumulative[mid] > r) last = mid;
      else first = mid + 1;
    }
    const [a, b, c] = tris[first];
    // Uniform point in the triangle (square-root barycentric coordinates).
    const s = Math.sqrt(rand());
    const t = rand();
    const wa = 1 - s, wb = s * (1 - t), wc = s * t;
    const words = new Array(3);
    for (let k = 0; k < 3; k++) {
      const x = wa * a[k] + wb * b[k] + wc * c[k];
      words[k] = fmt(x);
      const written = Number(words[k]);
      if (written < lo[k]) lo[k] = written;
      if (written > hi[k]) hi[k] = written;
    }
    lines[n] = words.join(" ");
  }

  const out = [];
  out.push(String(opts.count));
  out.push([lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]].map(fmt).join(" "));
  process.stdout.write(out.join("\n") + "\n" + lines.join("\n") + "\n");
}

// The bunny's loader and the random numbers are shared with the other
// generators of examples/ (require this file; main runs only when the file
// is the program).
module.exports = { loadBunny, splitMix64, triangleArea };
if (require.main === module) main();
