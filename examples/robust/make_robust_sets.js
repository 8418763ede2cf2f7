#!/usr/bin/env node
// Writes the point sets that measure how the reconstruction copes with real
// scans, all drawn from the Stanford bunny mesh of the npm package `bunny`,
// and the mesh itself as the truth to compare with:
//
//   bunny_truth.off       the mesh (OFF: vertices and triangles)
//   bunny_clean.pts       N points uniform by area on the surface
//   bunny_noise025.pts    the same with Gaussian noise, standard deviation
//   bunny_noise05.pts       0.25 %, 0.5 % and 1 % of the box diagonal in
//   bunny_noise1.pts        each coordinate
//   bunny_outliers.pts    0.99 N clean points and 0.01 N uniform in the box
//   bunny_clean99.pts     the same 0.99 N clean points alone
//   bunny_view.pts        a scan from one side: N points of the surface that
//                         a camera far away on the +z axis sees (the ray
//                         towards it meets no other triangle), with 0.25 %
//                         noise
//   bunny_uneven.pts      N points, ten times denser on the half x < centre
//
// Usage:
//   node make_robust_sets.js OUTDIR [--bunny PATH] [--count N] [--seed S]
//
// PATH is the folder of the installed package; without it the package is
// found from the current folder, then from the script's folder (so run
// `npm install bunny` in a scratch folder and the script from there). The
// defaults are --count 100000 and --seed 20261226. The points files are in
// zormesh's point format (N, the box, then x y z lines). Everything is
// reproducible byte for byte: the random numbers come from SplitMix64, the
// Gaussian ones from the Box-Muller transform of its numbers, and every
// coordinate is written with toFixed(6).

"use strict";

const fs = require("fs");
const path = require("path");

function parseArgs(argv) {
  const opts = { out: null, bunny: null, count: 100000, seed: 20261226n };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--count") {
      opts.count = Number(argv[++i]);
      if (!Number.isInteger(opts.count) || opts.count < 100) throw new Error("--count needs an integer >= 100");
    } else if (a === "--seed") {
      opts.seed = BigInt(argv[++i]);
    } else if (a === "--bunny") {
      opts.bunny = argv[++i];
    } else if (a.startsWith("--")) {
      throw new Error("unknown option " + a);
    } else {
      opts.out = a;
    }
  }
  if (opts.out === null) throw new Error("usage: make_robust_sets.js OUTDIR [--bunny PATH] [--count N] [--seed S]");
  return opts;
}

// The bunny's loader and the SplitMix64 generator of the bunny's own sampler.
const { loadBunny, splitMix64 } = require("../bunny/make_bunny_points.js");

// One standard normal number per call (Box-Muller, both values used).
function gaussian(rand) {
  let spare = null;
  return function next() {
    if (spare !== null) {
      const s = spare;
      spare = null;
      return s;
    }
    const u = 1 - rand(); // (0, 1]: the logarithm stays finite
    const v = rand();
    const r = Math.sqrt(-2 * Math.log(u));
    spare = r * Math.sin(2 * Math.PI * v);
    return r * Math.cos(2 * Math.PI * v);
  };
}

function cross(u, v) {
  return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
}
function sub(a, b) {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

// Picks points uniformly by area on the mesh: point() returns
// [position, triangle number].
function surfaceSampler(positions, cells, rand) {
  const cumulative = [];
  let total = 0;
  for (const cell of cells) {
    const n = cross(sub(positions[cell[1]], positions[cell[0]]), sub(positions[cell[2]], positions[cell[0]]));
    total += 0.5 * Math.hypot(n[0], n[1], n[2]);
    cumulative.push(total);
  }
  return function point() {
    const r = rand() * total;
    let first = 0, last = cumulative.length - 1;
    while (first < last) {
      const mid = (first + last) >> 1;
      if (cumulative[mid] > r) last = mid;
      else first = mid + 1;
    }
    const cell = cells[first];
    const a = positions[cell[0]], b = positions[cell[1]], c = positions[cell[2]];
    const s = Math.sqrt(rand()), t = rand();
    const wa = 1 - s, wb = s * (1 - t), wc = s * t;
    return [[0, 1, 2].map((k) => wa * a[k] + wb * b[k] + wc * c[k]), first];
  };
}

// Whether the ray from p towards +z meets a triangle other than `own`: the
// triangles are bucketed by the x, y cells their projection covers.
function occluder(positions, cells, lo, hi) {
  const G = 128;
  const sx = G / (hi[0] - lo[0]), sy = G / (hi[1] - lo[1]);
  const cellOf = (x, s, l) => Math.min(G - 1, Math.max(0, Math.floor((x - l) * s)));
  const buckets = Array.from({ length: G * G }, () => []);
  cells.forEach((cell, n) => {
    const xs = cell.map((i) => positions[i][0]), ys = cell.map((i) => positions[i][1]);
    const x0 = cellOf(Math.min(...xs), sx, lo[0]), x1 = cellOf(Math.max(...xs), sx, lo[0]);
    const y0 = cellOf(Math.min(...ys), sy, lo[1]), y1 = cellOf(Math.max(...ys), sy, lo[1]);
    for (let i = x0; i <= x1; i++) for (let j = y0; j <= y1; j++) buckets[i * G + j].push(n);
  });
  return function hidden(p, own) {
    for (const n of buckets[cellOf(p[0], sx, lo[0]) * G + cellOf(p[1], sy, lo[1])]) {
      if (n === own) continue;
      const [a, b, c] = cells[n].map((i) => positions[i]);
      // Barycentric coordinates of p's projection in the triangle's.
      const d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
      if (d === 0) continue;
      const wa = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / d;
      const wb = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / d;
      const wc = 1 - wa - wb;
      if (wa < 0 || wb < 0 || wc < 0) continue;
      const z = wa * a[2] + wb * b[2] + wc * c[2];
      if (z > p[2] + 1e-9) return true;
    }
    return false;
  };
}

function fmt(x) {
  const s = x.toFixed(6);
  return s === "-0.000000" ? "0.000000" : s;
}

function writePoints(file, points) {
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  const lines = points.map((p) => {
    const words = p.map(fmt);
    for (let k = 0; k < 3; k++) {
      const w = Number(words[k]);
      lo[k] = Math.min(lo[k], w);
      hi[k] = Math.max(hi[k], w);
    }
    return words.join(" ");
  });
  const head = String(points.length) + "\n" + lo.concat(hi).map(fmt).join(" ") + "\n";
  fs.writeFileSync(file, head + lines.join("\n") + "\n");
}

function writeOff(file, positions, cells) {
  const out = ["OFF", positions.length + " " + cells.length + " 0"];
  for (const p of positions) out.push(p.map((x) => String(x)).join(" "));
  for (const c of cells) out.push("3 " + c.join(" "));
  fs.writeFileSync(file, out.join("\n") + "\n");
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const bunny = loadBunny(opts.bunny);
  const positions = bunny.positions, cells = bunny.cells;
  const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
  for (const p of positions) {
    for (let k = 0; k < 3; k++) {
      lo[k] = Math.min(lo[k], p[k]);
      hi[k] = Math.max(hi[k], p[k]);
    }
  }
  const diagonal = Math.hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  const N = opts.count;
  fs.mkdirSync(opts.out, { recursive: true });
  const file = (name) => path.join(opts.out, name);
  writeOff(file("bunny_truth.off"), positions, cells);

  // Each set has a generator of its own, seeded from --seed and its number,
  // so that one set does not change when another's recipe does.
  const streams = (k) => {
    const rand = splitMix64(opts.seed + BigInt(k) * 1000003n);
    return { rand, normal: gaussian(rand), point: surfaceSampler(positions, cells, rand) };
  };
  const noisy = (p, normal, fraction) => p.map((x) => x + fraction * diagonal * normal());

  {
    const s = streams(0);
    writePoints(file("bunny_clean.pts"), Array.from({ length: N }, () => s.point()[0]));
  }
  [["bunny_noise025.pts", 0.0025], ["bunny_noise05.pts", 0.005], ["bunny_noise1.pts", 0.01]].forEach(
    ([name, fraction], k) => {
      const s = streams(1 + k);
      writePoints(file(name), Array.from({ length: N }, () => noisy(s.point()[0], s.normal, fraction)));
    });
  {
    const s = streams(4);
    const outliers = Math.round(N / 100);
    const clean = Array.from({ length: N - outliers }, () => s.point()[0]);
    const stray = Array.from({ length: outliers }, () => [0, 1, 2].map((k) => lo[k] + s.rand() * (hi[k] - lo[k])));
    writePoints(file("bunny_clean99.pts"), clean);
    writePoints(file("bunny_outliers.pts"), clean.concat(stray));
  }
  {
    const s = streams(5);
    const hidden = occluder(positions, cells, lo, hi);
    const seen = [];
    while (seen.length < N) {
      const [p, own] = s.point();
      if (!hidden(p, own)) seen.push(noisy(p, s.normal, 0.0025));
    }
    writePoints(file("bunny_view.pts"), seen);
  }
  {
    const s = streams(6);
    const cx = 0.5 * (lo[0] + hi[0]);
    const kept = [];
    while (kept.length < N) {
      const p = s.point()[0];
      if (p[0] < cx || s.rand() < 0.1) kept.push(p);
    }
    writePoints(file("bunny_uneven.pts"), kept);
  }
  process.stderr.write("diagonal " + diagonal + "\n");
}

main();
