"""zormesh.NaturalNeighbours: natural-neighbour interpolation reproduces
linear functions inside the sites' hull and the values at the sites."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import zormesh

RNG = np.random.default_rng(21)
SITES = RNG.random((400, 3))


def linear(points):
    return 1.5 + 2.0 * points[:, 0] - 3.0 * points[:, 1] + 0.5 * points[:, 2]


@pytest.fixture(scope="module")
def interpolator():
    return zormesh.NaturalNeighbours(SITES, linear(SITES))


def test_linear_functions_are_reproduced_inside_the_hull(interpolator):
    queries = 0.2 + 0.6 * RNG.random((500, 3))  # well inside the unit cube's samples
    values, codes = interpolator(queries)
    assert values.shape == (500,) and codes.shape == (500,)
    assert values.dtype == np.float32 and codes.dtype == np.int32
    np.testing.assert_array_equal(codes, 0)
    np.testing.assert_allclose(values, linear(queries), atol=2e-4)


def test_values_at_the_sites_are_their_own(interpolator):
    values, codes = interpolator(SITES[:50])
    np.testing.assert_array_equal(codes, 0)
    np.testing.assert_array_equal(values, linear(SITES[:50]).astype(np.float32))


def test_queries_the_library_cannot_answer_get_code_2(interpolator):
    queries = np.array([[0.5, 0.5, 0.5], [np.nan, 0.5, 0.5], [1e6, 0.0, 0.0]])
    values, codes = interpolator(queries)
    assert codes.tolist() == [0, 2, 2]
    assert values[1] == 0 and values[2] == 0


@pytest.mark.parametrize("layout", [np.float32, np.float64, "F", "list"])
def test_query_layouts_agree(interpolator, layout):
    queries = 0.1 + 0.8 * np.random.default_rng(4).random((64, 3))
    reference = interpolator(queries.astype(np.float32))
    if layout == "F":
        variant = np.asfortranarray(queries.astype(np.float32))
    elif layout == "list":
        variant = queries.astype(np.float32).tolist()
    else:
        variant = queries.astype(layout).astype(np.float32).astype(layout)
    values, codes = interpolator(variant)
    np.testing.assert_array_equal(values, reference[0])
    np.testing.assert_array_equal(codes, reference[1])


def test_one_object_called_from_several_threads(interpolator):
    batches = [0.1 + 0.8 * np.random.default_rng(s).random((2000, 3)) for s in range(8)]
    sequential = [interpolator(b)[0] for b in batches]
    with ThreadPoolExecutor(max_workers=4) as pool:
        concurrent = list(pool.map(lambda b: interpolator(b)[0], batches))
    for got, expected in zip(concurrent, sequential):
        np.testing.assert_array_equal(got, expected)


def test_empty_query_array(interpolator):
    values, codes = interpolator(np.zeros((0, 3)))
    assert values.shape == (0,) and codes.shape == (0,)


def test_length_is_the_site_count(interpolator):
    assert len(interpolator) == len(SITES)


@pytest.mark.parametrize("sites, values, error, message", [
    (SITES[:3], linear(SITES[:3]), ValueError, "at least 4 rows"),
    (SITES, linear(SITES)[:-1], ValueError, "values must have shape (400,)"),
    (SITES, linear(SITES).reshape(-1, 1), ValueError, "values must have shape (400,)"),
    (SITES, np.where(np.arange(400) == 9, np.nan, linear(SITES)), ValueError, "row 9"),
    (SITES, np.arange(400), TypeError, "values must have dtype"),
    (SITES.astype(np.int16), linear(SITES), TypeError, "sites must have dtype"),
    (None, linear(SITES), TypeError, "sites must be"),
])
def test_bad_construction_raises(sites, values, error, message):
    with pytest.raises(error) as raised:
        zormesh.NaturalNeighbours(sites, values)
    assert message in str(raised.value)


@pytest.mark.parametrize("queries, error, message", [
    (np.zeros(3), ValueError, "queries must have shape (N, 3), got (3,)"),
    (np.zeros((4, 2)), ValueError, "queries must have shape (N, 3)"),
    (np.zeros((4, 3), dtype=np.complex64), TypeError, "queries must have dtype"),
])
def test_bad_queries_raise(interpolator, queries, error, message):
    with pytest.raises(error) as raised:
        interpolator(queries)
    assert message in str(raised.value)
