// The minimum-cut labelling of the tetrahedra; see tet_min_cut.h.
//
// Boost.Graph is used for its max-flow solver only, from its headers; the
// library does not link any Boost library.

#include "surface/tet_min_cut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/thread_pool.h"

// Boost.Graph's edge iterators keep their position in a boost::optional that
// GCC cannot see initialised once the max-flow is inlined here; the warning
// is about Boost's code, so it is silenced for this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/property_map/property_map.hpp>


namespace zormesh {

namespace {


double faceArea(const Tetrahedron* t, int f) {
  const float* p[3];
  int k = 0;
  for (int c = 0; c < 4; ++c) {
    if (c != f) p[k++] = t->vertex[c]->position();
  }
  const double u[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
  const double w[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
  const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

/// An arc u -> v of capacity c as the cut makes it; arcs are made in pairs,
/// an arc then its reverse.
struct MadeArc {
  int32_t from, to;
  double capacity;
};

/// The maximum flow from `source` to `sink` over the arcs `made` (taken and
/// emptied) between `nodeCount` nodes, by Boykov and Kolmogorov's solver;
/// `color` receives each node's side of the minimum cut (that of the source
/// or not). Index is the integer type of the graph's node and arc numbers:
/// the solver's arrays are mostly those numbers, so that 32 bits instead of
/// 64 halve the cut's memory, the run's peak with smoothing. The numbers
/// are the same either way, and so are the flow and the cut.
///
/// The graph is built once, in compressed rows: every node's arcs lie in one
/// array, in the order they were made, and the flow's labels live in plain
/// arrays indexed by the arcs' and nodes' numbers. (A graph of per-node arc
/// vectors spends most of its building time growing them.)
/// Precondition: made.size() and nodeCount fit in Index.
template <class Index>
double maximumFlow(std::vector<MadeArc>& made, std::size_t nodeCount, std::size_t source, std::size_t sink,
                   std::vector<boost::default_color_type>& color) {
  using Graph =
      boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property, boost::no_property,
                                         Index, Index>;
  using Arc = typename boost::graph_traits<Graph>::edge_descriptor;
  // Rows by source node, each in the order of making (a stable counting
  // sort): the solver then meets every node's arcs in the order it would
  // have in a graph built arc by arc.
  std::vector<Index> rowStart(nodeCount + 1, 0);
  for (const MadeArc& a : made) ++rowStart[static_cast<std::size_t>(a.from) + 1];
  for (std::size_t v = 0; v < nodeCount; ++v) rowStart[v + 1] += rowStart[v];
  std::vector<Index> position(made.size());
  std::vector<std::pair<Index, Index>> ends(made.size());
  {
    std::vector<Index> fill(rowStart.begin(), rowStart.end() - 1);
    for (std::size_t a = 0; a < made.size(); ++a) {
      const Index at = fill[static_cast<std::size_t>(made[a].from)]++;
      position[a] = at;
      ends[at] = {static_cast<Index>(made[a].from), static_cast<Index>(made[a].to)};
    }
  }
  std::vector<Index>().swap(rowStart);
  const Graph graph(boost::edges_are_sorted, ends.begin(), ends.end(), static_cast<Index>(nodeCount));
  // Each array goes as soon as it has served, and the residual capacities
  // are made only once the arcs as made are gone: holding them all at once
  // had made the cut the peak of a smoothed run.
  std::vector<std::pair<Index, Index>>().swap(ends);
  // An arc of the rows is its source node and its number there.
  const std::size_t arcCount = made.size();
  std::vector<double> capacity(arcCount);
  std::vector<Arc> reverse(arcCount);
  for (std::size_t a = 0; a < arcCount; ++a) {
    const std::size_t partner = a ^ 1u;  // arcs are made in pairs
    capacity[position[a]] = made[a].capacity;
    reverse[position[a]] = Arc(static_cast<Index>(made[partner].from), position[partner]);
  }
  std::vector<MadeArc>().swap(made);
  std::vector<Index>().swap(position);
  std::vector<double> residual(arcCount);
  const auto arcIndex = boost::get(boost::edge_index, graph);
  const auto nodeIndex = boost::get(boost::vertex_index, graph);
  std::vector<Arc> predecessor(nodeCount);
  color.assign(nodeCount, boost::default_color_type{});
  std::vector<long> distance(nodeCount);
  return boost::boykov_kolmogorov_max_flow(
      graph, boost::make_iterator_property_map(capacity.begin(), arcIndex),
      boost::make_iterator_property_map(residual.begin(), arcIndex),
      boost::make_iterator_property_map(reverse.begin(), arcIndex),
      boost::make_iterator_property_map(predecessor.begin(), nodeIndex),
      boost::make_iterator_property_map(color.begin(), nodeIndex),
      boost::make_iterator_property_map(distance.begin(), nodeIndex), nodeIndex, static_cast<Index>(source),
      static_cast<Index>(sink));
}

}  // namespace

MinCutReport regulariseByMinCut(ManifoldLabelling& labelling, const std::vector<float>& evidence,
                                const MinCutWeights& weights) {
  MinCutReport report;
  // Graph nodes: the sample tetrahedra, numbered in list order; the others
  // are outside for good.
  std::vector<Tetrahedron*> nodes;
  std::vector<int32_t> node(labelling.number.size(), -1);
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (labelling.hasSampleCorners(t)) {
      node[labelling.number(t)] = static_cast<int32_t>(nodes.size());
      nodes.push_back(t);
    } else {
      labelling.inside[labelling.number(t)] = 0;
    }
  }
  report.nodes = static_cast<int>(nodes.size());
  if (nodes.empty()) return report;

  std::vector<float> magnitude;
  magnitude.reserve(nodes.size());
  for (Tetrahedron* t : nodes) {
    const float e = evidence[labelling.number(t)];
    if (std::isfinite(e) && e != 0.0f) magnitude.push_back(std::fabs(e));
  }
  double scale = 1.0;
  if (!magnitude.empty()) {
    std::nth_element(magnitude.begin(), magnitude.begin() + magnitude.size() / 2, magnitude.end());
    scale = magnitude[magnitude.size() / 2];
  }
  // The area of every face of every node and the node across it (-1 for
  // none), kept for the arcs below: the reads of the corner and neighbour
  // records, most of the graph's making, on the labelling's threads (each
  // node writes its own four entries); the sum is taken after, in node
  // order, as on one thread.
  std::vector<double> area(4 * nodes.size());
  std::vector<int32_t> across(4 * nodes.size());
  ThreadPool& pool = labelling.pool();
  pool.forEachChunk(pool.plan(nodes.size(), 2048), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const Tetrahedron* t = nodes[k];
      for (int f = 0; f < 4; ++f) {
        area[4 * k + f] = faceArea(t, f);
        const Tetrahedron* m = t->neighbour[f];
        across[4 * k + f] = m == nullptr ? -1 : node[labelling.number(m)];
      }
    }
  });
  double areaSum = 0;
  for (const double a : area) areaSum += a;
  const std::size_t areaCount = area.size();
  const double meanArea = areaSum > 0 ? areaSum / static_cast<double>(areaCount) : 1.0;
  const double areaPrice = weights.areaWeight / meanArea;

  const int n = static_cast<int>(nodes.size());
  const int source = n, sink = n + 1;  // source: inside
  // The arcs in the order they are made: an arc u -> v of capacity c, then
  // its reverse arc of capacity back.
  std::vector<MadeArc> made;
  made.reserve(6 * nodes.size());
  auto arc = [&](int u, int v, double c, double back) {
    made.push_back(MadeArc{u, v, c});
    made.push_back(MadeArc{v, u, back});
  };
  std::vector<float> clamped(nodes.size());
  for (int k = 0; k < n; ++k) {
    Tetrahedron* t = nodes[k];
    float e = evidence[labelling.number(t)];
    if (!std::isfinite(e)) e = 0.0f;
    const double c = std::clamp(static_cast<double>(e) / scale, -double(weights.evidenceClamp),
                                double(weights.evidenceClamp));
    clamped[k] = static_cast<float>(std::fabs(c));
    double insideCost = std::max(0.0, -c), outsideCost = std::max(0.0, c);
    for (int f = 0; f < 4; ++f) {
      const int32_t other = across[4 * static_cast<std::size_t>(k) + f];
      const double w = areaPrice * area[4 * static_cast<std::size_t>(k) + f];
      if (other < 0) {
        insideCost += w;  // the face is surface whenever t is inside
      } else if (other > k) {
        arc(k, other, w, w);  // each shared face once
      }
    }
    // Cutting source -> k puts k outside; cutting k -> sink puts it inside.
    if (outsideCost > 0) arc(source, k, outsideCost, 0.0);
    if (insideCost > 0) arc(k, sink, insideCost, 0.0);
  }
  // Only the arcs serve from here on.
  std::vector<double>().swap(area);
  std::vector<int32_t>().swap(across);
  std::vector<int32_t>().swap(node);
  const std::size_t nodeCount = static_cast<std::size_t>(n) + 2;
  std::vector<boost::default_color_type> color;
  report.energy = made.size() < std::numeric_limits<uint32_t>::max() &&
                          nodeCount < std::numeric_limits<uint32_t>::max()
                      ? maximumFlow<uint32_t>(made, nodeCount, static_cast<std::size_t>(source),
                                              static_cast<std::size_t>(sink), color)
                      : maximumFlow<std::size_t>(made, nodeCount, static_cast<std::size_t>(source),
                                                 static_cast<std::size_t>(sink), color);

  const boost::default_color_type sourceColor = color[static_cast<std::size_t>(source)];
  for (int k = 0; k < n; ++k) {
    const uint32_t number = labelling.number(nodes[k]);
    const uint8_t inside = color[static_cast<std::size_t>(k)] == sourceColor ? 1 : 0;
    const float e = evidence[number];
    report.changed += inside != (e > 0.0f ? 1 : 0) ? 1 : 0;
    report.inside += inside;
    labelling.inside[number] = inside;
    labelling.confidence[number] = clamped[k];
  }
  return report;
}

}  // namespace zormesh

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
