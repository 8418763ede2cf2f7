/*
 * Turns Python arguments into plain C++ rows and wraps finished blocks as NumPy arrays, so it runs
 * with the GIL held. On the way in, an argument becomes an array, has its dtype and shape checked,
 * and is then read through its strides or, when the layout already fits, used in place. Values are
 * tested only after conversion to float32, because rounding can itself produce an infinity. On the
 * way out, each array carries a capsule that owns its memory, so the data lives as long as some
 * view of it does.
 */
#include "python/point_arrays.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace zormesh::python {

namespace {

/// "(5, 2)" for the shape of an array.
std::string shapeText(const py::array& array) {
  // The trailing comma for one dimension follows Python's tuple notation: "(5,)" for a vector,
  // "()" for a zero-dimensional array.
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(array.shape(d));
  }
  if (array.ndim() == 1) text += ",";
  return text + ")";
}

/// The array `object` is or becomes through numpy.asarray.
py::array asArray(const py::handle& object, const char* name, const char* expected) {
  // None is caught first because NumPy would wrap it in a zero-dimensional object array, and the
  // complaint would then be about a dtype the caller never chose.
  if (object.is_none()) throw py::type_error(std::string(name) + " must be " + expected + ", got None");
  // ensure returns an empty handle and clears the Python error when the conversion fails, so the
  // TypeError below is the only exception the caller sees.
  py::array array = py::array::ensure(object);
  if (!array) {
    throw py::type_error(std::string(name) + " must be " + expected + ", got " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  return array;
}

enum class FloatKind { Float32, Float64 };

/// The kind of a float32 or float64 array of native byte order.
/// @throws py::type_error for any other dtype
FloatKind floatKind(const py::array& array, const char* name) {
  // A byte-swapped dtype does not compare equal to the native one and is refused. A list of Python
  // floats arrives here as float64 and passes, while a list of ints arrives as an integer array
  // and does not.
  if (array.dtype().equal(py::dtype::of<float>())) return FloatKind::Float32;
  if (array.dtype().equal(py::dtype::of<double>())) return FloatKind::Float64;
  throw py::type_error(std::string(name) + " must have dtype float32 or float64, got " +
                       std::string(py::str(array.dtype())));
}

/// Copies a strided (rows, columns) float32/float64 array into `out`
/// (rows * columns floats), rounding doubles to the nearest float.
void copyRows(const py::array& array, FloatKind kind, std::size_t rows, std::size_t columns, float* out) {
  const char* base = static_cast<const char*>(array.data());
  // NumPy strides count bytes, hence the char pointer, and are negative for a reversed view, hence
  // the signed arithmetic. For a Fortran-ordered float64 array of 5 rows they are 8 and 40: item
  // (2, 1) lies at byte 2 * 8 + 1 * 40 = 56 and goes to out[7] when there are 3 columns.
  const py::ssize_t rowStride = array.strides(0);
  const py::ssize_t columnStride = columns > 1 || array.ndim() > 1 ? array.strides(array.ndim() - 1) : 0;
  for (std::size_t i = 0; i < rows; ++i) {
    const char* row = base + static_cast<py::ssize_t>(i) * rowStride;
    for (std::size_t j = 0; j < columns; ++j) {
      const char* item = row + static_cast<py::ssize_t>(j) * columnStride;
      out[i * columns + j] = kind == FloatKind::Float32
                                 ? *reinterpret_cast<const float*>(item)
                                 : static_cast<float>(*reinterpret_cast<const double*>(item));
    }
  }
}

/// The rows of a checked float array: the array itself when it is float32
/// C-contiguous, else a converted copy.
FloatRows floatRows(const py::array& array, FloatKind kind, std::size_t rows, std::size_t columns) {
  FloatRows result;
  result.rows = rows;
  const bool contiguous = (array.flags() & py::array::c_style) != 0;
  // Contiguous data may still start at an address that is no multiple of 4, for instance in a view
  // over a byte buffer; such an array is not handed on as a float pointer.
  const bool aligned = (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (kind == FloatKind::Float32 && contiguous && aligned) {
    // No dtype check happens in this cast; it relies on `kind` having come from this same array.
    // The new reference keeps the caller's buffer alive after the local handle is gone.
    result.array = py::reinterpret_borrow<py::array_t<float>>(array);
    result.borrowed = true;
  } else {
    // The copy keeps the number of dimensions of the source: (N,) for values, (N, 3) for points.
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
    if (array.ndim() == 2) shape.push_back(static_cast<py::ssize_t>(columns));
    result.array = py::array_t<float>(shape);
    copyRows(array, kind, rows, columns, result.array.mutable_data());
  }
  result.data = result.array.data();
  return result;
}

/// Raises ValueError naming the first row holding a NaN or infinite value.
void refuseNonFinite(const FloatRows& rows, std::size_t columns, const char* name) {
  const std::size_t count = rows.rows * columns;
  for (std::size_t k = 0; k < count; ++k) {
    if (!std::isfinite(rows.data[k])) {
      // Dividing the flat position by the width gives the row: with 3 columns, k = 7 is in row 2.
      throw py::value_error(std::string(name) + " must be finite (as float32): row " + std::to_string(k / columns) +
                            " holds NaN or an infinite value");
    }
  }
}

}  // namespace

FloatRows pointRows(const py::handle& object, const char* name, std::size_t minRows, NonFinite finite) {
  py::array array = asArray(object, name, "a float array of shape (N, 3)");
  const FloatKind kind = floatKind(array, name);
  if (array.ndim() != 2 || array.shape(1) != 3) {
    throw py::value_error(std::string(name) + " must have shape (N, 3), got " + shapeText(array));
  }
  const std::size_t rows = static_cast<std::size_t>(array.shape(0));
  if (rows < minRows) {
    throw py::value_error(std::string(name) + " must have at least " + std::to_string(minRows) + " rows, got " +
                          std::to_string(rows));
  }
  // Callers pass the row count on as an int, which a larger count would overflow.
  if (rows > static_cast<std::size_t>(INT_MAX)) {
    throw py::value_error(std::string(name) + " has more rows than the library can index (" +
                          std::to_string(INT_MAX) + ")");
  }
  FloatRows result = floatRows(array, kind, rows, 3);
  if (finite == NonFinite::Refuse) refuseNonFinite(result, 3, name);
  // The box starts inverted so that the first number in a column sets both ends, which is also why
  // the two tests are independent. With no rows, or a column of only NaN, it stays inverted.
  for (int c = 0; c < 3; ++c) {
    result.boxMin[c] = INFINITY;
    result.boxMax[c] = -INFINITY;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Reading the converted values makes the box enclose exactly the float32 coordinates in
      // `data`, not the doubles they were rounded from.
      const float v = result.data[3 * i + c];
      // NaN compares false both ways and so never widens the box.
      if (v < result.boxMin[c]) result.boxMin[c] = v;
      if (v > result.boxMax[c]) result.boxMax[c] = v;
    }
  }
  return result;
}

FloatRows valueRows(const py::handle& object, const char* name, std::size_t expectedRows, NonFinite finite) {
  py::array array = asArray(object, name, "a one-dimensional float array");
  const FloatKind kind = floatKind(array, name);
  // The dimension count is tested first, so shape(0) is not asked of a zero-dimensional array.
  if (array.ndim() != 1 || static_cast<std::size_t>(array.shape(0)) != expectedRows) {
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(expectedRows) + ",), got " +
                          shapeText(array));
  }
  FloatRows result = floatRows(array, kind, expectedRows, 1);
  if (finite == NonFinite::Refuse) refuseNonFinite(result, 1, name);
  return result;
}

namespace {

/// An array of `shape` over a malloc'ed block it takes over (null only for
/// an empty shape).
template <typename Value>
py::array_t<Value> adoptBlock(Value* data, const std::vector<py::ssize_t>& shape) {
  if (data == nullptr) return py::array_t<Value>(shape);
  // The capsule is the array's base object: NumPy drops it, and so frees the
  // block, with the last view of the data.
  py::capsule owner(data, [](void* block) { std::free(block); });
  // Passing a base object makes pybind11 wrap the block; without one it would copy the data. No
  // strides are given, so the block is taken as C-ordered.
  return py::array_t<Value>(shape, data, owner);
}

}  // namespace

py::array_t<int32_t> adoptIntRows(int* data, std::size_t rows, std::size_t columns) {
  return adoptBlock(data, {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

py::array_t<float> adoptFloatBlock(float* data, const std::vector<py::ssize_t>& shape) {
  return adoptBlock(data, shape);
}

std::vector<int32_t> triangleRows(const py::handle& object, std::size_t vertexCount, Corners corners) {
  py::array array = asArray(object, "triangles", "an integer array of shape (M, 3)");
  if (array.dtype().kind() != 'i' && array.dtype().kind() != 'u') {
    throw py::type_error("triangles must have an integer dtype, got " + std::string(py::str(array.dtype())));
  }
  if (array.ndim() != 2 || array.shape(1) != 3) {
    throw py::value_error("triangles must have shape (M, 3), got " + shapeText(array));
  }
  // The range is checked in the caller's own dtype, so that an int64 index
  // beyond the int32 range is refused rather than wrapped by the cast.
  if (array.size() > 0) {
    // Python integers compare any two indices exactly.
    const py::int_ low(array.attr("min")());
    const py::int_ high(array.attr("max")());
    // The extremes stand for all entries. With 5 vertices, a highest index of 4 passes and 5 is
    // refused; with no vertices, any triangle is refused.
    const bool outside =
        corners == Corners::InRange
            ? low < py::int_(0) || high >= py::int_(vertexCount)
            : low < py::int_(static_cast<long long>(INT32_MIN)) || high > py::int_(static_cast<long long>(INT32_MAX));
    if (outside) {
      throw py::value_error(
          (corners == Corners::InRange ? "triangles must index vertices 0 .. " + std::to_string(vertexCount) + " - 1"
                                       : std::string("triangles must hold int32 indices")) +
          ", got indices from " + py::str(low.ptr()).cast<std::string>() + " to " + py::str(high.ptr()).cast<std::string>());
    }
  }
  // forcecast narrows int64 without a range check of its own, so the test above has to come first.
  // c_style lays the entries out row by row, as the flat copy below needs.
  const auto rows = py::array_t<int32_t, py::array::c_style | py::array::forcecast>::ensure(array);
  return std::vector<int32_t>(rows.data(), rows.data() + rows.size());
}

std::vector<double> coordinateRows(const py::handle& object, const char* name, bool& doubles) {
  py::array array = asArray(object, name, "a float array of shape (N, 3)");
  const FloatKind kind = floatKind(array, name);
  if (array.ndim() != 2 || array.shape(1) != 3) {
    throw py::value_error(std::string(name) + " must have shape (N, 3), got " + shapeText(array));
  }
  // Set only once the checks have passed; after an exception the caller's flag is unchanged.
  doubles = kind == FloatKind::Float64;
  const std::size_t rows = static_cast<std::size_t>(array.shape(0));
  std::vector<double> xyz(3 * rows);
  const char* base = static_cast<const char*>(array.data());
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      // The same byte arithmetic as in copyRows, but widening to double, so float64 input keeps
      // its full precision.
      const char* item = base + static_cast<py::ssize_t>(i) * array.strides(0) +
                         static_cast<py::ssize_t>(j) * array.strides(1);
      xyz[3 * i + j] = doubles ? *reinterpret_cast<const double*>(item) : *reinterpret_cast<const float*>(item);
    }
  }
  return xyz;
}

namespace {

template <typename T>
py::array_t<T> adoptVector(std::vector<T>&& values, std::size_t columns) {
  // Moving the vector to the heap keeps its element buffer. The unique_ptr stays the owner until
  // the capsule exists, so a failure to create the capsule still frees the vector.
  auto held = std::make_unique<std::vector<T>>(std::move(values));
  py::capsule owner(held.get(), [](void* vector) { delete static_cast<std::vector<T>*>(vector); });
  std::vector<T>* owned = held.release();  // the capsule owns it now
  // `columns` must not be zero and should divide the size: 18 values in 3 columns give shape (6,
  // 3).
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(owned->size() / columns),
                                       static_cast<py::ssize_t>(columns)};
  return py::array_t<T>(shape, owned->data(), owner);
}

}  // namespace

py::array_t<double> adoptRows(std::vector<double>&& values, std::size_t columns) {
  return adoptVector(std::move(values), columns);
}

py::array_t<float> adoptRows(std::vector<float>&& values, std::size_t columns) {
  return adoptVector(std::move(values), columns);
}

}  // namespace zormesh::python
