#include "base/qmv_frame.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using orvane::base::QmvFrame;
using Vec7 = Eigen::Matrix<double, 7, 1>;
using Vec6 = Eigen::Matrix<double, 6, 1>;

constexpr double kPi = 3.14159265358979323846;

template <class A, class B>
void ExpectNear(const A& a, const B& b, double tol) {
  EXPECT_LE((a - b).norm(), tol) << "got\n" << a << "\nwant\n" << b;
}

Eigen::Matrix3d Rot(const QmvFrame& f) { return f.getHomo().topLeftCorner<3, 3>(); }
Eigen::Vector3d Trans(const QmvFrame& f) { return f.getHomo().topRightCorner<3, 1>(); }

QmvFrame RotZ(double angle, const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
  return QmvFrame(p, Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix());
}

TEST(QmvFrame, DefaultFrame) {
  QmvFrame f;
  EXPECT_EQ(f.getQuatVec(), Eigen::Vector4d(1, 0, 0, 0));
  Vec7 pose;
  pose << 0, 0, 0, 1, 0, 0, 0;
  EXPECT_EQ(f.getPoseVec(), pose);
  EXPECT_EQ(f.getHomo(), Eigen::Matrix4d::Identity());

  const Eigen::Vector3d user = f.getUserEulerAngleZYX();
  EXPECT_EQ(user, Eigen::Vector3d(0, 0, 0));
  EXPECT_TRUE(std::signbit(user.y()));  // atan2 of a negative zero

  EXPECT_EQ(f.str(),
            "\ntranslation = 0 0 0\nrotation = \n1 0 0\n0 1 0\n0 0 1\n"
            "EulerAngleFromRot (rad) = \n 0\n-0\n 0\nUserEulerAngle (deg) = \n 0\n-0\n 0");
}

TEST(QmvFrame, PrintedAnglesAreDerivedFromTheRotation) {
  QmvFrame f;
  f.setUserEulerAngleZYX(-90, 0, 0);  // stored as given, reported as (90, 180, 180)
  const std::string s = f.str();
  const std::string tail = "\nUserEulerAngle (deg) = \n 90\n180\n180";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail) << s;
}

TEST(QmvFrame, SetPoseVecDoesNotNormaliseTheQuaternion) {
  QmvFrame f;
  Vec7 pose;
  pose << 1, 2, 3, 0, 0, 0, 2;  // z = 2: norm 2
  f.setPoseVec(pose);
  EXPECT_EQ(Trans(f), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(Rot(f), Eigen::Matrix3d(Eigen::Vector3d(-7, -7, 1).asDiagonal()));

  pose << 1, 2, 3, 2, 0, 0, 0;  // scaled identity quaternion
  f.setPoseVec(pose);
  EXPECT_EQ(Rot(f), Eigen::Matrix3d::Identity());
}

TEST(QmvFrame, StoredVersusReportedEulerAngles) {
  QmvFrame f;
  f.setEulerAngleZYX(-kPi / 2, 0, 0);
  ExpectNear(f.getUserEulerAngleZYX(), Eigen::Vector3d(-90, 0, 0), 1e-12);
  ExpectNear(f.getEulerAngleZYX(), Eigen::Vector3d(kPi / 2, kPi, kPi), 1e-12);

  f.setUserEulerAngleZYX(10, 20, 30);
  EXPECT_EQ(f.getUserEulerAngleZYX(), Eigen::Vector3d(10, 20, 30));
  ExpectNear(f.getEulerAngleZYX() * 180 / kPi, Eigen::Vector3d(10, 20, 30), 1e-9);

  // Axis-angle leaves the stored angles alone; the zero vector is the identity.
  f.setAxisAngleRotation(Eigen::Vector3d::Zero());
  EXPECT_EQ(f.getHomo(), Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.getUserEulerAngleZYX(), Eigen::Vector3d(10, 20, 30));

  // Same R and p, different stored angles: not equal.
  QmvFrame a;
  a.setUserEulerAngleZYX(-90, 0, 0);
  QmvFrame b = a;
  EXPECT_TRUE(a == b);
  b.updateUserEulerAngle();
  ExpectNear(b.getUserEulerAngleZYX(), Eigen::Vector3d(90, 180, 180), 1e-9);
  EXPECT_EQ(a.getHomo(), b.getHomo());
  EXPECT_FALSE(a == b);
}

TEST(QmvFrame, Orthonormalisation) {
  Eigen::Matrix3d general;
  general << 2, 1, 0.5, 0.3, 3, -1, -0.2, 0.7, 4;
  // Gram-Schmidt over the columns in order.
  Eigen::Matrix3d gs = general;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < j; ++k) gs.col(j) -= gs.col(k).dot(gs.col(j)) * gs.col(k);
    gs.col(j).normalize();
  }
  const Eigen::Matrix3d rot = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();

  struct Case {
    const char* name;
    Eigen::Matrix3d in, want;
  };
  const Case kCases[] = {
      {"orthonormal", rot, rot},
      {"scaled diagonal", Eigen::Vector3d(2, 3, 4).asDiagonal(), Eigen::Matrix3d::Identity()},
      {"reflection", Eigen::Vector3d(-1, 1, 1).asDiagonal(), Eigen::Vector3d(-1, 1, 1).asDiagonal()},
      {"general", general, gs},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QmvFrame f(Eigen::Vector3d(1, 2, 3), c.in);
    const Eigen::Vector3d user = f.getUserEulerAngleZYX();
    f.orthonormalizeRotationMatrix();
    ExpectNear(Rot(f), c.want, 1e-12);
    EXPECT_EQ(Trans(f), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(f.getUserEulerAngleZYX(), user);
  }
}

TEST(QmvFrame, CompositionInverseAndDifferences) {
  QmvFrame f;
  f.setEulerAngleZYX(0.3, -0.4, 1.1);
  Vec7 pose = f.getPoseVec();
  pose.head<3>() << 0.5, -1, 2;
  f.setPoseVec(pose);

  for (const QmvFrame& id : {f.inverse() * f, f * f.inverse()}) {
    ExpectNear(id.getHomo(), Eigen::Matrix4d::Identity().eval(), 1e-12);
    // User angles come back zero, so reading them derives them from R.
    QmvFrame copy = id;
    EXPECT_EQ(copy.getUserEulerAngleZYX(), (copy.getEulerAngleZYX() * 57.29577951308232).eval());
  }
  const Eigen::Vector3d v(1, 2, 3);
  ExpectNear((f.inverse() * (f * v)).eval(), v, 1e-12);

  ExpectNear((f - f).eval(), Vec6::Zero().eval(), 1e-12);
  ExpectNear(f.computeRelativeVelocity(f, 0.1), Vec6::Zero().eval(), 1e-12);
  EXPECT_EQ(QmvFrame() - QmvFrame(), Vec6::Zero());
  EXPECT_EQ(QmvFrame().computeRelativeVelocity(QmvFrame(), 0.1), Vec6::Zero());

  // Difference: linear this - other; angular the rotation from other to this
  // in the world frame.
  Vec6 want;
  want << -1, 0, 0, 0, 0, 0.2;
  ExpectNear((RotZ(0.3) - RotZ(0.1, Eigen::Vector3d(1, 0, 0))).eval(), want, 1e-12);

  // Relative velocity: linear from the other frame to this one,
  // angular from this frame to the other, both over dt.
  want << -2, 0, 0, 0, 0, 0.4;
  ExpectNear(QmvFrame().computeRelativeVelocity(RotZ(0.2, Eigen::Vector3d(1, 0, 0)), 0.5), want, 1e-12);
}

TEST(QmvFrame, IsEqualAndEulerDistance) {
  const QmvFrame a = RotZ(0.0, Eigen::Vector3d(0, 0, 0));
  EXPECT_TRUE(a.isEqual(a, 0, 0));

  // Position exactly at the tolerance passes on to the orientation test, whose
  // distance is 2 * |q1 - q2| (0.2 rad about z: 4 sin(0.05)).
  const QmvFrame b = RotZ(0.2, Eigen::Vector3d(0.5, 0, 0));
  const double rot_dist = 4 * std::sin(0.05);
  EXPECT_TRUE(a.isEqual(b, 0.5, rot_dist + 1e-12));
  EXPECT_FALSE(a.isEqual(b, 0.5, rot_dist * 0.75));
  EXPECT_FALSE(a.isEqual(b, 0.4999, 1.0));

  // Components beyond half a turn come back as magnitudes within one turn.
  QmvFrame x1, x2;
  x1.setEulerAngleZYX(0, 0, -3);
  x2.setEulerAngleZYX(0, 0, 3);
  EXPECT_NEAR(x1.computeEulerAngleDistance(x2)[2], 2 * kPi - 6, 1e-12);
  EXPECT_NEAR(x2.computeEulerAngleDistance(x1)[2], 2 * kPi - 6, 1e-12);
  EXPECT_NEAR(RotZ(0.1).computeEulerAngleDistance(RotZ(0.4))[0], 0.3, 1e-12);
  EXPECT_NEAR(RotZ(0.4).computeEulerAngleDistance(RotZ(0.1))[0], -0.3, 1e-12);
}

}  // namespace
