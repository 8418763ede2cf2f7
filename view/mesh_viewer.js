// The viewer of a zormesh mesh page: decodes the embedded mesh, finds its
// border and non-manifold edges, draws it with three.js (the bridged
// triangles in their own colour when the mesh carries a confidence) and
// lists the quality report. Runs once, synchronously, when the page loads; afterwards
// it draws again only when the view changes.
(function () {
  "use strict";

  function element(id) { return document.getElementById(id); }

  function json(id) { return JSON.parse(element(id).textContent); }

  /** The bytes of a base64 script element, in a buffer of their own. */
  function bytes(id) {
    var text = element(id).textContent.trim();
    var binary = atob(text);
    var out = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
    return out.buffer;
  }

  /**
   * The edges carried by one triangle and by more than two, as pairs of
   * vertex indices. Each undirected edge gets the key lo * V + hi, exact in a
   * double for any V below 2^26; sorting the keys brings the copies of an
   * edge together, so a run's length is its triangle count.
   */
  function classifyEdges(indices, vertexCount) {
    var keys = new Float64Array(indices.length);
    for (var t = 0; t < indices.length; t += 3) {
      for (var c = 0; c < 3; ++c) {
        var a = indices[t + c], b = indices[t + (c + 1) % 3];
        keys[t + c] = a < b ? a * vertexCount + b : b * vertexCount + a;
      }
    }
    keys.sort();
    var border = [], nonManifold = [];
    for (var i = 0; i < keys.length;) {
      var j = i + 1;
      while (j < keys.length && keys[j] === keys[i]) ++j;
      if (j - i !== 2) {
        var lo = Math.floor(keys[i] / vertexCount), hi = keys[i] - lo * vertexCount;
        (j - i === 1 ? border : nonManifold).push(lo, hi);
      }
      i = j;
    }
    return { border: border, nonManifold: nonManifold };
  }

  function edgeLines(pairs, positions) {
    var xyz = new Float32Array(pairs.length * 3);
    for (var k = 0; k < pairs.length; ++k) {
      for (var c = 0; c < 3; ++c) xyz[3 * k + c] = positions[3 * pairs[k] + c];
    }
    var geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(xyz, 3));
    return geometry;
  }

  function row(table, name, value, bad) {
    var tr = table.insertRow();
    tr.insertCell().textContent = name;
    var cell = tr.insertCell();
    cell.textContent = value;
    if (bad !== undefined) cell.className = bad ? "bad" : "good";
  }

  function yesNo(flag) { return flag ? "yes" : "no"; }

  function number(value) {
    return Math.abs(value) >= 1e5 || (value !== 0 && Math.abs(value) < 1e-3)
      ? value.toExponential(4) : String(Math.round(value * 1e4) / 1e4);
  }

  function showReport(meta, report, edges) {
    element("title").textContent = meta.title;
    var s = element("summary");
    row(s, "vertices", report.vertices);
    row(s, "triangles", report.triangles);
    row(s, "components", report.components.length);
    row(s, "closed", yesNo(report.closed), !report.closed);
    row(s, "watertight", yesNo(report.watertight), !report.watertight);
    row(s, "consistently oriented", yesNo(report.consistently_oriented), !report.consistently_oriented);
    row(s, "border edges", report.border_edges, report.border_edges > 0);
    row(s, "non-manifold edges", report.non_manifold_edges, report.non_manifold_edges > 0);
    row(s, "non-manifold vertices", report.non_manifold_vertices, report.non_manifold_vertices > 0);
    row(s, "misoriented edges", report.misoriented_edges, report.misoriented_edges > 0);
    row(s, "degenerate triangles", report.degenerate_triangles, report.degenerate_triangles > 0);
    row(s, "duplicate triangles", report.duplicate_triangles, report.duplicate_triangles > 0);
    row(s, "invalid triangles", report.invalid_triangles, report.invalid_triangles > 0);
    row(s, "signed volume", number(report.signed_volume));
    row(s, "area", number(report.area));
    // Computed by zormesh as its reconstruction report gives it; shown to
    // the same digit.
    if (meta.bridged_area_percent !== undefined) row(s, "bridged area", meta.bridged_area_percent.toFixed(1) + " %");
    var box = report.bounding_box;
    row(s, "box min", box.min.map(number).join(" "));
    row(s, "box max", box.max.map(number).join(" "));
    row(s, "edges drawn red", (edges.border.length + edges.nonManifold.length) / 2);
    var c = element("components");
    var shown = Math.min(report.components.length, 50);
    for (var k = 0; k < shown; ++k) {
      var part = report.components[k];
      var genus = part.genus === null ? "genus -" : "genus " + part.genus;
      row(c, "#" + k + ": " + part.triangles + " triangles",
          genus + (part.closed ? ", closed" : ", open"), !part.closed || part.genus === null);
    }
    if (report.components.length > shown) row(c, "and " + (report.components.length - shown) + " more", "");
  }

  /** The camera's direction from "#view=x,y,z", "&flat" and "&nobridged". */
  function viewOptions() {
    var options = { direction: new THREE.Vector3(1, 0.6, 1.6), flat: false, bridged: true };
    location.hash.replace(/^#/, "").split("&").forEach(function (part) {
      var match = /^view=(-?[\d.e+-]+),(-?[\d.e+-]+),(-?[\d.e+-]+)$/.exec(part);
      if (match) {
        var d = new THREE.Vector3(+match[1], +match[2], +match[3]);
        if (d.lengthSq() > 0) options.direction = d;
      }
      if (part === "flat") options.flat = true;
      if (part === "nobridged") options.bridged = false;
    });
    options.direction.normalize();
    return options;
  }

  var meta = json("zormesh-meta");
  var report = json("zormesh-report");
  var positions = new Float32Array(bytes("zormesh-positions"));
  var indices = new Uint32Array(bytes("zormesh-indices"));
  var vertexCount = positions.length / 3;
  var edges = classifyEdges(indices, vertexCount);
  // One byte per drawn triangle, 1 where it is bridged; only pages of a
  // mesh with a confidence have them.
  var bridgedFlags = meta.bridged_area_percent === undefined ? null : new Uint8Array(bytes("zormesh-bridged"));
  if (bridgedFlags && bridgedFlags.length !== indices.length / 3) {
    throw new Error(bridgedFlags.length + " bridged flags for " + indices.length / 3 + " triangles");
  }
  showReport(meta, report, edges);
  var options = viewOptions();

  var container = element("view");
  var renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  container.appendChild(renderer.domElement);

  var scene = new THREE.Scene();
  scene.background = new THREE.Color(0x1d2126);
  var radius = meta.radius > 0 ? meta.radius : 1;
  var camera = new THREE.PerspectiveCamera(35, 1, radius / 100, radius * 100);
  // The camera keeps its distance to show the whole bounding sphere.
  var distance = radius / Math.sin(35 / 2 * Math.PI / 180) * 1.05;
  camera.position.copy(options.direction).multiplyScalar(distance);
  if (Math.abs(options.direction.y) > 0.999) camera.up.set(0, 0, -Math.sign(options.direction.y));
  scene.add(camera);
  // A light that moves with the camera: the side looked at is always lit.
  scene.add(new THREE.AmbientLight(0xffffff, 0.35));
  var headlight = new THREE.DirectionalLight(0xffffff, 0.7);
  headlight.position.set(0.4, 0.7, 1);
  camera.add(headlight);

  var geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
  geometry.setIndex(new THREE.BufferAttribute(indices, 1));
  geometry.computeVertexNormals();
  // Faces are pushed back a little in depth, so that the edges drawn on
  // them are never hidden by the faces they lie on.
  function surface(color, side) {
    return new THREE.MeshPhongMaterial({
      color: color, side: side, shininess: 20, flatShading: options.flat,
      polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
    });
  }
  var front = surface(0x9fb4d0, THREE.FrontSide);
  var back = surface(0xe8912d, THREE.BackSide);
  var frontAll = new THREE.Mesh(geometry, front);
  scene.add(frontAll);
  scene.add(new THREE.Mesh(geometry, back));

  // The bridged triangles' front faces are drawn in their own colour: the
  // front is then two meshes over the same vertices and normals, the
  // bridged triangles and the others, shown instead of the whole one.
  // Seen from behind, a bridged triangle is a back face like any other.
  var bridgedMaterial = surface(0xc4d83a, THREE.FrontSide);
  var frontPlain = null, frontBridged = null;
  if (bridgedFlags) {
    var bridgedCount = 0;
    for (var t = 0; t < bridgedFlags.length; ++t) bridgedCount += bridgedFlags[t] ? 1 : 0;
    var plainIndices = new Uint32Array(3 * (bridgedFlags.length - bridgedCount));
    var bridgedIndices = new Uint32Array(3 * bridgedCount);
    for (var t = 0, p = 0, q = 0; t < bridgedFlags.length; ++t) {
      var target = bridgedFlags[t] ? bridgedIndices : plainIndices;
      var at = bridgedFlags[t] ? q : p;
      target[at] = indices[3 * t];
      target[at + 1] = indices[3 * t + 1];
      target[at + 2] = indices[3 * t + 2];
      if (bridgedFlags[t]) q += 3; else p += 3;
    }
    var part = function (subset) {
      var g = new THREE.BufferGeometry();
      g.setAttribute("position", geometry.getAttribute("position"));
      g.setAttribute("normal", geometry.getAttribute("normal"));
      g.setIndex(new THREE.BufferAttribute(subset, 1));
      return g;
    };
    frontPlain = new THREE.Mesh(part(plainIndices), front);
    frontBridged = new THREE.Mesh(part(bridgedIndices), bridgedMaterial);
    scene.add(frontPlain);
    scene.add(frontBridged);
    element("bridged-toggle").hidden = false;
    element("bridged-legend").hidden = false;
  }

  // WebGL draws lines one pixel wide, easy to miss on a large mesh: the
  // edges' ends are drawn as dots of a few pixels as well.
  var edgeMaterial = new THREE.LineBasicMaterial({ color: 0xff0000 });
  var endMaterial = new THREE.PointsMaterial({ color: 0xff0000, size: 4, sizeAttenuation: false });
  var edgeGroup = new THREE.Group();
  [edges.border, edges.nonManifold].forEach(function (pairs) {
    if (!pairs.length) return;
    var lines = edgeLines(pairs, positions);
    edgeGroup.add(new THREE.LineSegments(lines, edgeMaterial));
    edgeGroup.add(new THREE.Points(lines, endMaterial));
  });
  scene.add(edgeGroup);

  var controls = new THREE.OrbitControls(camera, renderer.domElement);
  controls.enableDamping = false;
  controls.screenSpacePanning = true;

  function render() { renderer.render(scene, camera); }

  function resize() {
    var width = Math.max(1, container.clientWidth), height = Math.max(1, container.clientHeight);
    renderer.setSize(width, height);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    render();
  }

  function setFlat(flat) {
    front.flatShading = back.flatShading = bridgedMaterial.flatShading = flat;
    front.needsUpdate = back.needsUpdate = bridgedMaterial.needsUpdate = true;
    document.querySelector('input[value="' + (flat ? "flat" : "smooth") + '"]').checked = true;
    render();
  }

  /** Shows the bridged triangles in their colour, or like the others. */
  function setBridged(show) {
    if (!frontBridged) return;
    frontAll.visible = !show;
    frontPlain.visible = frontBridged.visible = show;
    element("show-bridged").checked = show;
    render();
  }

  controls.addEventListener("change", render);
  window.addEventListener("resize", resize);
  document.querySelectorAll('input[name="shading"]').forEach(function (input) {
    input.addEventListener("change", function () { setFlat(input.value === "flat"); });
  });
  element("show-edges").addEventListener("change", function (event) {
    edgeGroup.visible = event.target.checked;
    render();
  });
  element("show-bridged").addEventListener("change", function (event) { setBridged(event.target.checked); });
  window.addEventListener("keydown", function (event) {
    if (event.key === "f" || event.key === "F") setFlat(!front.flatShading);
  });
  setFlat(options.flat);
  setBridged(options.bridged);
  resize();

  var box = renderer.domElement.getBoundingClientRect();
  if (document.title.indexOf("zormesh page error") !== 0) {
    document.title = "zormesh page ready: " + indices.length / 3 + " triangles, " +
      edges.border.length / 2 + " border edges, " + edges.nonManifold.length / 2 +
      " non-manifold edges; canvas " + Math.round(box.width) + "x" + Math.round(box.height) +
      "+" + Math.round(box.left) + "+" + Math.round(box.top);
  }
})();
