// Reading the point sets people have: PLY, XYZ, OBJ, OFF and the project's
// own point file (a count, a box, then x y z per point).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zormesh::io {

/// The file formats the point reader knows. Auto chooses by extension, then
/// by the first bytes of the file.
enum class PointFormat { Auto, Ply, Xyz, Obj, Off, PointFile };

/// The points of a file, exactly as read.
struct PointSet {
  /// Three coordinates per point, in file order. Values stored as float in
  /// the file are converted to double exactly; text is parsed to the nearest
  /// double.
  std::vector<double> xyz;
  /// Empty, or three components per point (as read, not normalised).
  std::vector<float> normals;
  /// The file stored coordinates with more than float precision (PLY double,
  /// or any text format): writers print them back with 17 digits.
  bool doubles = false;
  /// The format read: "ply", "xyz", "obj", "off" or "points".
  std::string format;
  /// The point file's box (lower corner x y z, upper corner x y z) as read;
  /// empty for the other formats.
  std::vector<double> box;

  std::size_t size() const { return xyz.size() / 3; }
  bool hasNormals() const { return !normals.empty(); }
};

/// The name PointSet::format gives `format` ("ply", "xyz", "obj", "off",
/// "points"; "" for Auto).
const char* pointFormatName(PointFormat format);

/// The format `path` names by its extension (case-insensitive: .ply, .xyz,
/// .obj, .off), or Auto when the extension says nothing (.pts, .txt, none,
/// "-"); the point file has no extension of its own.
PointFormat pointFormatFromExtension(const std::string& path);

/// The format of a file's first bytes: "ply" followed by a line end is PLY,
/// "OFF"/"NOFF"/"COFF"/"CNOFF" followed by white space is OFF, a first line of
/// one integer followed by six numbers is the point file, anything else XYZ.
PointFormat pointFormatFromContents(const char* data, std::size_t size);

/// Reads the points of `path`; "-" reads standard input to its end.
/// `format` Auto chooses by extension, then contents.
///
/// @throws IoError for a missing, unreadable or empty file, a directory, a
///         malformed or truncated file, binary data in a text format, or a
///         file without a point.
/// @throws std::bad_alloc when the points do not fit in memory.
PointSet readPoints(const std::string& path, PointFormat format = PointFormat::Auto);

/// Reads points from `size` bytes at `data` (a whole file in memory);
/// `name` is the file name used in messages. The same rules as readPoints.
PointSet readPointsFromMemory(const char* data, std::size_t size, const std::string& name,
                              PointFormat format = PointFormat::Auto);

/// The points of a PointSet that the library can take, as floats.
struct UsablePoints {
  std::vector<float> xyz;      ///< three per usable point
  std::vector<float> normals;  ///< empty, or three per usable point
  /// For each usable point, its index in the PointSet (increasing).
  std::vector<int32_t> inputIndex;
  /// Points with a coordinate that is not finite or, rounded to float, is
  /// not finite (beyond the float range), or with a non-finite normal.
  std::size_t nonFinite = 0;
  /// Points whose float coordinates equal those of an earlier usable point;
  /// the first one is kept.
  std::size_t duplicates = 0;

  std::size_t size() const { return inputIndex.size(); }
};

/// Filters `points` for the library: non-finite and exactly repeated points
/// (compared after rounding to float, as the library sees them) are skipped
/// and counted, the others kept in input order.
UsablePoints usablePoints(const PointSet& points);

}  // namespace zormesh::io
