#include "surface/robust_surface.h"

#include "platform/message_stream.h"
#include "surface/manifold_extraction.h"

namespace zormesh {

RobustSurfaceReport makeSurfaceRobust(SurfaceMesher& mesher, const RobustSurfaceSettings& settings) {
  RobustSurfaceReport report;
  ManifoldLabelling labelling(*mesher.mesh);
  if (settings.regularise) {
    report.cut = regulariseByMinCut(labelling, circumcentreValues(labelling), settings.cut);
  } else {
    takeExtractionSides(labelling);
  }
  report.labelling = labelling.makeManifold();
  report.triangles = replaceWithLabelledSurface(mesher.triangulation, labelling);
  if (!report.labelling.manifold()) {
    PrintTo(MessageStream, "==> the surface could not be made manifold: %d irregular vertices\n",
            report.labelling.irregularAfter);
  }
  return report;
}

}  // namespace zormesh
