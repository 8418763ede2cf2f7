// Eigenvalues and eigenvectors of symmetric 3 x 3 matrices: the principal
// axes of a neighbourhood of points (its covariance), from which the
// surface fits take their normal and tangent directions.
#pragma once

namespace zormesh {

/// The eigenvectors of the symmetric 3 x 3 matrix `a`, as the columns of
/// `vectors` (orthonormal), and its eigenvalues, values[i] belonging to
/// column i, in no particular order. Cyclic Jacobi rotations: exact enough
/// after a few sweeps for a 3 x 3 matrix, and free of the cancellations of
/// the characteristic cubic's closed form.
///
/// Precondition: `a` symmetric with finite entries. `a` is overwritten (it
/// ends diagonal, up to rounding).
void symmetricEigen(double a[3][3], double values[3], double vectors[3][3]);

}  // namespace zormesh
