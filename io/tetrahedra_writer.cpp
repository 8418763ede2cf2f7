/*
 * Checks a tetrahedral mesh and writes it either as bare index lines or as a VTK XML file with
 * ASCII or raw binary arrays. The extension picks the writer, and both send text through a chunk
 * buffer into one AtomicOutput, which is committed only after everything is written. In binary
 * mode the XML declares each array by a byte offset computed in advance, so the raw blocks that
 * follow must come in the same order and have exactly the computed sizes.
 */
#include "io/tetrahedra_writer.h"

#include <cstring>

#include "io/atomic_output.h"
#include "io/file_bytes.h"
#include "io/io_error.h"

namespace zormesh::io {

namespace {

constexpr unsigned char kVtkTetra = 10;
constexpr std::size_t kChunk = 1 << 20;

/// Text gathered in a chunk and written when full.
struct Chunked {
  AtomicOutput& file;
  std::string text;
  // Called after a piece is appended, so the text may pass kChunk by the length of that piece.
  void maybeFlush() {
    if (text.size() >= kChunk) flush();
  }
  // Nothing flushes on destruction: a writer must call this at its end, or the last partial chunk
  // is lost.
  void flush() {
    file.write(text);
    text.clear();
  }
};

void writeTet(AtomicOutput& file, const std::vector<int32_t>& tets) {
  Chunked out{file, {}};
  for (std::size_t t = 0; t < tets.size() / 4; ++t) {
    for (int k = 0; k < 4; ++k) {
      if (k > 0) out.text += ' ';
      appendInteger(out.text, tets[4 * t + k]);
    }
    out.text += '\n';
    out.maybeFlush();
  }
  out.flush();
}

/// The bytes of `count` values, native order (the file says which).
template <class T>
void writeBlock(AtomicOutput& file, const T* values, std::size_t count) {
  const uint64_t bytes = count * sizeof(T);
  file.write(&bytes, sizeof bytes);
  file.write(values, count * sizeof(T));
}

void writeVtu(AtomicOutput& file, const std::vector<double>& xyz, bool doubles, const std::vector<int32_t>& tets,
              bool binary) {
  const std::size_t np = xyz.size() / 3, nt = tets.size() / 4;
  const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  Chunked out{file, {}};
  // An alias of the buffer, which stays valid across flushes: text added through s goes on in the
  // emptied chunk.
  std::string& s = out.text;
  s = "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
  s += big ? "BigEndian" : "LittleEndian";
  s += "\" header_type=\"UInt64\">\n  <UnstructuredGrid>\n    <Piece NumberOfPoints=\"";
  appendInteger(s, static_cast<long long>(np));
  s += "\" NumberOfCells=\"";
  appendInteger(s, static_cast<long long>(nt));
  s += "\">\n";
  // Appended arrays are found by their offsets after the '_' marker: each
  // is a UInt64 byte count and the bytes.
  const uint64_t pointBytes = 8 + np * 3 * (doubles ? 8 : 4);
  // With 4 float points and 1 tetrahedron the blocks take 56, 40 and 16 bytes, so the four arrays
  // start at offsets 0, 56, 96 and 112.
  const uint64_t connectivityBytes = 8 + nt * 4 * 8;
  const uint64_t offsetBytes = 8 + nt * 8;
  auto open = [&](const char* type, const char* name, int components, uint64_t offset) {
    s += "        <DataArray type=\"";
    s += type;
    s += "\" Name=\"";
    s += name;
    s += "\"";
    // The literal 3 holds because only the points are opened with more than one component.
    if (components > 1) s += " NumberOfComponents=\"3\"";
    if (binary) {
      s += " format=\"appended\" offset=\"";
      appendInteger(s, static_cast<long long>(offset));
      s += "\"/>\n";
    } else {
      s += " format=\"ascii\">\n";
    }
  };
  // ASCII values, `perLine` to a line.
  auto values = [&](std::size_t count, std::size_t perLine, auto&& print) {
    // In binary mode open has already closed the element with "/>", so neither values nor an end
    // tag may follow.
    if (binary) return;
    for (std::size_t i = 0; i < count; ++i) {
      s += i % perLine == 0 ? (i == 0 ? "          " : "\n          ") : " ";
      print(i);
      out.maybeFlush();
    }
    s += "\n        </DataArray>\n";
  };
  s += "      <Points>\n";
  open(doubles ? "Float64" : "Float32", "Points", 3, 0);
  values(3 * np, 3, [&](std::size_t i) { appendNumber(s, xyz[i], doubles); });
  s += "      </Points>\n      <Cells>\n";
  open("Int64", "connectivity", 1, pointBytes);
  values(4 * nt, 4, [&](std::size_t i) { appendInteger(s, tets[i]); });
  open("Int64", "offsets", 1, pointBytes + connectivityBytes);
  // Each offset is where a cell's corners end in the connectivity array: 4, 8, 12 and so on.
  values(nt, 16, [&](std::size_t t) { appendInteger(s, static_cast<long long>(4 * (t + 1))); });
  open("UInt8", "types", 1, pointBytes + connectivityBytes + offsetBytes);
  values(nt, 32, [&](std::size_t) { s += "10"; });
  s += "      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n";
  if (binary) {
    s += "  <AppendedData encoding=\"raw\">\n   _";
    // The raw blocks bypass the buffer, so the XML gathered so far must reach the file first.
    out.flush();
    // In blocks, so that no second copy of the whole mesh is made.
    constexpr std::size_t kBlock = 1 << 16;
    const uint64_t pointPayload = pointBytes - 8;
    // The stored count leaves out its own 8 bytes, while the offsets above include them.
    file.write(&pointPayload, 8);
    if (doubles) {
      file.write(xyz.data(), xyz.size() * sizeof(double));
    } else {
      std::vector<float> f;
      for (std::size_t i = 0; i < xyz.size(); i += kBlock) {
        // Narrows one block at a time. A block may end in the middle of a point, which does no
        // harm as the floats follow one another without gaps.
        f.assign(xyz.begin() + i, xyz.begin() + std::min(xyz.size(), i + kBlock));
        file.write(f.data(), f.size() * sizeof(float));
      }
    }
    const uint64_t connectivityPayload = connectivityBytes - 8;
    file.write(&connectivityPayload, 8);
    std::vector<int64_t> wide;
    for (std::size_t i = 0; i < tets.size(); i += kBlock) {
      // The indices are widened because the array is declared Int64.
      wide.assign(tets.begin() + i, tets.begin() + std::min(tets.size(), i + kBlock));
      file.write(wide.data(), wide.size() * sizeof(int64_t));
    }
    const uint64_t offsetPayload = offsetBytes - 8;
    file.write(&offsetPayload, 8);
    for (std::size_t t = 0; t < nt; t += kBlock) {
      wide.clear();
      for (std::size_t u = t; u < std::min(nt, t + kBlock); ++u) wide.push_back(static_cast<int64_t>(4 * (u + 1)));
      file.write(wide.data(), wide.size() * sizeof(int64_t));
    }
    const std::vector<unsigned char> types(nt, kVtkTetra);
    writeBlock(file, types.data(), types.size());
    s += "\n  </AppendedData>\n";
  }
  s += "</VTKFile>\n";
  out.flush();
}

}  // namespace

// All checks run before the output is created, so refused input never gets as far as writing.
void writeTetrahedra(const std::string& path, const std::vector<double>& xyz, bool doubles,
                     const std::vector<int32_t>& tets, const TetrahedraWriteOptions& options) {
  const std::string ext = lowerExtension(path);
  if (ext != ".vtu" && ext != ".tet") {
    throw IoError(path + ": unknown tetrahedra format (the name must end in .vtu or .tet)");
  }
  if (xyz.size() % 3 != 0) throw IoError(path + ": the coordinates are not triples");
  if (tets.size() % 4 != 0) throw IoError(path + ": the tetrahedra's corners are not quadruples");
  const int64_t points = static_cast<int64_t>(xyz.size() / 3);
  for (std::size_t i = 0; i < tets.size(); ++i) {
    // The signed 64-bit comparison catches negative indices too. Corner i belongs to tetrahedron i
    // / 4, so i = 9 is reported as tetrahedron 2.
    if (tets[i] < 0 || tets[i] >= points) {
      throw IoError(path + ": tetrahedron " + std::to_string(i / 4) + " names point " + std::to_string(tets[i]) +
                    ", there are " + std::to_string(points));
    }
  }
  AtomicOutput file(path);
  if (ext == ".tet") {
    // The coordinates serve only the range check here; neither they nor the options affect a .tet
    // file.
    writeTet(file, tets);
  } else {
    writeVtu(file, xyz, doubles, tets, options.binary);
  }
  // Must stay last: an exception during writing skips it.
  file.commit();
}

}  // namespace zormesh::io
