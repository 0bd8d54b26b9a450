/*
 * Implements a rigid transform holding a rotation matrix, a translation and cached ZYX Euler
 * angles in degrees. Setters write R and then refresh the cached angles, write them directly, or
 * leave them; getUserEulerAngleZYX derives them lazily while all three are near zero. Composition,
 * inverse, point transform and frame differences use only R and p, so frames they return carry
 * unset angles.
 */
#include "base/qmv_frame.h"

#include <cmath>
#include <sstream>

#include "base/math_utils.h"

namespace orvane::base {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kPi = 3.14159265358979323846;

// Products apply right to left: x first, then y, then z, so R = Rz * Ry * Rx.
Eigen::Matrix3d RotationFromEulerZYX(double z, double y, double x) {
  const Eigen::Quaterniond q = Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX());
  return q.toRotationMatrix();
}

// Angle times unit axis of a rotation matrix, through its quaternion; the
// angle lies in [0, pi].
Eigen::Vector3d RotationVector(const Eigen::Matrix3d& m) {
  const Eigen::AngleAxisd aa{Eigen::Quaterniond(m)};
  return aa.angle() * aa.axis();
}

}  // namespace

QmvFrame::QmvFrame()
    : rotation_(Eigen::Matrix3d::Identity()),
      translation_(Eigen::Vector3d::Zero()),
      userEulerAngle_(Eigen::Vector3d::Zero()) {}

// R is stored as given, not orthonormalised, and the user angles are derived from it at once.
QmvFrame::QmvFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation)
    : rotation_(rotation), translation_(translation), userEulerAngle_(Eigen::Vector3d::Zero()) {
  updateUserEulerAngle();
}

QmvFrame::~QmvFrame() = default;

// Exact compare, so equal R and p with one frame's user angles still unset are unequal.
bool QmvFrame::operator==(const QmvFrame& other) const {
  return translation_ == other.translation_ && rotation_ == other.rotation_ &&
         userEulerAngle_ == other.userEulerAngle_;
}

Eigen::Quaterniond QmvFrame::getQuat() const { return Eigen::Quaterniond(rotation_); }

Eigen::Vector4d QmvFrame::getQuatVec() const {
  const Eigen::Quaterniond q = getQuat();
  return {q.w(), q.x(), q.y(), q.z()};
}

Eigen::Matrix<double, 7, 1> QmvFrame::getPoseVec() const {
  Eigen::Matrix<double, 7, 1> v;
  v << translation_, getQuatVec();
  return v;
}

Eigen::Vector3d QmvFrame::getEulerAngleZYX() const {
  const Eigen::Matrix3d& r = rotation_;
  double z = std::atan2(r(1, 0), r(0, 0));
  double c = std::sqrt(r(2, 2) * r(2, 2) + r(2, 1) * r(2, 1));
  // A negative z gets pi added and c negated, picking the other ZYX solution (cos y < 0) of the
  // same R, so z ends in [0, pi].
  if (z < 0) {
    z += kPi;
    c = -c;
  }
  const double y = std::atan2(-r(2, 0), c);
  const double s1 = std::sin(z);
  const double c1 = std::cos(z);
  // Row 1 of Rz(z)^T R is [0, cos x, -sin x] whatever y is, so x stays defined at y = +-pi/2,
  // where c is zero.
  const double x = std::atan2(s1 * r(0, 2) - c1 * r(1, 2), c1 * r(1, 1) - s1 * r(0, 1));
  return {z, y, x};
}

Eigen::Matrix4d QmvFrame::getHomo() const {
  Eigen::Matrix4d h = Eigen::Matrix4d::Identity();
  h.topLeftCorner<3, 3>() = rotation_;
  h.topRightCorner<3, 1>() = translation_;
  return h;
}

Eigen::Vector3d QmvFrame::getUserEulerAngleZYX() {
  // Angles truly set to zero look unset and are re-derived on each call, hence not const.
  if (userEulerAngle_.norm() < 1e-9) updateUserEulerAngle();
  return userEulerAngle_;
}

std::string QmvFrame::str() const {
  const Eigen::Vector3d euler = getEulerAngleZYX();
  std::stringstream ss;
  // Both Euler blocks come from R; the degree line converts them rather than printing
  // userEulerAngle_.
  ss << "\ntranslation = " << translation_.transpose() << "\nrotation = \n"
     << rotation_ << "\nEulerAngleFromRot (rad) = \n"
     << euler << "\nUserEulerAngle (deg) = \n"
     << euler * kRadToDeg;
  return ss.str();
}

void QmvFrame::setRotVec(const Eigen::Vector4d& quat_vec) {
  rotation_ = Eigen::Quaterniond(quat_vec[0], quat_vec[1], quat_vec[2], quat_vec[3]).toRotationMatrix();
  updateUserEulerAngle();
}

void QmvFrame::setPoseVec(const Eigen::Matrix<double, 7, 1>& pose_vec) {
  translation_ = pose_vec.head<3>();
  setRotVec(pose_vec.tail<4>());
}

void QmvFrame::setEulerAngleZYX(double z, double y, double x) {
  rotation_ = RotationFromEulerZYX(z, y, x);
  // The given values are stored, not re-derived: z = -pi/2 keeps -90 here while getEulerAngleZYX
  // puts z in [0, pi].
  userEulerAngle_ = Eigen::Vector3d(z, y, x) * kRadToDeg;
}

void QmvFrame::setUserEulerAngleZYX(double z, double y, double x) {
  userEulerAngle_ = Eigen::Vector3d(z, y, x);
  rotation_ = RotationFromEulerZYX(z * kDegToRad, y * kDegToRad, x * kDegToRad);
}

void QmvFrame::setAxisAngleRotation(const Eigen::Vector3d& rotation_vec) {
  const double angle = rotation_vec.norm();
  // A zero vector gives angle 0 and a zero axis, which AngleAxis turns into the identity.
  const Eigen::Vector3d axis =
      rotation_vec.squaredNorm() > 0 ? Eigen::Vector3d(rotation_vec / angle) : Eigen::Vector3d::Zero();
  rotation_ = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
}

void QmvFrame::updateUserEulerAngle() { userEulerAngle_ = getEulerAngleZYX() * kRadToDeg; }

void QmvFrame::clear() {
  rotation_.setIdentity();
  translation_.setZero();
  userEulerAngle_.setZero();
}

void QmvFrame::orthonormalizeRotationMatrix() {
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr(rotation_);
  Eigen::Matrix3d q = qr.householderQ();
  // QR fixes each column only up to sign; take the sign of R's own column,
  // which makes the result the Gram-Schmidt one.
  for (int j = 0; j < 3; ++j) {
    // Q's columns being orthonormal, this dot product equals R(j, j); flipping where it is
    // negative makes R's diagonal positive.
    if (rotation_.col(j).dot(q.col(j)) < 0) q.col(j) = -q.col(j);
  }
  rotation_ = q;
}

Eigen::Vector3d QmvFrame::operator*(const Eigen::Vector3d& point) const {
  return rotation_ * point + translation_;
}

QmvFrame QmvFrame::operator*(const QmvFrame& other) const {
  QmvFrame out;
  out.rotation_ = rotation_ * other.rotation_;
  // The result's user angles are unset and derived on demand.
  out.translation_ = rotation_ * other.translation_ + translation_;
  return out;
}

QmvFrame QmvFrame::inverse() const {
  QmvFrame out;
  out.rotation_ = rotation_.transpose();
  out.translation_ = -out.rotation_ * translation_;
  return out;
}

double QmvFrame::computePosDistance(const QmvFrame& other) const {
  return (other.translation_ - translation_).norm();
}

bool QmvFrame::isEqual(const QmvFrame& other, double pos_tolerance, double rot_tolerance) const {
  if (computePosDistance(other) > pos_tolerance) return false;
  // The quaternion distance treats q and -q as one orientation.
  return _ComputeQuatDistanceVec(getQuatVec(), other.getQuatVec()) <= rot_tolerance;
}

Eigen::Vector3d QmvFrame::computeEulerAngleDistance(const QmvFrame& other) const {
  Eigen::Vector3d d = other.getEulerAngleZYX() - getEulerAngleZYX();
  for (int i = 0; i < 3; ++i) {
    if (d[i] < -kPi) {
      d[i] += 2.0 * kPi;
    } else if (d[i] > kPi) {
      d[i] = 2.0 * kPi - d[i];
    }
  }
  return d;
}

Eigen::Matrix<double, 6, 1> QmvFrame::computeRelativeVelocity(const QmvFrame& other, double dt) const {
  // General inverse: R need not be orthonormal here.
  const Eigen::Matrix3d r_inv = rotation_.inverse();
  Eigen::Matrix<double, 6, 1> v;
  v << r_inv * (translation_ - other.translation_) / dt, RotationVector(r_inv * other.rotation_) / dt;
  return v;
}

Eigen::Matrix<double, 6, 1> QmvFrame::operator-(const QmvFrame& other) const {
  Eigen::Matrix<double, 6, 1> v;
  // The rotation vector of R_other^T R is in the other frame's axes; R_other maps it into the
  // world.
  v << translation_ - other.translation_, other.rotation_ * RotationVector(other.rotation_.transpose() * rotation_);
  return v;
}

}  // namespace orvane::base
