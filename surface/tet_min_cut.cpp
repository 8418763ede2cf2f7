// The minimum-cut labelling of the tetrahedra; see tet_min_cut.h.
//
// Boost.Graph is used for its max-flow solver only, from its headers; the
// library does not link any Boost library.

#include "surface/tet_min_cut.h"

#include <algorithm>
#include <cmath>

// Boost.Graph's edge iterators keep their position in a boost::optional that
// GCC cannot see initialised once the max-flow is inlined here; the warning
// is about Boost's code, so it is silenced for this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>


namespace zormesh {

namespace {

using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using Graph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_index_t, long,
                    boost::property<boost::vertex_color_t, boost::default_color_type,
                                    boost::property<boost::vertex_distance_t, long,
                                                    boost::property<boost::vertex_predecessor_t,
                                                                    Traits::edge_descriptor>>>>,
    boost::property<boost::edge_capacity_t, double,
                    boost::property<boost::edge_residual_capacity_t, double,
                                    boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;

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

}  // namespace

MinCutReport regulariseByMinCut(ManifoldLabelling& labelling, const std::vector<float>& evidence,
                                const MinCutWeights& weights) {
  MinCutReport report;
  TetMesh& mesh = labelling.mesh;
  // Graph nodes: the sample tetrahedra, numbered in list order; the others
  // are outside for good.
  std::vector<Tetrahedron*> nodes;
  std::vector<int32_t> node(labelling.number.size(), -1);
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    if (allCornersAreSamples(t)) {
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
  double areaSum = 0;
  std::size_t areaCount = 0;
  for (Tetrahedron* t : nodes) {
    for (int f = 0; f < 4; ++f) {
      areaSum += faceArea(t, f);
      ++areaCount;
    }
  }
  const double meanArea = areaSum > 0 ? areaSum / static_cast<double>(areaCount) : 1.0;
  const double areaPrice = weights.areaWeight / meanArea;

  const int n = static_cast<int>(nodes.size());
  Graph graph(static_cast<std::size_t>(n) + 2);
  const int source = n, sink = n + 1;  // source: inside
  auto capacity = boost::get(boost::edge_capacity, graph);
  auto reverse = boost::get(boost::edge_reverse, graph);
  auto residual = boost::get(boost::edge_residual_capacity, graph);
  // An arc u -> v of capacity c with its reverse arc of capacity back.
  auto arc = [&](int u, int v, double c, double back) {
    const auto forward = boost::add_edge(u, v, graph).first;
    const auto backward = boost::add_edge(v, u, graph).first;
    capacity[forward] = c;
    capacity[backward] = back;
    reverse[forward] = backward;
    reverse[backward] = forward;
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
      const Tetrahedron* m = t->neighbour[f];
      const int32_t other = m == nullptr ? -1 : node[labelling.number(m)];
      const double w = areaPrice * faceArea(t, f);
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
  report.energy = boost::boykov_kolmogorov_max_flow(graph, source, sink);
  (void)residual;

  auto color = boost::get(boost::vertex_color, graph);
  const auto sourceColor = boost::get(color, source);
  for (int k = 0; k < n; ++k) {
    const uint32_t number = labelling.number(nodes[k]);
    const uint8_t inside = boost::get(color, k) == sourceColor ? 1 : 0;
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
