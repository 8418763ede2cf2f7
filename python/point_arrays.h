// Checking the NumPy arrays Python hands to the module and turning them into
// the float32 rows the library takes.
//
// The library reads points as x, y, z floats one point after the other. A
// C-contiguous float32 (N, 3) array already is that, so it is passed as it
// is; any other layout (float64, Fortran order, a strided view) is converted
// once into a new C-contiguous float32 array. Every check raises a Python
// ValueError or TypeError that names the argument, so no malformed input
// ever reaches the library.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zormesh::python {

namespace py = pybind11;

/// An (N, columns) float32 C-contiguous array and its rows, with the box of
/// its first three columns when they are coordinates.
struct FloatRows {
  /// The array the library reads: the caller's own array when it was
  /// already float32 C-contiguous, else the converted copy. Holding it keeps
  /// `data` alive.
  py::array_t<float> array;
  const float* data = nullptr;
  std::size_t rows = 0;
  /// Whether `array` is the caller's array (nothing was copied).
  bool borrowed = false;
  /// Lowest and highest coordinate per axis (only set by pointRows).
  float boxMin[3] = {0, 0, 0};
  float boxMax[3] = {0, 0, 0};
};

/// Whether NaN or infinite values are accepted.
enum class NonFinite { Refuse, Allow };

/// The (N, 3) coordinates `object` holds, as float32 rows, with their box.
///
/// `object` is a NumPy array (or anything numpy.asarray accepts) of dtype
/// float32 or float64 in native byte order, of shape (N, 3), any strides.
///
/// @param name      the argument's name, for the messages
/// @param minRows   fewest rows accepted
/// @param finite    whether NaN or infinite coordinates are refused
/// @throws py::type_error   when it is not an array of float32 or float64
/// @throws py::value_error  when its shape is not (N, 3), N < minRows, N does
///         not fit in an int, or (finite == Refuse) a coordinate is NaN or
///         infinite (also after rounding a float64 to float32)
FloatRows pointRows(const py::handle& object, const char* name, std::size_t minRows, NonFinite finite);

/// The N values of a one-dimensional float32 or float64 array, as float32.
/// @throws py::type_error, py::value_error as pointRows; the shape must be
///         (expectedRows,)
FloatRows valueRows(const py::handle& object, const char* name, std::size_t expectedRows, NonFinite finite);

/// The (N, 3) coordinates `object` holds, as doubles (float32 values
/// converted exactly), any float layout, any N; NaN allowed. `doubles` says
/// whether the array was float64.
/// @throws py::type_error, py::value_error as pointRows
std::vector<double> coordinateRows(const py::handle& object, const char* name, bool& doubles);

/// A NumPy array over the `columns`-wide rows of `values`, which it takes
/// over without copying (the vector lives until the array dies).
py::array_t<double> adoptRows(std::vector<double>&& values, std::size_t columns);
py::array_t<float> adoptRows(std::vector<float>&& values, std::size_t columns);

/// An int32 array of shape (rows, columns) that takes ownership of `data`, a
/// block from malloc that NumPy releases with free() when the array dies.
/// `data` may be null only when rows is 0.
py::array_t<int32_t> adoptIntRows(int* data, std::size_t rows, std::size_t columns);

/// A float32 array of `shape` that takes ownership of `data`, a block from
/// malloc (e.g. the library's smoothed points or triangle confidences) that
/// NumPy releases with free() when the array dies. `data` may be null only
/// when the shape holds no value.
py::array_t<float> adoptFloatBlock(float* data, const std::vector<py::ssize_t>& shape);

/// Whether a triangle's corner must name a vertex.
enum class Corners { InRange, AnyInt32 };

/// The corner indices of a triangle array: an (M, 3) integer array, as
/// int32 rows. With Corners::InRange every entry must lie in
/// [0, vertexCount); with AnyInt32 only within the int32 range (a quality
/// check counts the others as invalid triangles).
/// @throws py::type_error   when it is not an array of integers
/// @throws py::value_error  for another shape or an index out of range
std::vector<int32_t> triangleRows(const py::handle& object, std::size_t vertexCount, Corners corners);

}  // namespace zormesh::python
