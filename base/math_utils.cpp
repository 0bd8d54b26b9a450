/*
 * Stateless helpers over Eigen types: vector geometry, quaternion algebra and interpolation,
 * scalar rounding and wrapping, listing a sparse matrix's entries and a cubic solver. The
 * coefficient-wise quaternion operators support the logarithm, exponential and power, which
 * _SquadFirstDerivative combines, while _SquadQuaternion nests three calls of _SlerpQuaternion.
 * Vector4d quaternions are laid out as [w, x, y, z] and go through ToVec, whereas Eigen's coeffs()
 * are [x, y, z, w]. Nothing is kept between calls.
 */
#include "base/math_utils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvane::base {

namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Vector4d ToVec(const Eigen::Quaterniond& q) { return {q.w(), q.x(), q.y(), q.z()}; }

// Conversions that never hit the undefined double -> int cast: NaN maps to 0,
// anything beyond int saturates.
int SaturatingToInt(double integral) {
  // Callers pass an already rounded or floored value, so every finite value in [-2^31, 2^31) is
  // integral and fits; 2147483648.0 is 2^31, one past INT_MAX.
  if (std::isnan(integral)) return 0;
  if (integral >= 2147483648.0) return INT_MAX;
  if (integral < -2147483648.0) return INT_MIN;
  return static_cast<int>(integral);
}

}  // namespace

// ---- vectors ---------------------------------------------------------------

double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  // atan2 of |a x b| and a . b needs no normalisation and keeps its precision near 0 and pi, where
  // acos of a normalised dot product loses digits.
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  Eigen::Vector3d n = a.cross(b);
  // For parallel inputs the cross product is zero and a . b >= 0, so n stays zero and theta is 0;
  // the AngleAxis below then gives the identity whatever the axis.
  if (n.squaredNorm() > 0) {
    n /= n.norm();
  } else if (a.dot(b) < 0) {
    // Anti-parallel: no axis from the cross product, and cos(pi) * I = -I is
    // a reflection. Turn half a turn about any axis perpendicular to a,
    // crossing a with the basis vector it is least aligned with.
    Eigen::Index i;
    a.cwiseAbs().minCoeff(&i);
    n = a.cross(Eigen::Vector3d::Unit(i)).normalized();
    return 2.0 * n * n.transpose() - Eigen::Matrix3d::Identity();
  }
  const double theta = _ComputeVectorAngle(a, b);
  return Eigen::AngleAxisd(theta, n).toRotationMatrix();
}

bool _Is3PtCollinear(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  // The cross norm is twice the triangle's area, so the fixed threshold depends on scale: points
  // 1e-5 apart at a right angle give 1e-10 and count as collinear.
  return (b - a).cross(c - a).norm() < 1e-9;
}

Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v) {
  Eigen::Matrix3f m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

// ---- quaternion distance and unit test -------------------------------------

double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2) {
  // q and -q are the same rotation, so the shorter chord is taken: [1,0,0,0] against [-1,0,0,0]
  // gives |q1 + q2| = 0 and distance 0.
  return 2.0 * std::min((q1 + q2).norm(), (q1 - q2).norm());
}

double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return _ComputeQuatDistanceVec(ToVec(q1), ToVec(q2));
}

bool _IsUnitQuaternion(const Eigen::Quaterniond& q) { return std::abs(q.norm() - 1.0) < 1e-9; }

// ---- quaternion algebra ----------------------------------------------------

Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  // The Vector4d constructor reads storage order (x, y, z, w), the order coeffs() yields, so
  // components add one for one, with no reordering or normalisation.
  return Eigen::Quaterniond(Eigen::Vector4d(q1.coeffs() + q2.coeffs()));
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return Eigen::Quaterniond(Eigen::Vector4d(q1.coeffs() - q2.coeffs()));
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q) {
  return Eigen::Quaterniond(Eigen::Vector4d(-q.coeffs()));
}

Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s) {
  return Eigen::Quaterniond(Eigen::Vector4d(q.coeffs() * s));
}

Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s) {
  return Eigen::Quaterniond(Eigen::Vector4d(q.coeffs() / s));
}

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v) { return Eigen::Quaterniond(0.0, v.x(), v.y(), v.z()); }

Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q) {
  // For a unit q = (cos theta, sin theta u) this gives (0, theta u), with theta in [0, pi]; where
  // sin theta <= 1e-9 (q near 1 or -1) the zero quaternion is returned.
  const double theta = std::acos(q.w());
  const double s = std::sin(theta);
  Eigen::Quaterniond r(0.0, 0.0, 0.0, 0.0);
  if (s > 1e-9) r.vec() = theta * q.vec() / s;
  return r;
}

Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q) {
  // Only the vector part is read, which the logarithm leaves with w = 0; a vector shorter than
  // 1e-9 gives (cos|v|, 0, 0, 0).
  const double theta = q.vec().norm();
  Eigen::Quaterniond r(std::cos(theta), 0.0, 0.0, 0.0);
  if (theta > 1e-9) r.vec() = q.vec() * std::sin(theta) / theta;
  return r;
}

Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double p) {
  // exp(p log q): q = (cos theta, sin theta u) with p = 0.5 gives (cos(theta/2), sin(theta/2) u).
  return _QuaternionExponential(_QuaternionLogarithm(q) * p);
}

// ---- interpolation ----------------------------------------------------------

Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                          const double& t) {
  return q1.slerp(t, q2);
}

Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, double t,
                                    bool shortest_path) {
  double d = q1.coeffs().dot(q2.coeffs());
  // Nearly equal or nearly opposite inputs are the same rotation, so q1 is returned for every t.
  if (d > 0.999999999 || d < -0.999999999) return q1;

  Eigen::Quaterniond q = q2;
  if (shortest_path && d < 0) {
    q = -q;
    d = -d;
  }
  // Reached only with shortest_path false and d near -1; negating q brings d near +1 for the
  // linear blend below.
  if (std::abs(d + 1.0) < 1e-6) {
    q = -q;
    d = -d;
  }
  // Here sin(theta) is near zero and the slerp weights would divide by it, so a linear blend is
  // returned without renormalising.
  if (std::abs(d - 1.0) < 1e-6) return q1 * (1.0 - t) + q * t;

  const double theta = std::acos(d);
  Eigen::Quaterniond r = (q1 * std::sin((1.0 - t) * theta) + q * std::sin(t * theta)) / std::sin(theta);
  if (r.squaredNorm() > 0) return r / r.norm();
  return r;
}

Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                    const double& t) {
  // The outer weight 2t(1 - t) is 0 at both ends and 0.5 at t = 0.5, so the curve runs from q1 to
  // q2, pulled towards the s1-s2 slerp in between; no slerp takes the shorter arc.
  return _SlerpQuaternion(_SlerpQuaternion(q1, q2, t, false), _SlerpQuaternion(s1, s2, t, false),
                          2.0 * t * (1.0 - t), false);
}

Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                         const double& t) {
  const Eigen::Quaterniond a = _SlerpQuaternion(q1, q2, t, false);
  const Eigen::Quaterniond b = _SlerpQuaternion(s1, s2, t, false);
  const double h = 2.0 * t * (1.0 - t);

  // Product rule on a * (a* b)^h with slerp derivatives a log(q1* q2), b log(s1* s2) and h' = 2 -
  // 4t; conjugates stand in for inverses, so inputs are taken as unit quaternions.
  const Eigen::Quaterniond da = a * _QuaternionLogarithm(q1.conjugate() * q2);
  const Eigen::Quaterniond db = b * _QuaternionLogarithm(s1.conjugate() * s2);
  const Eigen::Quaterniond d = a.conjugate() * b;
  const Eigen::Quaterniond dd = a.conjugate() * db - _QuaternionPow(a, -2.0) * da * b;

  const Eigen::Quaterniond pow_h = _QuaternionPow(d, h);
  return da * pow_h +
         a * (_QuaternionLogarithm(d) * (2.0 - 4.0 * t) * pow_h + (_QuaternionPow(d, h - 1.0) * h) * dd);
}

// ---- dynamic-size vector comparisons ---------------------------------------

bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const double& tolerance) {
  // Different sizes never match; two empty vectors have distance 0 and pass any positive
  // tolerance.
  if (a.size() != b.size()) return false;
  return tolerance > (a - b).norm();
}

bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  if (lhs.size() != rhs.size()) throw std::invalid_argument("lhs and rhs cannot have different size");
  for (Eigen::Index i = 0; i < lhs.size(); ++i) {
    // Ties pass, so equal vectors, and two empty ones, satisfy both > and <.
    if (rhs[i] > lhs[i]) return false;
  }
  return true;
}

bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  if (lhs.size() != rhs.size()) throw std::invalid_argument("lhs and rhs cannot have different size");
  for (Eigen::Index i = 0; i < lhs.size(); ++i) {
    if (lhs[i] > rhs[i]) return false;
  }
  return true;
}

// ---- scalars ---------------------------------------------------------------

int _RoundToInt(double x) { return SaturatingToInt(std::round(x)); }
int _RoundToInt(float x) { return SaturatingToInt(static_cast<double>(std::roundf(x))); }
int _FloorToInt(double x) { return SaturatingToInt(std::floor(x)); }
int _FloorToInt(float x) { return SaturatingToInt(static_cast<double>(std::floor(x))); }

double _Wrap(double x, double lo, double hi) {
  const double span = hi - lo;
  if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(span)) {
    throw std::invalid_argument("[orvane::base::_Wrap] requires finite bounds with lo < hi");
  }
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();

  // A few whole spans away: step exactly as a plain loop would, so nearby
  // values keep the loop's rounding. Farther away, or where one step no
  // longer moves x, reduce with fmod (exact) in constant time.
  constexpr int kMaxSteps = 256;
  if (x > hi) {
    double y = x;
    for (int i = 0; i < kMaxSteps && y > hi; ++i) y -= span;
    if (y <= hi) return y;
    // After 256 steps without landing (x beyond about 256 spans, or a span too small to move y)
    // fmod gives the exact remainder; zero maps to hi, and nextafter and the clamp keep the
    // rounded lo + m inside (lo, hi].
    const double m = std::fmod(x - hi, span);
    if (m == 0) return hi;
    double r = lo + m;
    if (r <= lo) r = std::nextafter(lo, hi);
    if (r > hi) r = hi;
    return r;
  }
  if (x < lo) {
    double y = x;
    for (int i = 0; i < kMaxSteps && y < lo; ++i) y += span;
    if (y >= lo) return y;
    const double m = std::fmod(lo - x, span);
    if (m == 0) return lo;
    double r = hi - m;
    if (r >= hi) r = std::nextafter(hi, lo);
    if (r < lo) r = lo;
    return r;
  }
  return x;
}

double _Smoothstep(double e0, double e1, double x) {
  // t is x's fraction of the way from e0 to e1, clamped to [0, 1], then 3t^2 - 2t^3: x midway
  // gives 0.5; e1 < e0 reverses the ramp.
  const double t = (x - e0) / (e1 - e0);
  if (t < 0) return 0.0;
  if (t > 1) return 1.0;
  return t * t * (3.0 - 2.0 * t);
}

std::uint32_t _Factorial(std::uint32_t n) {
  std::uint32_t r = 1;
  // 0 and 1 skip the loop and give 1; 12! = 479001600 is the largest that fits, so from 13 on the
  // product wraps.
  for (std::uint32_t k = 2; k <= n; ++k) r *= k;  // wraps modulo 2^32
  return r;
}

// ---- other -----------------------------------------------------------------

void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* rows, Eigen::VectorXi* cols,
                          Eigen::VectorXd* values) {
  if (rows == nullptr) throw std::invalid_argument("Input param <vr> is nullptr");
  if (cols == nullptr) throw std::invalid_argument("Input param <vc> is nullptr");
  if (values == nullptr) throw std::invalid_argument("Input param <vs> is nullptr");

  // nonZeros counts stored entries, explicit zeros included, so there is one slot per entry the
  // loops visit and k ends at n.
  const Eigen::Index n = m.nonZeros();
  rows->resize(n);
  cols->resize(n);
  values->resize(n);
  // InnerIterator walks a column's stored entries in both the compressed
  // and the uncompressed form.
  Eigen::Index k = 0;
  for (Eigen::Index j = 0; j < m.outerSize(); ++j) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(m, j); it; ++it, ++k) {
      (*rows)[k] = static_cast<int>(it.row());
      (*cols)[k] = static_cast<int>(it.col());
      (*values)[k] = it.value();
    }
  }
}

Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double eps) {
  // c equals log(2 cosh(e n)) / e, written so nothing overflows for large n; it is at least n, is
  // ln 2 / e at n = 0 (zero v gives zero), and tends to n as n grows.
  const double e = std::abs(eps) + 1e-9;
  const double n = v.norm();
  const double c = n + std::log1p(std::exp(-2.0 * e * n)) / e;
  return v / c;
}

void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots) {
  roots.clear();
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double d = r * r - q * q * q;
  const double shift = a / 3.0;

  if (d > 0) {
    const double s = r >= 0 ? -1.0 : 1.0;
    // big has the sign opposite to R, and D > 0 makes |big| > 0, so q / big is defined.
    const double big = s * std::cbrt(std::abs(r) + std::sqrt(d));
    roots.push_back(big + q / big - shift);
    return;
  }
  // With D <= 0, Q <= 0 forces R^2 <= Q^3 <= 0, so R = Q = 0.
  if (q <= 0) {
    // Triple root (Q = R = 0): the angle below would be 0/0.
    roots.assign(3, -shift);
    return;
  }
  // Example x^3 - 6x^2 + 11x - 6: Q = 1/3, R = 0, theta = pi/2, k = -2/sqrt(3) and shift = -2, so
  // the three lines give 1, 2 and 3.
  const double theta = std::acos(r / std::sqrt(q * q * q));
  const double k = -2.0 * std::sqrt(q);
  roots.push_back(k * std::cos(theta / 3.0) - shift);
  roots.push_back(k * std::cos((theta - 2.0 * kPi) / 3.0) - shift);
  roots.push_back(k * std::cos((theta + 2.0 * kPi) / 3.0) - shift);
}

}  // namespace orvane::base
