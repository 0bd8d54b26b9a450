/*
 * Unit tests for the orvane::base math helpers: vector angles and rotations, quaternion algebra,
 * slerp and squad, element-wise vector comparisons, saturating rounding, interval wrapping,
 * smoothstep, factorial, sparse non-zero extraction, soft norm and cubic roots. Most tests run a
 * table of named cases under SCOPED_TRACE, so a failing row names itself. EXPECT_EQ or a zero
 * tolerance pins results expected to be exact; tolerances appear only where rounding is expected.
 */
#include "base/math_utils.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orvane::base;  // NOLINT: operators on Eigen types live there
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares raw coefficients, so q and -q count as different here, and a tolerance of 0 demands
// exact equality.
void ExpectQuatNear(const Quaterniond& got, const Quaterniond& want, double tol) {
  EXPECT_LE((got.coeffs() - want.coeffs()).norm(), tol)
      << "got " << got.coeffs().transpose() << " want " << want.coeffs().transpose();
}

Eigen::VectorXd Vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

// ---- vectors ---------------------------------------------------------------

TEST(MathVectors, AngleAndCollinearity) {
  EXPECT_DOUBLE_EQ(_ComputeVectorAngle({1, 0, 0}, {0, 1, 0}), kPi / 2);
  EXPECT_DOUBLE_EQ(_ComputeVectorAngle({1, 0, 0}, {-2, 0, 0}), kPi);
  // EXPECT_EQ, not DOUBLE_EQ: parallel vectors must give exactly zero.
  EXPECT_EQ(_ComputeVectorAngle({1, 0, 0}, {3, 0, 0}), 0.0);

  EXPECT_FALSE(_Is3PtCollinear({0, 0, 0}, {1, 0, 0}, {0, 1e-9, 0}));  // norm equals the bound
  EXPECT_TRUE(_Is3PtCollinear({0, 0, 0}, {1, 0, 0}, {0, 1e-10, 0}));
  // Points on one line count as collinear even when the third lies on the far side of the first.
  EXPECT_TRUE(_Is3PtCollinear({1, 1, 1}, {2, 2, 2}, {-3, -3, -3}));

  const Vector3d v(0.3, -1.2, 2.5), u(-0.7, 0.4, 1.1);
  // Both the double and float overloads must reproduce the cross product.
  EXPECT_TRUE((_SkewSymmetricMatrix(v) * u).isApprox(v.cross(u), 1e-15));
  const Eigen::Vector3f vf = v.cast<float>(), uf = u.cast<float>();
  EXPECT_TRUE((_SkewSymmetricMatrix(vf) * uf).isApprox(vf.cross(uf), 1e-6f));
}

TEST(MathVectors, RotationBetweenVectors) {
  Eigen::Matrix3d quarter;
  quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  // A quarter turn about z, which maps x onto y.
  EXPECT_TRUE(_ComputeRotationMatrix({1, 0, 0}, {0, 1, 0}).isApprox(quarter, 1e-15));
  // Parallel inputs must give the identity exactly.
  EXPECT_EQ(_ComputeRotationMatrix({1, 0, 0}, {3, 0, 0}), Eigen::Matrix3d::Identity());

  // Every result must be a proper rotation carrying a's direction onto b's;
  // the anti-parallel pairs used to give -I, a reflection.
  struct Case {
    const char* name;
    Vector3d a, b;
  };
  const Case kCases[] = {
      {"general", {1, 2, 3}, {-2, 0.5, 1}},
      {"anti-parallel x", {1, 0, 0}, {-2, 0, 0}},
      {"anti-parallel z", {0, 0, 1}, {0, 0, -5}},
      {"anti-parallel diagonal", {1, 1, 1}, {-1, -1, -1}},
      {"anti-parallel general", {0.3, -2, 0.7}, {-0.6, 4, -1.4}},
  };
  // Orthogonality plus determinant +1 rule out reflections; the last check confirms a's direction
  // lands on b's.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix3d r = _ComputeRotationMatrix(c.a, c.b);
    EXPECT_TRUE((r.transpose() * r).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((r * c.a.normalized()).isApprox(c.b.normalized(), 1e-12)) << r;
  }
}

// ---- quaternions -------------------------------------------------------------

TEST(MathQuaternions, DistanceUnitTestAndAlgebra) {
  const Quaterniond q = Quaterniond(0.3, -0.5, 0.1, 0.8).normalized();
  // q and -q are the same rotation, so their distance must be exactly zero.
  EXPECT_EQ(_ComputeQuatDistance(q, -q), 0.0);
  // The vector and quaternion overloads must agree, both giving 2√2 for these two unit
  // quaternions.
  EXPECT_DOUBLE_EQ(_ComputeQuatDistanceVec({1, 0, 0, 0}, {0, 1, 0, 0}), 2 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(_ComputeQuatDistance(Quaterniond(1, 0, 0, 0), Quaterniond(0, 1, 0, 0)), 2 * std::sqrt(2.0));

  // The unit test's bound on w lies between deviations of 5e-10 (accepted) and 2e-9 (rejected).
  EXPECT_TRUE(_IsUnitQuaternion(Quaterniond(1 + 5e-10, 0, 0, 0)));
  EXPECT_FALSE(_IsUnitQuaternion(Quaterniond(1 + 2e-9, 0, 0, 0)));

  const Quaterniond a(1, 2, 3, 4), b(0.5, -1, 0, 2);
  // The operators act coefficient by coefficient and exactly, hence the zero tolerance.
  ExpectQuatNear(a + b, Quaterniond(1.5, 1, 3, 6), 0);
  ExpectQuatNear(a - b, Quaterniond(0.5, 3, 3, 2), 0);
  ExpectQuatNear(-a, Quaterniond(-1, -2, -3, -4), 0);
  ExpectQuatNear(a * 2.0, Quaterniond(2, 4, 6, 8), 0);
  ExpectQuatNear(a / 2.0, Quaterniond(0.5, 1, 1.5, 2), 0);
  ExpectQuatNear(_PureQuaternion({1, 2, 3}), Quaterniond(0, 1, 2, 3), 0);
}

TEST(MathQuaternions, LogExpPow) {
  ExpectQuatNear(_QuaternionLogarithm(Quaterniond::Identity()), Quaterniond(0, 0, 0, 0), 0);
  // Only the vector part is exponentiated: a scalar-only input gives the identity exactly.
  ExpectQuatNear(_QuaternionExponential(Quaterniond(5, 0, 0, 0)), Quaterniond::Identity(), 0);

  const Quaterniond q(Eigen::AngleAxisd(1.2, Vector3d(1, -1, 2).normalized()));
  ExpectQuatNear(_QuaternionPow(q, 1.0), q, 1e-12);
  // A power of 0.5 halves the rotation angle, 1.2 to 0.6, about the same axis.
  ExpectQuatNear(_QuaternionPow(q, 0.5), Quaterniond(Eigen::AngleAxisd(0.6, Vector3d(1, -1, 2).normalized())),
                 1e-12);
  ExpectQuatNear(_QuaternionExponential(_QuaternionLogarithm(q)), q, 1e-12);
  // w = -1: sin(acos(-1)) is below the threshold, so the logarithm is zero.
  ExpectQuatNear(_QuaternionPow(Quaterniond(-1, 0, 0, 0), 1.0), Quaterniond::Identity(), 0);
}

TEST(MathQuaternions, SlerpBranches) {
  const Quaterniond id = Quaterniond::Identity();
  const Quaterniond q = Quaterniond(Eigen::AngleAxisd(0.8, Vector3d(0, 1, 1).normalized()));
  // near_opposite's dot with the identity is -0.9999995, and half's dot is -0.5; half is 2π/3 away
  // along the longer arc.
  const double w_near = -0.9999995, w_half = -0.5;
  const Quaterniond near_opposite(w_near, std::sqrt(1 - w_near * w_near), 0, 0);
  const Quaterniond half(w_half, std::sqrt(1 - w_half * w_half), 0, 0);
  const double longer = 0.3 * 2 * kPi / 3, shorter = 0.3 * kPi / 3;

  struct Case {
    const char* name;
    Quaterniond q1, q2;
    double t;
    bool shortest;
    Quaterniond want;
  };
  // Worked case "nearly opposite": q2 is flipped to (0.9999995, -0.001) and blended linearly at t
  // 0.3. That gives w = 0.7 + 0.3 × 0.9999995 = 0.99999985 and x = -0.0003, with or without
  // `shortest`. For half, the longer arc covers 0.3 × 2π/3; flipping for the shorter arc covers
  // 0.3 × π/3 with x negated.
  const Case kCases[] = {
      {"same, t 0.3", q, q, 0.3, false, q},
      {"same, t 1, shortest", q, q, 1.0, true, q},
      {"opposite, t 0.7", q, -q, 0.7, false, q},
      {"opposite, t 1, shortest", q, -q, 1.0, true, q},
      // Flipped and blended linearly: not normalised (norm 0.999999895).
      {"nearly opposite", id, near_opposite, 0.3, false, Quaterniond(0.99999985, -0.0003, 0, 0)},
      {"nearly opposite, shortest", id, near_opposite, 0.3, true, Quaterniond(0.99999985, -0.0003, 0, 0)},
      {"longer arc", id, half, 0.3, false, Quaterniond(std::cos(longer), std::sin(longer), 0, 0)},
      {"shorter arc", id, half, 0.3, true, Quaterniond(std::cos(shorter), -std::sin(shorter), 0, 0)},
      {"ordinary", id, q, 0.25, false, Quaterniond(Eigen::AngleAxisd(0.2, Vector3d(0, 1, 1).normalized()))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectQuatNear(_SlerpQuaternion(c.q1, c.q2, c.t, c.shortest), c.want, 1e-9);
  }
  // Eigen's slerp takes the shorter arc on its own.
  ExpectQuatNear(_InterpolateQuaternion(id, half, 0.3), Quaterniond(std::cos(shorter), -std::sin(shorter), 0, 0),
                 1e-12);
  // _InterpolateQuaternion must equal _SlerpQuaternion with `shortest` set.
  ExpectQuatNear(_InterpolateQuaternion(id, q, 0.25), _SlerpQuaternion(id, q, 0.25, true), 1e-12);
}

TEST(MathQuaternions, SquadAndItsDerivative) {
  const Quaterniond q1(Eigen::AngleAxisd(0.4, Vector3d(1, 0, 0)));
  const Quaterniond q2(Eigen::AngleAxisd(1.3, Vector3d(0, 1, 1).normalized()));
  const Quaterniond s1(Eigen::AngleAxisd(0.9, Vector3d(1, 2, 0).normalized()));
  const Quaterniond s2(Eigen::AngleAxisd(-0.5, Vector3d(0, 0, 1)));
  ExpectQuatNear(_SquadQuaternion(q1, q2, s1, s2, 0.0), q1, 1e-12);
  ExpectQuatNear(_SquadQuaternion(q1, q2, s1, s2, 1.0), q2, 1e-12);
  ExpectQuatNear(_SquadQuaternion(q1, -q1, s1, s2, 1.0), q1, 1e-12);  // opposite: slerp keeps q1

  // About one axis all factors commute, where the derivative is exact:
  // compare with central differences.
  const Vector3d axis = Vector3d(1, -2, 0.5).normalized();
  // Rotations about a single axis commute, which makes the derivative formula exact for
  // comparison.
  const auto about = [&](double angle) { return Quaterniond(Eigen::AngleAxisd(angle, axis)); };
  const Quaterniond a1 = about(0.2), a2 = about(1.4), c1 = about(0.5), c2 = about(1.0);
  for (double t : {0.1, 0.35, 0.5, 0.8}) {
    SCOPED_TRACE(t);
    // With h = 1e-6, the central difference is accurate to about h² plus rounding near 1e-10, well
    // inside the 1e-6 tolerance.
    const double h = 1e-6;
    const Quaterniond fd =
        (_SquadQuaternion(a1, a2, c1, c2, t + h) - _SquadQuaternion(a1, a2, c1, c2, t - h)) / (2 * h);
    ExpectQuatNear(_SquadFirstDerivative(a1, a2, c1, c2, t), fd, 1e-6);
  }
}

// ---- vector comparisons ----------------------------------------------------

TEST(MathVectorComparisons, Table) {
  struct Case {
    const char* name;
    Eigen::VectorXd a, b;
    double tol;
    bool within, greater, less;
  };
  // Columns follow the cases. Tolerance is strict: equal vectors at tolerance 0 are not within it,
  // and 0.5 apart needs more than 0.5. Operators > and < act element-wise and inclusively: equal
  // vectors satisfy both, and crossed vectors satisfy neither. A NaN element never counts as
  // exceeding, and empty vectors satisfy all three.
  const Case kCases[] = {
      {"equal, tolerance 0", Vec({1, 2}), Vec({1, 2}), 0.0, false, true, true},
      {"0.5 apart, tolerance 0.5", Vec({1, 2}), Vec({1, 2.5}), 0.5, false, false, true},
      {"0.5 apart, tolerance 0.6", Vec({1, 2}), Vec({1, 2.5}), 0.6, true, false, true},
      {"crossed", Vec({1, 2}), Vec({2, 1}), 10.0, true, false, false},
      {"above", Vec({3, 2}), Vec({2, 2}), 0.5, false, true, false},
      {"empty", Eigen::VectorXd(), Eigen::VectorXd(), 1e-12, true, true, true},
      {"NaN never exceeds", Vec({kNaN, 1}), Vec({0, 1}), 1.0, false, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_IsEqualWithinTolerance(c.a, c.b, c.tol), c.within);
    EXPECT_EQ(c.a > c.b, c.greater);
    EXPECT_EQ(c.a < c.b, c.less);
  }

  // On a size mismatch the tolerance check returns false, while > and < throw
  // std::invalid_argument with a fixed message.
  EXPECT_FALSE(_IsEqualWithinTolerance(Vec({1}), Vec({1, 2}), 10.0));
  for (bool greater : {true, false}) {
    try {
      (void)(greater ? Vec({1}) > Vec({1, 2}) : Vec({1}) < Vec({1, 2}));
      ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "lhs and rhs cannot have different size");
    }
  }
}

// ---- scalars ---------------------------------------------------------------

TEST(MathScalars, RoundAndFloor) {
  struct Case {
    double x;
    int round, floor;
  };
  // Rounding goes half away from zero (2.5 to 3, -2.5 to -3). Both functions saturate at INT_MIN
  // and INT_MAX, including ±inf, and NaN maps to 0.
  const Case kCases[] = {
      {2.5, 3, 2},
      {-2.5, -3, -3},
      {-0.5, -1, -1},
      {0.49, 0, 0},
      {2147483647.0, INT_MAX, INT_MAX},
      {2147483647.4, INT_MAX, INT_MAX},
      {-2147483648.0, INT_MIN, INT_MIN},
      {-2147483648.7, INT_MIN, INT_MIN},  // floor would be one below INT_MIN
      {2147483647.5, INT_MAX, INT_MAX},   // rounds to INT_MAX + 1
      {1e300, INT_MAX, INT_MAX},
      {-1e300, INT_MIN, INT_MIN},
      {kInf, INT_MAX, INT_MAX},
      {-kInf, INT_MIN, INT_MIN},
      {kNaN, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(_RoundToInt(c.x), c.round);
    EXPECT_EQ(_FloorToInt(c.x), c.floor);
    const float xf = static_cast<float>(c.x);
    // The float overloads are checked only where a float holds x exactly. For example,
    // 2147483647.0 becomes 2147483648 as a float and is skipped; NaN is always checked.
    if (static_cast<double>(xf) == c.x || std::isnan(c.x)) {
      EXPECT_EQ(_RoundToInt(xf), c.round);
      EXPECT_EQ(_FloorToInt(xf), c.floor);
    }
  }
  // Floats beyond the int range saturate too.
  EXPECT_EQ(_RoundToInt(3e9f), INT_MAX);
  EXPECT_EQ(_FloorToInt(-3e9f), INT_MIN);
}

// The plain stepping loop, for inputs a few spans away.
double SteppingWrap(double x, double lo, double hi) {
  if (x > hi) {
    while (x > hi) x -= hi - lo;
  } else {
    while (x < lo) x += hi - lo;
  }
  return x;
}

TEST(MathScalars, Wrap) {
  struct Case {
    double x, lo, hi, want;
  };
  // Values already in [lo, hi] are unchanged, hi included. Far values must match stepping exactly
  // where the result is representable.
  const Case kCases[] = {
      {7.5, 0, 2, 1.5},
      {-7.5, 0, 2, 0.5},
      {2, 0, 2, 2},
      {0, 0, 2, 0},
      {4, 0, 2, 2},  // above lands in (lo, hi]
      {-4, 0, 2, 0},  // below lands in [lo, hi)
      {370, -180, 180, 10},
      {-540, -180, 180, -180},
      {540, -180, 180, 180},
      // Far away: reduced without stepping, exactly where representable.
      {2000001.5, 0, 2, 1.5},
      {-2000001.5, 0, 2, 0.5},
      {4e6, 0, 2, 2},
      {-4e6, 0, 2, 0},
      {360.0 * 1e9 + 10, -180, 180, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.x << " in [" << c.lo << ", " << c.hi << "]");
    EXPECT_EQ(_Wrap(c.x, c.lo, c.hi), c.want);
  }

  // Ordinary inputs: bit for bit what stepping gives.
  for (double x = -25.0; x <= 25.0; x += 0.37) {
    // Across a grid of step 0.37 from -25 to 25 and four intervals, _Wrap must match stepping bit
    // for bit.
    for (const auto& [lo, hi] : {std::pair{0.0, 2.0}, {-kPi, kPi}, {0.1, 0.3}, {-180.0, 180.0}}) {
      EXPECT_EQ(_Wrap(x, lo, hi), SteppingWrap(x, lo, hi)) << x << " in [" << lo << ", " << hi << "]";
    }
  }

  // Huge and non-finite values return at once.
  for (double x : {1e300, -1e300, std::numeric_limits<double>::max(), 1e17 + 3}) {
    SCOPED_TRACE(x);
    // For these magnitudes only the range is checked, since no exact reduction is representable.
    const double r = _Wrap(x, -kPi, kPi);
    EXPECT_GE(r, -kPi);
    EXPECT_LE(r, kPi);
  }
  // Infinite or NaN inputs give NaN rather than throwing.
  EXPECT_TRUE(std::isnan(_Wrap(kInf, 0, 1)));
  EXPECT_TRUE(std::isnan(_Wrap(-kInf, 0, 1)));
  EXPECT_TRUE(std::isnan(_Wrap(kNaN, 0, 1)));

  struct Bad {
    double lo, hi;
  };
  // Invalid intervals are empty or reversed, have a NaN or infinite bound, or have a span that
  // overflows to infinity. Each must throw. rfind(prefix, 0) == 0 checks only that the message
  // starts with the function's tag.
  for (const auto& b : {Bad{1, 1}, Bad{2, 1}, Bad{kNaN, 1}, Bad{0, kInf}, Bad{-kInf, 0},
                        Bad{-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}}) {
    SCOPED_TRACE(testing::Message() << b.lo << ", " << b.hi);
    try {
      (void)_Wrap(0.5, b.lo, b.hi);
      ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[orvane::base::_Wrap] ", 0), 0u) << e.what();
    }
  }
}

TEST(MathScalars, SmoothstepAndFactorial) {
  EXPECT_EQ(_Smoothstep(0, 1, 0.5), 0.5);
  EXPECT_EQ(_Smoothstep(0, 1, -1), 0.0);
  EXPECT_EQ(_Smoothstep(0, 1, 2), 1.0);
  // Reversed edges are accepted: 1.5 between 2 and 1 still gives 0.5.
  EXPECT_EQ(_Smoothstep(2, 1, 1.5), 0.5);
  EXPECT_EQ(_Smoothstep(1, 1, 0), 0.0);
  EXPECT_EQ(_Smoothstep(1, 1, 2), 1.0);
  // With equal edges the result steps from 0 below to 1 above, and x exactly at the edge gives
  // NaN.
  EXPECT_TRUE(std::isnan(_Smoothstep(1, 1, 1)));

  EXPECT_EQ(_Factorial(0), 1u);
  EXPECT_EQ(_Factorial(1), 1u);
  EXPECT_EQ(_Factorial(12), 479001600u);
  EXPECT_EQ(_Factorial(13), 1932053504u);  // 13! modulo 2^32
}

// ---- other -----------------------------------------------------------------

TEST(MathOther, SparseNonZeros) {
  // Column-major order puts (2, 0) before (0, 1), although (0, 1) was inserted last.
  Eigen::SparseMatrix<double> compressed(3, 3);
  compressed.insert(2, 0) = 5;
  compressed.insert(0, 1) = 7;
  compressed.makeCompressed();

  Eigen::SparseMatrix<double> uncompressed(3, 3);
  uncompressed.reserve(Eigen::VectorXi::Constant(3, 2));  // room left in each column
  uncompressed.insert(1, 2) = 4;
  // The explicitly stored zero must be reported like any other stored element.
  uncompressed.insert(0, 2) = 0;  // an explicitly stored zero
  uncompressed.insert(2, 0) = -1;
  ASSERT_FALSE(uncompressed.isCompressed());

  struct Case {
    const char* name;
    const Eigen::SparseMatrix<double>& m;
    std::vector<int> rows, cols;
    std::vector<double> values;
  };
  const Case kCases[] = {
      {"compressed, column order", compressed, {2, 0}, {0, 1}, {5, 7}},
      {"uncompressed, storage order", uncompressed, {2, 0, 1}, {0, 2, 2}, {-1, 0, 4}},
      {"empty", Eigen::SparseMatrix<double>(4, 4), {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Outputs start with stale content of the wrong size, to show they are resized and
    // overwritten.
    Eigen::VectorXi rows = Eigen::VectorXi::Constant(9, -9), cols = rows;  // stale content
    Eigen::VectorXd values = Eigen::VectorXd::Constant(1, 9);
    _FindNonZeroElements(c.m, &rows, &cols, &values);
    EXPECT_EQ(std::vector<int>(rows.data(), rows.data() + rows.size()), c.rows);
    EXPECT_EQ(std::vector<int>(cols.data(), cols.data() + cols.size()), c.cols);
    EXPECT_EQ(std::vector<double>(values.data(), values.data() + values.size()), c.values);
  }

  // A null output throws before anything is touched.
  Eigen::VectorXi rows = Eigen::VectorXi::Constant(1, 42), cols = rows;
  Eigen::VectorXd values = Eigen::VectorXd::Constant(1, 42);
  struct Null {
    Eigen::VectorXi* r;
    Eigen::VectorXi* c;
    Eigen::VectorXd* v;
    const char* what;
  };
  // The arguments are checked in the order vr, vc, vs, so the first null named is reported. The
  // asserts after each throw show the outputs are untouched.
  for (const auto& n : {Null{nullptr, &cols, &values, "Input param <vr> is nullptr"},
                        Null{&rows, nullptr, &values, "Input param <vc> is nullptr"},
                        Null{&rows, &cols, nullptr, "Input param <vs> is nullptr"},
                        Null{nullptr, nullptr, nullptr, "Input param <vr> is nullptr"}}) {
    try {
      _FindNonZeroElements(compressed, n.r, n.c, n.v);
      ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), n.what);
    }
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], 42);
    EXPECT_EQ(cols[0], 42);
    EXPECT_EQ(values[0], 42);
  }
}

TEST(MathOther, SoftNorm) {
  // The divisor exceeds the plain norm 5, so the result is shorter than a unit vector.
  const Eigen::VectorXd r = _SoftNorm(Vec({3, 4}), 0.5);
  EXPECT_NEAR(r[0], 3 / 5.013430696817518, 1e-15);
  EXPECT_NEAR(r[1], 4 / 5.013430696817518, 1e-15);
  EXPECT_EQ(_SoftNorm(Eigen::VectorXd(), 0.5).size(), 0);
  EXPECT_LT(_SoftNorm(Vec({1e-3, 0}), 0.0).norm(), 1.0);
}

TEST(MathOther, CubicRealRoots) {
  struct Case {
    const char* name;
    double a, b, c;
    std::vector<double> want;
  };
  // Roots of x³ + ax² + bx + c in ascending order, with repeated roots listed once per
  // multiplicity. Example: -6, 11, -6 is (x-1)(x-2)(x-3). x³ + x has 0 as its only real root.
  const Case kCases[] = {
      {"three distinct, in order", -6, 11, -6, {1, 2, 3}},
      {"one real", 0, 0, -8, {2}},
      {"x^3 + x", 0, 1, 0, {0}},
      {"double root listed twice", 0, -3, 2, {-2, 1, 1}},
      {"triple root at 1", -3, 3, -1, {1, 1, 1}},
      {"triple root at 0", 0, 0, 0, {0, 0, 0}},
      {"triple root at -2", 6, 12, 8, {-2, -2, -2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Prefilled entries must be replaced, so the size check also catches appending.
    std::vector<double> roots = {99, 98};  // replaced, not appended to
    _CubicEquationRealRoots(c.a, c.b, c.c, roots);
    ASSERT_EQ(roots.size(), c.want.size());
    for (size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(roots[i], c.want[i], 1e-9) << i;
  }
}

}  // namespace
