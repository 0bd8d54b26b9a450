#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/Sparse>

// Quaternion, vector and scalar helpers around Eigen's types.
// A quaternion vector is [w, x, y, z]; Eigen::Quaterniond stores x, y, z, w.
namespace orvane::base {

// ---- vectors ---------------------------------------------------------------

// Angle between a and b in [0, pi].
double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
// Rotation that turns the direction of a into that of b. Anti-parallel vectors
// give a half turn about an axis perpendicular to a.
Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
bool _Is3PtCollinear(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c);
// [v]x, so that _SkewSymmetricMatrix(v) * u == v.cross(u).
Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v);
Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v);

// ---- quaternion distance and unit test -------------------------------------

// 2 * min(|q1 + q2|, |q1 - q2|): q and -q are at distance 0.
double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2);
double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
bool _IsUnitQuaternion(const Eigen::Quaterniond& q);

// ---- quaternion algebra (coefficient-wise) ---------------------------------

Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q);
Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s);
Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s);

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v);
// Logarithm and power assume a unit quaternion.
Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double p);

// ---- interpolation ----------------------------------------------------------

// Eigen's slerp.
Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                          const double& t);
// Own slerp: returns q1 for (nearly) parallel or opposite inputs, blends
// linearly when nearly so, and takes the shorter arc when shortest_path is set.
Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, double t,
                                    bool shortest_path);
// Spherical quadrangle interpolation from q1 to q2 with inner controls s1, s2.
Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                    const double& t);
Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                         const double& t);

// ---- dynamic-size vector comparisons ---------------------------------------

bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const double& tolerance);
// Element-wise and not strict: true when no element of lhs is below (>) or
// above (<) its partner. Throw std::invalid_argument on a size mismatch.
bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);
bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);

// ---- scalars ---------------------------------------------------------------

// Halves away from zero. NaN gives 0; results outside int saturate to
// INT_MIN / INT_MAX.
int _RoundToInt(double x);
int _RoundToInt(float x);
// Same NaN and saturation rules.
int _FloorToInt(double x);
int _FloorToInt(float x);
// Brings x into [lo, hi] by whole spans hi - lo: a value above lands in
// (lo, hi], one below in [lo, hi). Bounded time for any x; a non-finite x
// gives NaN. Throws std::invalid_argument unless lo < hi, both finite.
double _Wrap(double x, double lo, double hi);
double _Smoothstep(double e0, double e1, double x);
// n! modulo 2^32.
std::uint32_t _Factorial(std::uint32_t n);

// ---- other -----------------------------------------------------------------

// Lists every stored entry of m, column by column. Throws
// std::invalid_argument for a null output before touching any of them.
void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* rows, Eigen::VectorXi* cols,
                          Eigen::VectorXd* values);
// v divided by a smooth bound of its norm that never falls below the norm.
Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double eps);
// Replaces roots by the real roots of x^3 + a x^2 + b x + c (multiple roots
// repeated).
void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots);

}  // namespace orvane::base
