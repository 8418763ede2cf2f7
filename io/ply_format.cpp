// The PLY reader: the header, then the elements in order, ASCII or binary
// of either byte order. The vertex element gives x y z (any scalar type)
// and nx ny nz when all three are present; the face element, when asked
// for, gives vertex_indices (or vertex_index) polygons split into fans, and
// a float or double confidence per face when it has one. Every other
// element and property, lists included, is skipped.

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "io/format_readers.h"
#include "io/io_error.h"
#include "io/text_scanner.h"

namespace zormesh::io {

namespace {

// The stored type sets a value's width in a binary file and how loadScalar decodes it, and it also
// decides whether coordinates are flagged as needing doubles.
enum class Scalar { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Accepts both spellings of each type, so "uchar" and "uint8" give the same Scalar. The match is
// case-sensitive, and `type` is left untouched when the name is unknown.
bool scalarOfName(std::string_view name, Scalar& type) {
  struct Named {
    const char* name;
    Scalar type;
  };
  static constexpr Named kNames[] = {
      {"char", Scalar::Int8},     {"int8", Scalar::Int8},       {"uchar", Scalar::UInt8},
      {"uint8", Scalar::UInt8},   {"short", Scalar::Int16},     {"int16", Scalar::Int16},
      {"ushort", Scalar::UInt16}, {"uint16", Scalar::UInt16},   {"int", Scalar::Int32},
      {"int32", Scalar::Int32},   {"uint", Scalar::UInt32},     {"uint32", Scalar::UInt32},
      {"float", Scalar::Float32}, {"float32", Scalar::Float32}, {"double", Scalar::Float64},
      {"float64", Scalar::Float64}};
  for (const Named& n : kNames) {
    if (name == n.name) {
      type = n.type;
      return true;
    }
  }
  return false;
}

// Bytes per value in a binary body. Every enumerator gives at least 1, which readBinary relies on
// when it divides by the size of a list item.
std::size_t sizeOf(Scalar type) {
  switch (type) {
    case Scalar::Int8:
    case Scalar::UInt8:
      return 1;
    case Scalar::Int16:
    case Scalar::UInt16:
      return 2;
    case Scalar::Int32:
    case Scalar::UInt32:
    case Scalar::Float32:
      return 4;
    case Scalar::Float64:
      return 8;
  }
  return 0;
}

// Guards list lengths and vertex indices, which must be integers, and the face confidence, which
// must not be one.
bool isInteger(Scalar type) { return type != Scalar::Float32 && type != Scalar::Float64; }

/// Values of these types need more than a float's 24 bits.
bool needsDouble(Scalar type) { return type == Scalar::Float64 || type == Scalar::Int32 || type == Scalar::UInt32; }

// One column of a record. The order of properties in their element is the order of their values in
// the file, so a property's number also finds its value.
struct Property {
  std::string name;
  bool list = false;
  Scalar type = Scalar::Float32;       ///< of the value, or of the list items
  Scalar countType = Scalar::UInt8;    ///< of a list's length
};

// A run of `count` records of the same shape. parseHeader refuses a negative count, so later casts
// to unsigned types keep the value.
struct Element {
  std::string name;
  int64_t count = 0;
  std::vector<Property> properties;
};

enum class Encoding { Ascii, LittleEndian, BigEndian };

// `elements` keeps the file's order, which is also the order of the body. `bodyOffset` counts
// bytes from the start of the file to the first one after the end_header line.
struct Header {
  Encoding encoding = Encoding::Ascii;
  std::vector<Element> elements;
  std::size_t bodyOffset = 0;
};

// Corners are kept as int32_t, so with this many vertices the highest index, 2147483646, still
// fits.
constexpr int64_t kMaxVertices = std::numeric_limits<int32_t>::max();

[[noreturn]] void failHeader(const std::string& name, const std::string& problem) {
  throw IoError(name + ": header: " + problem);
}

// Reads one line at a time until end_header. Each property belongs to the element line before it,
// so the order of lines carries meaning; the format line must come before the first element.
Header parseHeader(const char* data, std::size_t size, const std::string& name) {
  Header header;
  TextScanner lines(data, size, name);
  std::string_view line;
  bool haveFormat = false;
  // Leaves the next line in `line` or throws. A scanner error and the end of the data both become
  // header errors here, so the loop below needs no end test of its own.
  auto nextHeaderLine = [&]() {
    bool got = false;
    try {
      got = lines.nextLine(line);
    } catch (const IoError&) {
      // Binary bytes before end_header: the header is cut short or this is
      // not a PLY file at all.
      failHeader(name, "binary data at line " + std::to_string(lines.lineNumber()) + " before end_header");
    }
    if (!got) failHeader(name, "no end_header line");
  };
  nextHeaderLine();
  if (line != "ply") failHeader(name, "not a PLY file (the first line is not 'ply')");
  for (;;) {
    nextHeaderLine();
    std::string_view rest = line, keyword;
    if (!nextField(rest, keyword, false)) continue;  // a blank line
    if (keyword == "comment" || keyword == "obj_info") continue;
    if (keyword == "end_header") {
      if (!haveFormat) failHeader(name, "no format line");
      // Taken straight after end_header was read, while the scanner stands at the first byte of
      // the body. Reading another line first would lose data.
      header.bodyOffset = lines.offset();
      return header;
    }
    std::string_view a, b, c;
    if (keyword == "format") {
      if (haveFormat) failHeader(name, "a second format line");
      if (!nextField(rest, a, false)) failHeader(name, "format line without a format");
      if (a == "ascii") {
        header.encoding = Encoding::Ascii;
      } else if (a == "binary_little_endian") {
        header.encoding = Encoding::LittleEndian;
      } else if (a == "binary_big_endian") {
        header.encoding = Encoding::BigEndian;
      } else {
        failHeader(name, "unknown format " + quoted(a));
      }
      if (!nextField(rest, b, false)) failHeader(name, "format line without a version");
      if (b != "1.0" && b != "1") failHeader(name, "unknown version " + quoted(b));
      haveFormat = true;
    } else if (keyword == "element") {
      if (!haveFormat) failHeader(name, "element before the format line");
      if (!nextField(rest, a, false) || !nextField(rest, b, false)) {
        failHeader(name, "element line without a name and a count");
      }
      Element e;
      e.name = std::string(a);
      // A count of zero is valid and gives an element without records.
      if (!parseInteger(b, e.count) || e.count < 0) {
        failHeader(name, "element " + quoted(a) + " has a bad count " + quoted(b));
      }
      header.elements.push_back(std::move(e));
    } else if (keyword == "property") {
      if (header.elements.empty()) failHeader(name, "property before any element");
      // The reference is used only within this turn of the loop; a later element line may grow the
      // vector and move its contents.
      Element& e = header.elements.back();
      Property p;
      if (!nextField(rest, a, false)) failHeader(name, "property line without a type");
      if (a == "list") {
        // The length type comes before the item type: "property list uchar int vertex_indices"
        // gives countType UInt8 and type Int32.
        p.list = true;
        if (!nextField(rest, b, false) || !nextField(rest, c, false)) {
          failHeader(name, "list property without its two types");
        }
        if (!scalarOfName(b, p.countType)) failHeader(name, "unknown property type " + quoted(b));
        if (!scalarOfName(c, p.type)) failHeader(name, "unknown property type " + quoted(c));
        // Applies to ASCII files too, although their lengths are read as text.
        if (!isInteger(p.countType)) failHeader(name, "list length of type " + quoted(b) + ", not an integer");
      } else if (!scalarOfName(a, p.type)) {
        failHeader(name, "unknown property type " + quoted(a));
      }
      std::string_view propertyName;
      if (!nextField(rest, propertyName, false)) failHeader(name, "property without a name");
      p.name = std::string(propertyName);
      e.properties.push_back(std::move(p));
    } else {
      failHeader(name, "unknown line " + quoted(line));
    }
  }
}

/// Where the vertex and face data sit in their elements' records.
struct Layout {
  int x = -1, y = -1, z = -1, nx = -1, ny = -1, nz = -1;  ///< property numbers
  int corners = -1;                                      ///< the face's index list
  int confidence = -1;                                   ///< the face's confidence, if any
};

// Returns the number of the first property with this name, so a repeated name resolves to the
// earlier one; -1 when there is none.
int findProperty(const Element& e, std::string_view wanted) {
  for (std::size_t i = 0; i < e.properties.size(); ++i) {
    if (e.properties[i].name == wanted) return static_cast<int>(i);
  }
  return -1;
}

std::string plural(const Element& e) {
  if (e.name == "vertex") return "vertices";
  if (e.name == "face") return "faces";
  return quoted(e.name) + " elements";
}

// `complete` is the number of whole records before the data ran out, not the number of the record
// that was cut.
[[noreturn]] void failTruncated(const std::string& name, const Element& e, int64_t complete) {
  throw IoError(name + ": ends after " + std::to_string(complete) + " of " + std::to_string(e.count) + " " +
                plural(e));
}

/// Reads one binary scalar. `swap` when the file's byte order is not the
/// machine's.
inline double loadScalar(const unsigned char* p, Scalar type, bool swap) {
  switch (type) {
    case Scalar::Int8:
      return static_cast<double>(static_cast<int8_t>(p[0]));
    case Scalar::UInt8:
      return static_cast<double>(p[0]);
    case Scalar::Int16:
    case Scalar::UInt16: {
      uint16_t u;
      // Copied rather than read through a cast pointer, since packed records give no alignment: a
      // value may start at an odd byte.
      std::memcpy(&u, p, 2);
      // Swapped as raw bits before the sign is applied. On a little-endian machine the bytes 01 00
      // load as 1 and swap to 256, their value in a big-endian file.
      if (swap) u = __builtin_bswap16(u);
      return type == Scalar::Int16 ? static_cast<double>(static_cast<int16_t>(u)) : static_cast<double>(u);
    }
    case Scalar::Int32:
    case Scalar::UInt32:
    case Scalar::Float32: {
      uint32_t u;
      std::memcpy(&u, p, 4);
      // The swap has to come before the bits are taken as a float or a signed value; all three
      // 4-byte types share it.
      if (swap) u = __builtin_bswap32(u);
      if (type == Scalar::Int32) return static_cast<double>(static_cast<int32_t>(u));
      if (type == Scalar::UInt32) return static_cast<double>(u);
      float f;
      std::memcpy(&f, &u, 4);
      return static_cast<double>(f);
    }
    case Scalar::Float64: {
      uint64_t u;
      std::memcpy(&u, p, 8);
      if (swap) u = __builtin_bswap64(u);
      double d;
      std::memcpy(&d, &u, 8);
      return d;
    }
  }
  return 0.0;
}

/// A list length as stored, refused when negative.
inline bool loadCount(const unsigned char* p, Scalar type, bool swap, uint64_t& count) {
  // Going through a double loses nothing: parseHeader admits integer length types only, at most 32
  // bits wide, and a double holds those exactly.
  const double v = loadScalar(p, type, swap);
  if (v < 0) return false;
  count = static_cast<uint64_t>(v);
  return true;
}

constexpr bool kBigEndianMachine = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Holds the state of one parse: the header, the layout found in it and the growing output. It
// borrows the data and the name, so both must outlive it, and read() is for one use because it
// moves the result out.
class PlyReader {
 public:
  PlyReader(const char* data, std::size_t size, const std::string& name, Want want)
      : data_(data), size_(size), name_(name), want_(want) {}

  // The layout needs the parsed header, and the body readers need the layout. Corners are checked
  // last because the face element may come before the vertex element in the file.
  Geometry read() {
    header_ = parseHeader(data_, size_, name_);
    findLayout();
    if (header_.encoding == Encoding::Ascii) {
      readAscii();
    } else {
      // Swap only when the two orders differ: on a little-endian machine a big-endian file gives
      // true and a little-endian one false.
      readBinary(header_.encoding == Encoding::BigEndian ? !kBigEndianMachine : kBigEndianMachine);
    }
    checkCorners();
    return std::move(out_);
  }

 private:
  // Picks the first vertex element and, for Want::Triangles, the first face element, then resolves
  // property names to numbers so that no names are compared per record. When faces are not wanted
  // faceElement_ stays -1, and the body readers pass over them like an unknown element. A file
  // without faces is accepted and gives no triangles.
  void findLayout() {
    for (std::size_t i = 0; i < header_.elements.size(); ++i) {
      const Element& e = header_.elements[i];
      if (e.name == "vertex" && vertexElement_ < 0) vertexElement_ = static_cast<int>(i);
      if (e.name == "face" && faceElement_ < 0 && want_ == Want::Triangles) faceElement_ = static_cast<int>(i);
    }
    if (vertexElement_ < 0) failHeader(name_, "no vertex element");
    const Element& v = header_.elements[vertexElement_];
    if (v.count > kMaxVertices) {
      failHeader(name_, std::to_string(v.count) + " vertices, more than " + std::to_string(kMaxVertices));
    }
    int* slots[6] = {&layout_.x, &layout_.y, &layout_.z, &layout_.nx, &layout_.ny, &layout_.nz};
    const char* names[6] = {"x", "y", "z", "nx", "ny", "nz"};
    for (int k = 0; k < 6; ++k) {
      const int p = findProperty(v, names[k]);
      // A list has no single value to take. The test covers the normals too, so a list called nx
      // is refused even when ny is absent.
      if (p >= 0 && v.properties[p].list) failHeader(name_, std::string("the vertex property ") + names[k] + " is a list");
      *slots[k] = p;
      if (k < 3 && p < 0) failHeader(name_, std::string("the vertex element has no property ") + names[k]);
    }
    // A partial normal is ignored, not refused: nx and ny without nz give a result without
    // normals.
    hasNormals_ = layout_.nx >= 0 && layout_.ny >= 0 && layout_.nz >= 0;
    // One wide coordinate is enough to set the flag. Int32 counts because a value such as 16777217
    // has no exact float.
    for (int p : {layout_.x, layout_.y, layout_.z}) out_.doubles = out_.doubles || needsDouble(v.properties[p].type);
    if (faceElement_ >= 0) {
      const Element& f = header_.elements[faceElement_];
      // vertex_indices is preferred when a file has both names.
      int p = findProperty(f, "vertex_indices");
      if (p < 0) p = findProperty(f, "vertex_index");
      if (p < 0) failHeader(name_, "the face element has no property vertex_indices");
      if (!f.properties[p].list) failHeader(name_, "the face property " + f.properties[p].name + " is not a list");
      if (!isInteger(f.properties[p].type)) {
        failHeader(name_, "the face property " + f.properties[p].name + " holds no integers");
      }
      layout_.corners = p;
      // The confidence zormesh writes is a float; another program's may be
      // a double. A list or an integer of that name is some other quantity,
      // and is skipped like any property the reader does not know.
      const int c = findProperty(f, "confidence");
      if (c >= 0 && !f.properties[c].list && !isInteger(f.properties[c].type)) layout_.confidence = c;
    }
  }

  /// Gives the triangles of the face just read (its fan: those that have
  /// no confidence yet) the face's confidence; `values` holds the record's
  /// scalar values by property number.
  void keepFaceConfidence(const double* values) {
    if (layout_.confidence < 0) return;
    // resize fills only the new entries. With 2 triangles already done and a quad just added, the
    // size goes from 2 to 4 and entries 2 and 3 get this face's value. It must therefore run once
    // per record, after keepPolygon.
    out_.faceConfidence.resize(out_.triangles.size() / 3, static_cast<float>(values[layout_.confidence]));
  }

  /// Keeps one vertex; `values` holds the record's scalar values by
  /// property number.
  void keepVertex(const double* values, const Element& v) {
    for (int p : {layout_.x, layout_.y, layout_.z}) {
      // A float property holds a float: an ASCII file may print more
      // digits than it has, and a binary one cannot.
      const double value = values[p];
      out_.xyz.push_back(v.properties[p].type == Scalar::Float32 ? static_cast<double>(static_cast<float>(value))
                                                                 : value);
    }
    if (hasNormals_) {
      for (int p : {layout_.nx, layout_.ny, layout_.nz}) out_.normals.push_back(static_cast<float>(values[p]));
    }
  }

  /// Keeps one polygon of `corners` (as stored; the upper bound is checked
  /// at the end, when the vertex count is known). Returns what is wrong with
  /// it, or an empty string.
  std::string keepPolygon(int64_t face, const std::vector<int64_t>& corners) {
    if (corners.size() < 3) {
      return "face " + std::to_string(face) + " has " + std::to_string(corners.size()) +
             (corners.size() == 1 ? " corner" : " corners");
    }
    polygon_.clear();
    for (int64_t c : corners) {
      // Refusing these values here makes the cast to int32_t below exact.
      if (c < 0 || c > kMaxVertices) {
        return "face " + std::to_string(face) + ": corner " + std::to_string(c) + " is not a vertex index";
      }
      polygon_.push_back(static_cast<int32_t>(c));
    }
    // A polygon of n corners adds n - 2 triangles, which is how the start of its fan is found
    // afterwards: a quad that brings the total to 7 began at triangle 7 - 2 = 5.
    appendFan(polygon_.data(), polygon_.size(), out_.triangles);
    // The fan's first triangle, to name the face if a corner is out of range.
    firstTriangleOfFace_.push_back(out_.triangles.size() / 3 - (corners.size() - 2));
    return std::string();
  }

  // Compares each corner with the number of vertices really stored. Negative corners were refused
  // in keepPolygon, so only the upper bound is left.
  void checkCorners() {
    if (faceElement_ < 0) return;
    const int64_t vertices = static_cast<int64_t>(out_.xyz.size() / 3);
    for (std::size_t i = 0; i < out_.triangles.size(); ++i) {
      if (out_.triangles[i] < vertices) continue;
      // The face whose fan holds triangle i / 3.
      const std::size_t t = i / 3;
      // Runs only on the way to the error. With fans starting at 0, 1 and 3, triangle 2 belongs to
      // face 1, since 1 <= 2 but 3 > 2. Each accepted face has one entry, so the result is also
      // its record number.
      std::size_t face = 0;
      while (face + 1 < firstTriangleOfFace_.size() && firstTriangleOfFace_[face + 1] <= t) ++face;
      throw IoError(name_ + ": face " + std::to_string(face) + ": corner " + std::to_string(out_.triangles[i]) +
                    " is not one of the " + std::to_string(vertices) + " vertices");
    }
  }

  // Does nothing for elements other than the chosen vertex element. Callers pass a count limited
  // by the size of the data, so memory follows the file and not the announced number.
  void reserve(const Element& e, int64_t count) {
    if (&e != &header_.elements[vertexElement_]) return;
    out_.xyz.reserve(3 * static_cast<std::size_t>(count));
    if (hasNormals_) out_.normals.reserve(3 * static_cast<std::size_t>(count));
  }

  // --- binary ---------------------------------------------------------

  std::string byteWhere(std::size_t offset) const { return name_ + ": byte " + std::to_string(offset) + ": "; }

  // Walks every element in file order with one cursor, `pos`. Unwanted elements have to be
  // measured as well, because nothing else tells where the next one starts.
  void readBinary(bool swap) {
    std::size_t pos = header_.bodyOffset;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data_);
    for (std::size_t ei = 0; ei < header_.elements.size(); ++ei) {
      const Element& e = header_.elements[ei];
      const bool isVertex = static_cast<int>(ei) == vertexElement_;
      const bool isFace = static_cast<int>(ei) == faceElement_;
      // minimumSize takes each list as empty, so it counts the length field alone. A face with a
      // uchar-counted list and a float confidence has minimumSize 1 + 4 = 5 and fixedSize 4.
      // Without lists the two are equal.
      std::size_t fixedSize = 0, minimumSize = 0;
      bool hasList = false;
      for (const Property& p : e.properties) {
        if (p.list) {
          hasList = true;
          minimumSize += sizeOf(p.countType);
        } else {
          fixedSize += sizeOf(p.type);
          minimumSize += sizeOf(p.type);
        }
      }
      // Each advance of `pos` below is checked against the bytes left first, which keeps this
      // subtraction from wrapping.
      const std::size_t remaining = size_ - pos;
      if (minimumSize == 0) {
        // Records without bytes: nothing to read however many there are.
        if (isVertex && e.count > 0) failHeader(name_, "the vertex element has no bytes per record");
        continue;
      }
      // Dividing avoids the overflow that count * minimumSize could give. With 100 bytes left and
      // records of 12, at most 8 are whole. An element with lists goes on instead and fails at the
      // record that runs out, so that the message gives the exact number.
      if (static_cast<uint64_t>(e.count) > remaining / minimumSize) {
        if (!hasList) failTruncated(name_, e, static_cast<int64_t>(remaining / minimumSize));
      }
      if (!hasList) {
        // Records of one size: the whole element is in the file (checked
        // above), and the vertices are read straight from their offsets.
        if (isVertex) readFixedVertices(e, bytes + pos, fixedSize, swap);
        // The product cannot overflow or pass the end, since count was found to be at most
        // remaining / fixedSize.
        pos += static_cast<std::size_t>(e.count) * fixedSize;
        continue;
      }
      if (isVertex) reserve(e, std::min<int64_t>(e.count, static_cast<int64_t>(remaining / minimumSize)));
      // Reused for every record, with one slot per property so that layout_ numbers index it
      // directly. List slots stay 0 and are not read.
      std::vector<double> values(e.properties.size(), 0.0);
      for (int64_t r = 0; r < e.count; ++r) {
        for (std::size_t pi = 0; pi < e.properties.size(); ++pi) {
          const Property& p = e.properties[pi];
          if (!p.list) {
            const std::size_t n = sizeOf(p.type);
            if (size_ - pos < n) failTruncated(name_, e, r);
            // Other elements only need their bytes stepped over.
            if (isVertex || isFace) values[pi] = loadScalar(bytes + pos, p.type, swap);
            pos += n;
            continue;
          }
          const std::size_t countBytes = sizeOf(p.countType);
          if (size_ - pos < countBytes) failTruncated(name_, e, r);
          uint64_t items = 0;
          if (!loadCount(bytes + pos, p.countType, swap, items)) {
            throw IoError(byteWhere(pos) + quoted(e.name) + " " + std::to_string(r) + ": a list of negative length");
          }
          pos += countBytes;
          const std::size_t itemBytes = sizeOf(p.type);
          // Compared by division, so a stored length such as 4294967295 cannot overflow a product.
          // Once it passes, all items lie inside the data and the loop below needs no checks.
          if (items > (size_ - pos) / itemBytes) failTruncated(name_, e, r);
          if (isFace && static_cast<int>(pi) == layout_.corners) {
            corners_.clear();
            for (uint64_t k = 0; k < items; ++k) {
              corners_.push_back(static_cast<int64_t>(loadScalar(bytes + pos + k * itemBytes, p.type, swap)));
            }
            const std::string problem = keepPolygon(r, corners_);
            // `pos` is already past the length field; going back by countBytes names the byte
            // where the list starts.
            if (!problem.empty()) throw IoError(byteWhere(pos - countBytes) + problem);
          }
          // Steps over the items whether they were decoded or not.
          pos += static_cast<std::size_t>(items) * itemBytes;
        }
        // Waits for the whole record, since coordinates may stand on either side of a list.
        if (isVertex) keepVertex(values.data(), e);
        if (isFace) keepFaceConfidence(values.data());
      }
    }
  }

  // The quick path for vertices without lists; the caller has made sure that all records are
  // present. Offsets are worked out once and then only added to each record's start. No rounding
  // as in keepVertex is needed, because loadScalar already returns a true float value for Float32.
  void readFixedVertices(const Element& e, const unsigned char* base, std::size_t recordSize, bool swap) {
    std::size_t offset[6] = {};
    Scalar type[6] = {};
    const int props[6] = {layout_.x, layout_.y, layout_.z, layout_.nx, layout_.ny, layout_.nz};
    std::vector<std::size_t> offsets(e.properties.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < e.properties.size(); ++i) {
      // Records have no padding: float x, y, z, then uchar red, then float nx gives offsets 0, 4,
      // 8, 12 and 13.
      offsets[i] = at;
      at += sizeOf(e.properties[i].type);
    }
    // Without a full normal some of props[3] to props[5] may be -1, so the loop must stop before
    // them.
    const int kept = hasNormals_ ? 6 : 3;
    for (int k = 0; k < kept; ++k) {
      offset[k] = offsets[props[k]];
      type[k] = e.properties[props[k]].type;
    }
    const std::size_t n = static_cast<std::size_t>(e.count);
    out_.xyz.resize(3 * n);
    if (hasNormals_) out_.normals.resize(3 * n);
    // The pointers are taken after both resizes, which may move the storage.
    double* xyz = out_.xyz.data();
    float* normals = out_.normals.data();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* record = base + i * recordSize;
      for (int k = 0; k < 3; ++k) xyz[3 * i + k] = loadScalar(record + offset[k], type[k], swap);
      if (hasNormals_) {
        for (int k = 0; k < 3; ++k) {
          normals[3 * i + k] = static_cast<float>(loadScalar(record + offset[k + 3], type[k + 3], swap));
        }
      }
    }
  }

  // --- ASCII ----------------------------------------------------------

  void readAscii() {
    // Lines are numbered from the start of the file.
    std::size_t headerLines = 0;
    // Counts the header's lines so that the second scanner continues the numbering and its errors
    // name lines of the whole file.
    for (std::size_t i = 0; i < header_.bodyOffset; ++i) headerLines += data_[i] == '\n';
    TextScanner lines(data_ + header_.bodyOffset, size_ - header_.bodyOffset, name_, headerLines,
                      header_.bodyOffset);
    std::string_view rest, token;
    auto at = [&](std::size_t line) { return name_ + ":" + std::to_string(line) + ": "; };
    // Moves on to the next line when the current one has no field left. Records are thus told
    // apart by counting values, not by line ends: one may span several lines, or several may share
    // one.
    auto nextToken = [&]() {
      while (!nextField(rest, token, false)) {
        if (!lines.nextLine(rest)) return false;
      }
      return true;
    };
    // Running out of data is reported with `r`, the number of records completed before this one.
    auto nextNumber = [&](const Element& e, int64_t r, double& value) {
      if (!nextToken()) failTruncated(name_, e, r);
      if (!parseDouble(token, value)) lines.fail(quoted(token) + " is not a number");
    };
    // Integral values that fit an int64 with room to spare.
    auto isWhole = [](double v) { return v > -4e18 && v < 4e18 && v == static_cast<double>(static_cast<int64_t>(v)); };
    for (std::size_t ei = 0; ei < header_.elements.size(); ++ei) {
      const Element& e = header_.elements[ei];
      const bool isVertex = static_cast<int>(ei) == vertexElement_;
      const bool isFace = static_cast<int>(ei) == faceElement_;
      // Records without properties hold nothing, however many are announced.
      if (e.properties.empty()) continue;
      // Each value takes at least two bytes (a digit and a separator): no
      // more records can be in the rest of the file.
      const std::size_t perRecord = 2 * std::max<std::size_t>(1, e.properties.size());
      // Only an estimate for reserve, not a limit on reading. The + 1 covers a last value without
      // a separator: "1 2 3" is 5 bytes, and 5 / 6 + 1 still allows one record.
      const int64_t most = static_cast<int64_t>((size_ - header_.bodyOffset) / perRecord + 1);
      if (isVertex) reserve(e, std::min(e.count, most));
      std::vector<double> values(e.properties.size(), 0.0);
      for (int64_t r = 0; r < e.count; ++r) {
        for (std::size_t pi = 0; pi < e.properties.size(); ++pi) {
          const Property& p = e.properties[pi];
          double value = 0;
          // For a list this first number is its length. Skipped elements are parsed too, so a word
          // that is not a number is an error anywhere in the body.
          nextNumber(e, r, value);
          if (!p.list) {
            values[pi] = value;
            continue;
          }
          // The negated comparison also refuses a NaN. A length written as "3.0" is whole and
          // accepted.
          if (!(value >= 0) || !isWhole(value)) lines.fail("list length " + quoted(token) + " is not a count");
          const int64_t items = static_cast<int64_t>(value);
          const bool keep = isFace && static_cast<int>(pi) == layout_.corners;
          if (keep) corners_.clear();
          // Noted before the items are read, since they may run over further lines; a bad polygon
          // is then reported at the line holding its length.
          const std::size_t startLine = lines.lineNumber();
          for (int64_t k = 0; k < items; ++k) {
            // No space is set aside from the announced length: corners_ grows only with numbers
            // actually read.
            nextNumber(e, r, value);
            if (keep) {
              if (!isWhole(value)) lines.fail("vertex index " + quoted(token) + " is not an integer");
              corners_.push_back(static_cast<int64_t>(value));
            }
          }
          if (keep) {
            const std::string problem = keepPolygon(r, corners_);
            if (!problem.empty()) throw IoError(at(startLine) + problem);
          }
        }
        if (isVertex) keepVertex(values.data(), e);
        // Follows the property loop because the confidence may be stored before or after the
        // corner list.
        if (isFace) keepFaceConfidence(values.data());
      }
    }
  }

  const char* data_;
  std::size_t size_;
  const std::string& name_;
  Want want_;
  Header header_;
  Layout layout_;
  // Positions in header_.elements; -1 means that there is none or that it is not wanted.
  int vertexElement_ = -1;
  int faceElement_ = -1;
  bool hasNormals_ = false;
  Geometry out_;
  // Together with polygon_, scratch space cleared for each face, so its capacity is reused.
  std::vector<int64_t> corners_;
  std::vector<int32_t> polygon_;
  // One entry per accepted face, in rising order; checkCorners depends on both.
  std::vector<std::size_t> firstTriangleOfFace_;
};

}  // namespace

// Looks at the first line only and requires its line end, so text that merely begins with "ply"
// does not match.
bool looksLikePly(const char* data, std::size_t size) {
  return (size >= 4 && std::memcmp(data, "ply\n", 4) == 0) || (size >= 5 && std::memcmp(data, "ply\r\n", 5) == 0);
}

Geometry readPly(const char* data, std::size_t size, const std::string& name, Want want) {
  return PlyReader(data, size, name, want).read();
}

// Every triangle shares corner 0 and keeps the polygon's direction: corners 0 to 4 give (0,1,2),
// (0,2,3), (0,3,4). Fewer than three corners add nothing; the test is written k + 1 < count
// because count - 1 would wrap at zero.
void appendFan(const int32_t* corners, std::size_t count, std::vector<int32_t>& triangles) {
  for (std::size_t k = 1; k + 1 < count; ++k) {
    triangles.push_back(corners[0]);
    triangles.push_back(corners[k]);
    triangles.push_back(corners[k + 1]);
  }
}

}  // namespace zormesh::io
