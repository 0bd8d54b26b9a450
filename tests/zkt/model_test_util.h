#pragma once
// Shared by the arm model tests: the test arm, random states and the
// finite-difference helpers.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace orvane::test {

inline std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(ORVANE_TEST_DATA_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline Eigen::VectorXd RandomVector(int size, std::mt19937& rng, double range) {
  std::uniform_real_distribution<double> u(-range, range);
  Eigen::VectorXd v(size);
  for (int i = 0; i < size; ++i) v(i) = u(rng);
  return v;
}

// The angular velocity that turns `before` into `after` in `dt`, in world axes.
inline Eigen::Vector3d AngularRate(const Eigen::Matrix3d& before, const Eigen::Matrix3d& after,
                                   double dt) {
  const Eigen::AngleAxisd turn(after * before.transpose());
  return turn.axis() * turn.angle() / dt;
}

}  // namespace orvane::test
