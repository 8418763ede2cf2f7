// The writers of an extracted surface to ASCII STL, binary STL and VRML 1.0
// files.
//
// The dumps write the triangles of a SurfaceTriangulation
// (surface_triangulation.h) in list order, from the newest to the oldest,
// leaving out every triangle marked hidden. Each writer announces itself on
// MessageStream (message_stream.h) with a banner "-DumpTriangulation::<name>("
// and closes it with ")-\n" once the file is written and closed; a file that
// cannot be opened or written is reported on the same line instead.
//
// The output file's name is made from a base name (usually the path of the
// input points): OutputName turns it into one file name of the current
// working directory, so a dump never writes outside that directory.
#pragma once

#include <string>

#include "surface/surface_triangulation.h"

namespace zormesh {

/// The triangulation dumps. Every writer is a static function; the class
/// holds no state.
class DumpTriangulation {
 public:
  /// Writes `tri` in the format chosen by `mode`: 0 ASCII STL
  /// (DumpSTLAscii), 1 binary STL (DumpSTLBinary), 2 VRML 1.0 (DumpVRML).
  /// Any other mode writes nothing, neither a file nor a message.
  ///
  /// @param tri       the triangles to write
  /// @param baseName  the base name of the output file (see OutputName); null
  ///                  counts as empty
  /// @param mode      0, 1 or 2; other values are accepted and do nothing
  /// @return the chosen writer's result; true for any other mode
  static bool Dump(const SurfaceTriangulation& tri, const char* baseName, int mode);

  /// Writes `tri` to the text file OutputName(baseName, "-asc.stl"), created
  /// or truncated in the current working directory: "solid\n", then for every
  /// triangle that is not hidden and has no null corner
  ///   "  facet\n", "    outer loop\n",
  ///   "      vertex %f %f %f\n" for corner 0, 1 and 2,
  ///   "    endloop\n", "  endfacet\n",
  /// and finally "endsolid\n". No facet normal is written.
  ///
  /// Messages: "-DumpTriangulation::DumpSTLAscii(" first, then ")-\n" on
  /// success; "Error when opening the file <name>\n" when the file cannot be
  /// opened; "Error when writing the file <name>\n" when a write or the close
  /// fails.
  ///
  /// @param tri       the triangles to write
  /// @param baseName  the base name of the output file; null counts as empty
  /// @return true when the file was written and closed without error; false
  ///         when it could not be opened, written or closed
  static bool DumpSTLAscii(const SurfaceTriangulation& tri, const char* baseName);

  /// Writes `tri` to the binary file OutputName(baseName, "-bin.stl"),
  /// created or truncated in the current working directory, in little-endian
  /// byte order whatever the host's:
  ///  - bytes 0-79: "STL File" followed by 72 zero bytes;
  ///  - bytes 80-83: uint32, the number of triangles that follow;
  ///  - 50 bytes per triangle that is not hidden and has no null corner:
  ///    float32 x3 unit normal, float32 x3 for corner 0, 1 and 2, uint16 0.
  /// The normal is computed in single precision from u = p1 - p0 and
  /// w = p2 - p0: m = u x w, L = sqrt(m.x^2 + m.y^2 + m.z^2) (sum in float,
  /// root in double, rounded to float), n = m / L per component. A triangle
  /// of zero area gets NaN components.
  ///
  /// Messages: "-DumpTriangulation::DumpSTLBinary(" first, then as for
  /// DumpSTLAscii.
  ///
  /// @param tri       the triangles to write
  /// @param baseName  the base name of the output file; null counts as empty
  /// @return true when the file was written and closed without error; false
  ///         when it could not be opened, written or closed
  static bool DumpSTLBinary(const SurfaceTriangulation& tri, const char* baseName);

  /// Writes `tri` to the text file OutputName(baseName, ".wrl"), created or
  /// truncated in the current working directory, as a VRML 1.0 scene: a grey
  /// Material, a Coordinate3 node and an IndexedFaceSet.
  ///
  /// Points: every corner record of the triangles that are not hidden, once
  /// (records are told apart by identity, not by position), numbered 0, 1,
  /// 2, ... in the order first met along the list, corners 0, 1, 2 of each
  /// triangle; each point is written as "    %f %f %f\n" after the separator
  /// "  " (first point) or ", " (every later point). Faces: for every
  /// triangle that is not hidden, in list order, the separator "  " (first
  /// face) or ", " (every later face) and "    %d, %d, %d, -1\n" with the
  /// numbers of its corners; a null corner is not a point and is written as
  /// -1.
  ///
  /// Messages: "-DumpTriangulation::DumpVRML(" first, then as for
  /// DumpSTLAscii.
  ///
  /// @param tri       the triangles to write
  /// @param baseName  the base name of the output file; null counts as empty
  /// @return true when the file was written and closed without error; false
  ///         when it could not be opened, written or closed
  static bool DumpVRML(const SurfaceTriangulation& tri, const char* baseName);

  /// The output file name of a dump: baseName with every '/' replaced by
  /// '_' and cut at its first '.', followed by "-V4", "-nti" and `suffix`.
  /// The name never holds a '/', so the file is always one of the current
  /// working directory. Any length of base name is accepted whole.
  ///
  /// Examples with suffix "-asc.stl": "scans/part.01.xyz" gives
  /// "scans_part-V4-nti-asc.stl", "./pts.xyz" and "" give
  /// "-V4-nti-asc.stl", "a/b" gives "a_b-V4-nti-asc.stl".
  ///
  /// @param baseName  the base name; null counts as empty
  /// @param suffix    the format's suffix ("-asc.stl", "-bin.stl" or
  ///                  ".wrl"); null counts as empty
  /// @return the file name
  static std::string OutputName(const char* baseName, const char* suffix);
};

}  // namespace zormesh
