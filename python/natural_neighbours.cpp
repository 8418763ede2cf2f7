// zormesh.NaturalNeighbours: natural-neighbour interpolation over arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <new>

#include "python/bindings.h"
#include "python/point_arrays.h"
#include "zormesh/NaturalNeighborsInterpol.h"

namespace zormesh::python {

namespace {

/// One interpolator. The library's interpolator writes scratch state of its
/// own mesh on every query, so one Python object called from several threads
/// at once (the GIL is released while it works) lets one call in at a time.
class NaturalNeighbours {
 public:
  // Both arrays are converted and checked while the GIL is held; the mesh is then built without
  // it. An exception from either half leaves no Python object behind.
  NaturalNeighbours(const py::object& sitesObject, const py::object& valuesObject) {
    const FloatRows sites = pointRows(sitesObject, "sites", 4, NonFinite::Refuse);
    // The expected length is the number of sites, so value i belongs to site i.
    const FloatRows values = valueRows(valuesObject, "values", sites.rows, NonFinite::Refuse);
    siteCount = sites.rows;
    py::gil_scoped_release unlocked;
    // The factory takes pointers to non-const floats, so it gets local copies of the box, not the
    // rows' own.
    float boxMin[3] = {sites.boxMin[0], sites.boxMin[1], sites.boxMin[2]};
    float boxMax[3] = {sites.boxMax[0], sites.boxMax[1], sites.boxMax[2]};
    interpolator.reset(NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(
        const_cast<float*>(sites.data), static_cast<int>(sites.rows), boxMin, boxMax));  // only read
    // A failed build is reported here as MemoryError, so an object that was constructed holds an
    // interpolator.
    if (interpolator == nullptr) throw std::bad_alloc();
    // The values are set after creation, in the same order as the sites.
    interpolator->SetValues(values.data);
  }

  py::tuple operator()(const py::object& queriesObject) {
    // NaN queries are the library's to answer (code 2).
    const FloatRows queries = pointRows(queriesObject, "queries", 0, NonFinite::Allow);
    const auto count = static_cast<py::ssize_t>(queries.rows);
    py::array_t<float> values(count);
    py::array_t<int32_t> codes(count);
    // The raw pointers are fetched while the GIL is held, so the loop below can fill both arrays
    // without touching a Python object.
    float* v = values.mutable_data();
    int32_t* c = codes.mutable_data();
    {
      // The GIL must go before the mutex is taken. Locals are destroyed in reverse, so the mutex
      // is freed before the GIL is retaken. In the opposite order, a second caller could hold the
      // GIL while waiting for the mutex, whose holder waits for the GIL: a deadlock.
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> one(busy);
      for (py::ssize_t q = 0; q < count; ++q) {
        // Gives the value a defined result for the codes where Interpolate writes none.
        v[q] = 0.0f;
        // Query q starts at 3 * q floats, so query 2 is read from data + 6; a failing query only
        // sets its own code and the loop goes on.
        c[q] = interpolator->Interpolate(queries.data + 3 * q, &v[q]);
      }
    }
    return py::make_tuple(values, codes);
  }

  // Needs no lock: the count is set in the constructor and not changed afterwards.
  std::size_t size() const { return siteCount; }

 private:
  std::unique_ptr<NaturalNeighborsInterpol> interpolator;
  // Held for a whole array of queries, so calls on one object run one after the other while
  // separate objects run side by side.
  std::mutex busy;
  std::size_t siteCount = 0;
};

}  // namespace

void defineNaturalNeighbours(py::module_& module) {
  // Calling the Python object runs operator(), and len() gives the site count.
  py::class_<NaturalNeighbours>(module, "NaturalNeighbours", R"doc(NaturalNeighbours(sites, values)

Natural-neighbour (Laplace) interpolation of values known at scattered 3D
sites: it reproduces the values at the sites and linear functions inside
their convex hull, and is continuous.

sites: (N, 3) float32/float64 array, N >= 4, finite.
values: (N,) float32/float64 array, one finite value per site.

Call the object on an (Q, 3) array of query points to interpolate.)doc")
      .def(py::init<const py::object&, const py::object&>(), py::arg("sites"), py::arg("values"))
      .def("__call__", &NaturalNeighbours::operator(), py::arg("queries"),
           R"doc(__call__(queries) -> (values, codes)

Interpolates at every row of queries, an (Q, 3) float32/float64 array
(NaN allowed: such a row gets code 2).

Returns (values, codes): values a (Q,) float32 array, codes a (Q,) int32
array, per query:
  0  success (at a site, its own value);
  1  the interpolator has no mesh (memory ran out when building);
  2  the query lies outside the coordinate range of the mesh, has a NaN
     coordinate, or lies on a bounding point;
  3  a neighbour's number lay outside the sites (the value is a partial sum).
values[q] is 0 unless codes[q] is 0 or 3. The GIL is released while the
library works; one object serves one call at a time.)doc")
      .def("__len__", &NaturalNeighbours::size, "The number of sites.");
}

}  // namespace zormesh::python
