#pragma once

#include <string>

#include <Eigen/Dense>
#include <Eigen/Geometry>

namespace orvane::base {

// A rigid frame: rotation R and translation p, plus the orientation as ZYX
// Euler angles in degrees as last set or derived (the "user" angles).
// Quaternion vectors are [w, x, y, z]; pose vectors [x, y, z, qw, qx, qy, qz];
// Euler triples are (z, y, x) with R = Rz(z) * Ry(y) * Rx(x).
//
// R and the user angles are not kept in step: each setter says whether it
// refreshes them, and all-zero user angles count as unset. R is not forced to
// stay orthonormal (a non-unit quaternion scales it); see
// orthonormalizeRotationMatrix.
class QmvFrame {
 public:
  QmvFrame();
  QmvFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation);
  QmvFrame(const QmvFrame&) = default;
  QmvFrame& operator=(const QmvFrame&) = default;
  virtual ~QmvFrame();

  // Exact element-wise comparison of translation, rotation and user angles.
  bool operator==(const QmvFrame& other) const;

  Eigen::Quaterniond getQuat() const;
  Eigen::Vector4d getQuatVec() const;
  Eigen::Matrix<double, 7, 1> getPoseVec() const;
  // Radians, derived from R: z in [0, pi], y and x in [-pi, pi].
  Eigen::Vector3d getEulerAngleZYX() const;
  Eigen::Matrix4d getHomo() const;
  // Degrees; derives them from R first when they are unset.
  Eigen::Vector3d getUserEulerAngleZYX();
  std::string str() const;

  // The quaternion is not normalised first.
  void setRotVec(const Eigen::Vector4d& quat_vec);
  void setPoseVec(const Eigen::Matrix<double, 7, 1>& pose_vec);
  void setEulerAngleZYX(double z, double y, double x);
  void setUserEulerAngleZYX(double z, double y, double x);
  // Leaves the user angles as they are.
  void setAxisAngleRotation(const Eigen::Vector3d& rotation_vec);
  void updateUserEulerAngle();
  void clear();
  // Gram-Schmidt over R's columns in order; a reflection stays one.
  void orthonormalizeRotationMatrix();

  Eigen::Vector3d operator*(const Eigen::Vector3d& point) const;
  QmvFrame operator*(const QmvFrame& other) const;
  QmvFrame inverse() const;
  double computePosDistance(const QmvFrame& other) const;
  bool isEqual(const QmvFrame& other, double pos_tolerance, double rot_tolerance) const;
  // Other minus this, per component: inside [-pi, pi] signed; d < -pi gives
  // d + 2 pi, d > pi gives 2 pi - d.
  Eigen::Vector3d computeEulerAngleDistance(const QmvFrame& other) const;
  // [linear; angular] in this frame: linear R^-1 (p - p_other) / dt, angular
  // the rotation R^-1 R_other as angle * axis / dt.
  Eigen::Matrix<double, 6, 1> computeRelativeVelocity(const QmvFrame& other, double dt) const;
  // [p - p_other; rotation vector of R_other^T R expressed in the world].
  Eigen::Matrix<double, 6, 1> operator-(const QmvFrame& other) const;

 private:
  Eigen::Matrix3d rotation_;
  Eigen::Vector3d translation_;
  Eigen::Vector3d userEulerAngle_;
};

}  // namespace orvane::base
