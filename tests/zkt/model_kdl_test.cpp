// The arm model's URDF reader and its kinematics and dynamics on KDL, checked
// against physical properties rather than another library's numbers.

#include "zkt/model_kdl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "tests/zkt/model_test_util.h"
#include "zkt/urdf_reader.h"

namespace orvane::zkt::model_detail {
namespace {

using test::AngularRate;
using test::RandomVector;
using test::ReadDataFile;

// Gravity in world axes along -z. Every KdlArm here is built with it, and PotentialEnergy and the
// tool-weight checks reuse it, so a body's potential -m g·c grows with its height.
const Eigen::Vector3d kGravity(0, 0, -9.81);

// Wraps links and joints in a robot element named "t", the smallest document ReadUrdf reads as an
// arm.
std::string Urdf(const std::string& body) { return "<robot name=\"t\">" + body + "</robot>"; }

// A link with no inertial element, which is enough for tests that look only at the tree's shape.
std::string Link(const std::string& name) { return "<link name=\"" + name + "\"/>"; }

// The extra text goes after the child element, so callers can add origin and axis elements to a
// joint.
std::string Joint(const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& extra = "") {
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent +
         "\"/><child link=\"" + child + "\"/>" + extra + "</joint>";
}

std::vector<std::string> Names(const UrdfDescription& d) {
  std::vector<std::string> names;
  for (const auto& b : d.bodies) names.push_back(b.name);
  return names;
}

// The links are listed out of order on purpose: d comes before b and c, and j_e is listed before
// the joint that reaches d. The order of the bodies must therefore come from the joints and not
// from the link list.
TEST(UrdfReader, BodiesInDepthFirstOrderWithChildrenInJointOrder) {
  // b's children are listed c then d by their joints; "lost" hangs on nothing
  // reachable and "orphan" on nothing at all.
  const auto d = ReadUrdf(Urdf(Link("a") + Link("d") + Link("b") + Link("c") + Link("e") +
                               Link("lost") + Link("orphan") + Link("lost_child") +
                               Joint("j_e", "fixed", "d", "e") + Joint("j_b", "revolute", "a", "b") +
                               Joint("j_c", "prismatic", "b", "c") +
                               Joint("j_d", "continuous", "b", "d") +
                               Joint("j_lost", "revolute", "lost", "lost_child")));
  // The order is depth first from a. j_c precedes j_d, so c comes before d even though d's link is
  // listed earlier. e follows d because it hangs on d. lost, lost_child and orphan are not reached
  // and do not appear.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(d.bodies[0].parent, -1);
  // bodies[3] is d, and its parent index 1 is b.
  EXPECT_EQ(d.bodies[3].parent, 1);
  EXPECT_EQ(d.bodies[4].joint_name, "j_e");
  // j_b, j_c and j_d add 1 each and the fixed j_e adds 0, which gives 3. Each of these joints also
  // takes one position.
  EXPECT_EQ(d.dof, 3);  // the unreachable joint does not count
  EXPECT_EQ(d.position_count, 3);
}

TEST(UrdfReader, RootIsTheLinkThatIsNoJointsChild) {
  // The root stands last, after all its descendants.
  const auto d = ReadUrdf(Urdf(Link("tip") + Link("marker") + Link("mid") + Link("base") +
                               Joint("j_tip", "revolute", "mid", "tip") +
                               Joint("j_mid", "revolute", "base", "mid") +
                               Joint("j_marker", "fixed", "tip", "marker")));
  // base is listed last yet comes first, because it is no joint's child. Depth first then gives
  // mid, tip, and marker on tip's fixed joint.
  EXPECT_EQ(Names(d), (std::vector<std::string>{"base", "mid", "tip", "marker"}));
  EXPECT_EQ(d.bodies[0].parent, -1);
  // The root has no joint, so its joint name is empty.
  EXPECT_EQ(d.bodies[0].joint_name, "");
  EXPECT_EQ(d.bodies[1].joint_name, "j_mid");
  // Only j_mid and j_tip move, so dof is 2; the fixed joint to marker adds none.
  EXPECT_EQ(d.dof, 2);
}

TEST(UrdfReader, LinksWithoutJointsDoNotHideTheRoot) {
  // One chain base–arm–hand is shared by the cases. The stray links have no joints, so they must
  // not be taken for the root.
  const std::string chain = Joint("j1", "revolute", "base", "arm") + Joint("j2", "revolute", "arm", "hand");
  const struct {
    const char* name;
    std::string urdf;
    std::vector<std::string> bodies;
    int dof;
  } cases[] = {
      {"stray link before the root", Urdf(Link("stray") + Link("base") + Link("arm") + Link("hand") + chain),
       {"base", "arm", "hand"}, 2},
      {"stray links around the root",
       Urdf(Link("stray") + Link("hand") + Link("base") + Link("stray2") + Link("arm") + chain),
       {"base", "arm", "hand"}, 2},
      {"no joints: the first link alone", Urdf(Link("only") + Link("other")), {"only"}, 0},
  };
  // Each case must yield exactly the chain's bodies in depth-first order. With no joints at all,
  // the first listed link stands alone with dof 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = ReadUrdf(c.urdf);
    EXPECT_EQ(Names(d), c.bodies);
    EXPECT_EQ(d.dof, c.dof);
  }
}

TEST(UrdfReader, JointTypeCounts) {
  // dof counts velocity coordinates and positions counts position coordinates. They differ by one
  // for the joints with three rotational degrees.
  struct Case { const char* type; const char* name; int dof, positions; };
  // A floating joint gives 6 dof and 7 positions. A floating joint named wrist_spherical is
  // expected to count like a ball joint, with 3 and 4.
  const Case kCases[] = {
      {"revolute", "j", 1, 1},          {"continuous", "j", 1, 1},
      {"prismatic", "j", 1, 1},         {"fixed", "j", 0, 0},
      {"floating", "j", 6, 7},          {"floating", "wrist_spherical", 3, 4},
      {"ball", "j", 3, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.name);
    const auto d = ReadUrdf(Urdf(Link("a") + Link("b") + Joint(c.name, c.type, "a", "b")));
    EXPECT_EQ(d.dof, c.dof);
    EXPECT_EQ(d.position_count, c.positions);
  }
}

TEST(UrdfReader, RefusesUnusableText) {
  struct Case { const char* name; std::string text; const char* part; };
  const Case kCases[] = {
      {"not xml", "<robot", "XML error"},
      {"no robot", "<model/>", "no <robot> element"},
      {"no link", Urdf(""), "no <link> element"},
      {"unknown link", Urdf(Link("a") + Joint("j", "fixed", "a", "x")), "does not exist"},
      {"two parents", Urdf(Link("a") + Link("b") + Link("c") + Joint("j1", "fixed", "a", "c") +
                           Joint("j2", "fixed", "b", "c")), "more than one parent"},
      {"no root", Urdf(Link("a") + Link("b") + Joint("j1", "fixed", "b", "a") + Joint("j2", "fixed", "a", "b")),
       "no root link"},
      // Neither is read as fixed: the arm would lose a joint's motion.
      {"planar joint", Urdf(Link("a") + Link("b") + Joint("slide", "planar", "a", "b")),
       "joint [slide] has the unsupported type [planar]"},
      {"unknown joint type", Urdf(Link("a") + Link("b") + Joint("j", "screw", "a", "b")),
       "joint [j] has the unsupported type [screw]"},
      {"short xyz", Urdf(Link("a") + Link("b") + Joint("j", "fixed", "a", "b", "<origin xyz=\"1 2\"/>")),
       "three numbers"},
      {"zero axis", Urdf(Link("a") + Link("b") + Joint("j", "revolute", "a", "b", "<axis xyz=\"0 0 0\"/>")),
       "no usable axis"},
      {"bad mass", Urdf("<link name=\"a\"><inertial><mass value=\"heavy\"/></inertial></link>"),
       "one number"},
  };
  // Each text must throw std::runtime_error whose message holds both the common prefix and the
  // case's own fragment. Text that reads without throwing is reported as "accepted".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      ReadUrdf(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("[orvane::zkt::Model] Failed to read URDF: "), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
    }
  }
}

TEST(UrdfReader, NumbersWhateverTheLocale) {
  struct Case { const char* text; std::size_t read; double first; };
  // ReadNumbers reads at most the count asked and stops at the first token it cannot read. "3 4"
  // with a limit of 3 reads 3 numbers, and "1.5 x 3" reads only 1.5. "1,5" and "+-1" read none, so
  // a decimal comma is not taken. out[0] keeps its 0 when nothing is read.
  const Case kCases[] = {{"0.5 -1e-3 +2", 3, 0.5}, {"  1.25\t2\n3 4", 3, 1.25},
                         {"1.5 x 3", 1, 1.5},      {"", 0, 0.0},
                         {"1,5 2 3", 0, 0.0},      {"+-1 2", 0, 0.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    double out[3] = {0, 0, 0};
    EXPECT_EQ(ReadNumbers(c.text, out, 3), c.read);
    EXPECT_DOUBLE_EQ(out[0], c.first);
  }
}

// Each test gets arm7.urdf built into a KdlArm and a state drawn from a generator seeded with 7,
// so every run checks the same joint values.
class ArmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    description_ = ReadUrdf(ReadDataFile("arm7.urdf"));
    arm_ = std::make_unique<KdlArm>(description_, kGravity);
    state_ = arm_->MakeState();
    SetState(RandomVector(7, rng_, 2.0), RandomVector(7, rng_, 1.5));
  }

  // Writes q and dq into the KDL arrays and reruns forward kinematics. Without that rerun,
  // state_.pose would still describe the previous joint values.
  void SetState(const Eigen::VectorXd& q, const Eigen::VectorXd& dq) {
    state_.q.data = q;
    state_.dq.data = dq;
    arm_->ForwardKinematics(state_);
  }

  // Uses its own state so that the finite differences below leave state_ untouched. Only q is set,
  // because a pose depends on positions alone.
  Eigen::Isometry3d PoseAt(const Eigen::VectorXd& q, int body) {
    KdlState s = arm_->MakeState();
    s.q.data = q;
    arm_->ForwardKinematics(s);
    return ToIsometry(s.pose[body]);
  }

  // Gravity's potential energy, from the URDF's own masses and centres.
  double PotentialEnergy(const Eigen::VectorXd& q) {
    // Sums -m g·c over every body, with c the centre of mass moved into world coordinates.
    // Example: 1 kg with its centre 0.5 up gives -(1)(-9.81·0.5) = +4.905.
    double v = 0;
    for (std::size_t b = 0; b < description_.bodies.size(); ++b) {
      const auto& in = description_.bodies[b].inertial;
      const Eigen::Vector3d com(in.origin.xyz[0], in.origin.xyz[1], in.origin.xyz[2]);
      v -= in.mass * kGravity.dot(PoseAt(q, static_cast<int>(b)) * com);
    }
    return v;
  }

  // A fixed seed, so any failure repeats with the same states.
  std::mt19937 rng_{7};
  UrdfDescription description_;
  std::unique_ptr<KdlArm> arm_;
  KdlState state_;
};

TEST_F(ArmTest, BodiesAndCoordinatesFollowTheUrdf) {
  EXPECT_EQ(arm_->body_names(),
            (std::vector<std::string>{"base_link", "link1", "link2", "link3", "link4", "link5",
                                      "cable_guide", "link6", "link7", "flange"}));
  // Each body's entry is its index into q, or -1 for the root and for fixed joints. cable_guide
  // and flange are fixed, so link6 takes index 5 right after link5's 4.
  EXPECT_EQ(arm_->body_coordinates(), (std::vector<int>{-1, 0, 1, 2, 3, 4, -1, 5, 6, -1}));
  EXPECT_EQ(arm_->dof(), 7);
  EXPECT_EQ(arm_->BodyIndex("flange"), 9);
  EXPECT_EQ(arm_->BodyIndex("nope"), -1);
  // The root is not moved by any joint, so its pose stays the identity.
  EXPECT_TRUE(ToIsometry(state_.pose[0]).isApprox(Eigen::Isometry3d::Identity()));
}

TEST_F(ArmTest, ZeroPoseStacksTheJointOrigins) {
  // At q = 0 no joint adds motion, so the flange pose is the product of the joint origins along
  // its path.
  const Eigen::Isometry3d flange = PoseAt(Eigen::VectorXd::Zero(7), arm_->BodyIndex("flange"));
  // Hand-composed from the URDF: every joint origin at q = 0.
  Eigen::Isometry3d expected = Eigen::Isometry3d::Identity();
  for (const auto& body : description_.bodies) {
    // cable_guide is skipped because it is a fixed side branch that is not on the path to the
    // flange; the root has no joint origin to add.
    if (body.parent < 0 || body.name == "cable_guide") continue;
    const auto& o = body.joint_origin;
    // Rz·Ry·Rx of the rpy angles is URDF's fixed-axis roll, pitch, yaw convention.
    expected = expected * Eigen::Translation3d(o.xyz[0], o.xyz[1], o.xyz[2]) *
               Eigen::AngleAxisd(o.rpy[2], Eigen::Vector3d::UnitZ()) *
               Eigen::AngleAxisd(o.rpy[1], Eigen::Vector3d::UnitY()) *
               Eigen::AngleAxisd(o.rpy[0], Eigen::Vector3d::UnitX());
  }
  EXPECT_TRUE(flange.isApprox(expected, 1e-12));
}

TEST_F(ArmTest, InertiaIsTurnedIntoLinkAxesAndMovedToTheOrigin) {
  // link2's inertial has rpy; check KDL's inertia about the link origin
  // against R I R' plus the parallel-axis term.
  const int b = arm_->BodyIndex("link2");
  const auto& in = description_.bodies[b].inertial;
  const auto& i = in.inertia;
  Eigen::Matrix3d about_com;
  // The six inertia numbers are laid out as ixx, iyy, izz, ixy, ixz, iyz and spread into the
  // symmetric matrix.
  about_com << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(in.origin.rpy[2], Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(in.origin.rpy[1], Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(in.origin.rpy[0], Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  const Eigen::Vector3d c(in.origin.xyz[0], in.origin.xyz[1], in.origin.xyz[2]);
  // R I Rᵀ turns the inertia from the inertial frame into link axes. m(|c|²I − c cᵀ) then moves it
  // from the centre of mass to the link origin, which is where KDL keeps it.
  const Eigen::Matrix3d expected = r * about_com * r.transpose() +
                                   in.mass * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
  const auto& element = arm_->tree().getSegments().at("link2");
  const KDL::RigidBodyInertia inertia = GetTreeElementSegment(element).getInertia();
  EXPECT_DOUBLE_EQ(inertia.getMass(), in.mass);
  EXPECT_NEAR(inertia.getCOG().y(), c.y(), 1e-15);
  // The nine stored numbers form a symmetric matrix, so reading them in column-major order gives
  // the same result.
  const Eigen::Matrix3d got = Eigen::Map<const Eigen::Matrix3d>(inertia.getRotationalInertia().data);
  EXPECT_TRUE(got.isApprox(expected, 1e-12)) << got << "\n" << expected;
  // A link with no inertial element carries zero mass.
  EXPECT_EQ(GetTreeElementSegment(arm_->tree().getSegments().at("cable_guide")).getInertia().getMass(), 0.0);
}

TEST_F(ArmTest, JacobianMatchesFiniteDifferencesOfThePose) {
  // Central differences with step h have error of order h², well below the 1e-6 tolerance.
  const double h = 1e-6;
  for (const char* link : {"link1", "link4", "cable_guide", "flange"}) {
    SCOPED_TRACE(link);
    const int b = arm_->BodyIndex(link);
    Eigen::MatrixXd j;
    arm_->Jacobian(state_, b, j);
    ASSERT_EQ(j.rows(), 6);
    ASSERT_EQ(j.cols(), 7);
    for (int i = 0; i < 7; ++i) {
      Eigen::VectorXd up = state_.q.data, down = state_.q.data;
      up(i) += h;
      down(i) -= h;
      const Eigen::Isometry3d a = PoseAt(down, b), z = PoseAt(up, b);
      // A relative comparison alone would fail on columns that are nearly zero, so an absolute
      // bound of 1e-8 is also accepted. The linear rows are the velocity of the body origin.
      EXPECT_TRUE(j.col(i).head<3>().isApprox((z.translation() - a.translation()) / (2 * h), 1e-6) ||
                  (j.col(i).head<3>() - (z.translation() - a.translation()) / (2 * h)).norm() < 1e-8)
          << "linear column " << i;
      // The angular rows are compared with the rate of rotation that AngularRate takes between the
      // two rotation matrices.
      EXPECT_LT((j.col(i).tail<3>() - AngularRate(a.linear(), z.linear(), 2 * h)).norm(), 1e-7)
          << "angular column " << i;
    }
  }
  Eigen::MatrixXd root;
  arm_->Jacobian(state_, 0, root);
  // No joint moves the root, so every column of its Jacobian is zero.
  EXPECT_TRUE(root.isZero());
}

TEST_F(ArmTest, JacobianDotMatchesFiniteDifferencesOfTheJacobian) {
  const double h = 1e-6;
  for (const char* link : {"link3", "cable_guide", "flange"}) {
    SCOPED_TRACE(link);
    const int b = arm_->BodyIndex(link);
    Eigen::MatrixXd dj, a, z;
    arm_->JacobianDot(state_, b, dj);
    KdlState s = arm_->MakeState();
    // Differencing along dq gives (J(q+h·dq) − J(q−h·dq))/2h, which is dJ/dt at velocity dq and is
    // what JacobianDot must return.
    s.q.data = state_.q.data - h * state_.dq.data;
    arm_->Jacobian(s, b, a);
    s.q.data = state_.q.data + h * state_.dq.data;
    arm_->Jacobian(s, b, z);
    EXPECT_LT((dj - (z - a) / (2 * h)).norm(), 1e-6) << dj << "\n\n" << (z - a) / (2 * h);
  }
}

TEST_F(ArmTest, MassMatrixIsSymmetricPositiveDefinite) {
  for (int trial = 0; trial < 5; ++trial) {
    // The mass matrix depends only on q, so dq is set to zero here.
    SetState(RandomVector(7, rng_, 3.0), Eigen::VectorXd::Zero(7));
    Eigen::MatrixXd m;
    arm_->Mass(state_, m);
    ASSERT_EQ(m.rows(), 7);
    EXPECT_TRUE(m.isApprox(m.transpose(), 1e-12));
    // A Cholesky factorisation succeeds only when the matrix is positive definite.
    EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(m).info(), Eigen::Success);
  }
}

TEST_F(ArmTest, CoriolisMatrixAgreesWithTorquesAndMassRate) {
  for (int trial = 0; trial < 3; ++trial) {
    SetState(RandomVector(7, rng_, 3.0), RandomVector(7, rng_, 2.0));
    Eigen::MatrixXd c, m_down, m_up;
    Eigen::VectorXd torques;
    arm_->CoriolisMatrix(state_, c);
    arm_->CoriolisTorques(state_, torques);
    // C·dq must equal the Coriolis torques. The tolerance is relative, with 1 added so it still
    // holds when the torques are near zero.
    EXPECT_LT((c * state_.dq.data - torques).norm(), 1e-9 * (1 + torques.norm()));

    const double h = 1e-6;
    KdlState s = arm_->MakeState();
    s.q.data = state_.q.data - h * state_.dq.data;
    arm_->Mass(s, m_down);
    s.q.data = state_.q.data + h * state_.dq.data;
    arm_->Mass(s, m_up);
    // With the mass rate taken along dq, Ṁ − 2C must be skew-symmetric, so n + nᵀ has to vanish.
    const Eigen::MatrixXd n = (m_up - m_down) / (2 * h) - 2 * c;
    EXPECT_LT((n + n.transpose()).norm(), 1e-6) << n;
  }
}

// The Coriolis matrix summed body by body over every body of the tree, each
// with its own inertia: m Jv'dJv + Jw' Iw dJw + Jw' [w] Iw Jw, with Jv at the
// body's centre of mass, Iw its inertia about it in world axes and dJ taken by
// finite differences along the motion.
Eigen::MatrixXd PerBodyCoriolis(KdlArm& arm, const KdlState& state) {
  // Builds the expected Coriolis matrix from each body's own Jacobian, as a reference independent
  // of the dynamics solver.
  const double h = 1e-6;
  const int n = arm.dof();
  // Uses the same step as the other tests. Both states need forward kinematics because at_com
  // reads their poses.
  KdlState up = arm.MakeState(), down = arm.MakeState();
  up.q.data = state.q.data + h * state.dq.data;
  down.q.data = state.q.data - h * state.dq.data;
  arm.ForwardKinematics(up);
  arm.ForwardKinematics(down);
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(n, n);
  // Body 0 is the root, which no joint moves, so the loop starts at 1.
  for (int b = 1; b < static_cast<int>(arm.body_names().size()); ++b) {
    const KDL::RigidBodyInertia inertia =
        GetTreeElementSegment(arm.tree().getSegments().at(arm.body_names()[b])).getInertia();
    const double m = inertia.getMass();
    const Eigen::Vector3d com(inertia.getCOG().x(), inertia.getCOG().y(), inertia.getCOG().z());
    // KDL gives the inertia about the segment origin. Subtracting the parallel-axis term moves it
    // back to the centre of mass in link axes.
    const Eigen::Matrix3d about_com =
        Eigen::Map<const Eigen::Matrix3d>(inertia.getRotationalInertia().data) -
        m * (com.squaredNorm() * Eigen::Matrix3d::Identity() - com * com.transpose());
    // Shifts each linear column from the body origin to the centre of mass with v = v_origin + ω ×
    // r, where r is the centre's offset rotated into world axes.
    auto at_com = [&](const KdlState& s) {
      Eigen::MatrixXd j;
      arm.Jacobian(s, b, j);
      const Eigen::Vector3d r = ToIsometry(s.pose[b]).linear() * com;
      for (int i = 0; i < n; ++i) j.col(i).head<3>() += j.col(i).tail<3>().cross(r);
      return j;
    };
    const Eigen::MatrixXd j = at_com(state);
    const Eigen::MatrixXd dj = (at_com(up) - at_com(down)) / (2 * h);
    const Eigen::Matrix3d rot = ToIsometry(state.pose[b]).linear();
    const Eigen::Matrix3d world_inertia = rot * about_com * rot.transpose();
    const Eigen::Vector3d w = j.bottomRows<3>() * state.dq.data;
    Eigen::Matrix3d skew;
    // The cross-product matrix of the body's angular velocity ω, so skew·x = ω × x.
    skew << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
    c += m * j.topRows<3>().transpose() * dj.topRows<3>() +
         j.bottomRows<3>().transpose() * world_inertia * dj.bottomRows<3>() +
         j.bottomRows<3>().transpose() * skew * world_inertia * j.bottomRows<3>();
  }
  return c;
}

TEST_F(ArmTest, CoriolisMatrixIsThePerBodySumAlsoWithATool) {
  // The tool is a massive fixed body: the dynamics carry it in link7, but the
  // matrix must still be that of every body on its own.
  Eigen::Matrix4d tcp = Eigen::Matrix4d::Identity();
  tcp.topRightCorner<3, 1>() << 0.02, -0.01, 0.15;
  // The bare case runs first because AddTool stays in effect for the rest of the test.
  for (const bool tool : {false, true}) {
    SCOPED_TRACE(tool ? "with tool" : "bare arm");
    if (tool) {
      Eigen::Matrix3d inertia;
      inertia << 4e-3, 1e-4, 0, 1e-4, 5e-3, 2e-4, 0, 2e-4, 2e-3;
      // AddTool is called only once, inside the second pass.
      arm_->AddTool(1.5, inertia, Eigen::Vector3d(0.01, 0.03, -0.06), tcp);
    }
    for (int trial = 0; trial < 3; ++trial) {
      // Copied, not moved: KDL's own buffers stay with its arrays.
      const Eigen::VectorXd q = RandomVector(7, rng_, 3.0), dq = RandomVector(7, rng_, 2.0);
      KdlState s = arm_->MakeState();
      s.q.data = q;
      s.dq.data = dq;
      arm_->ForwardKinematics(s);
      Eigen::MatrixXd c;
      arm_->CoriolisMatrix(s, c);
      const Eigen::MatrixXd expected = PerBodyCoriolis(*arm_, s);
      // The comparison takes the largest elementwise difference, so a single wrong entry fails the
      // check.
      EXPECT_LT((c - expected).cwiseAbs().maxCoeff(), 1e-6) << c << "\n\n" << expected;
      Eigen::VectorXd torques;
      arm_->CoriolisTorques(s, torques);
      EXPECT_LT((c * s.dq.data - torques).norm(), 1e-9 * (1 + torques.norm()));
    }
  }
}

TEST_F(ArmTest, CoriolisTorquesVanishAtRest) {
  // With dq zero, every Coriolis term is a product involving the velocity, so both must be zero to
  // within rounding.
  SetState(state_.q.data, Eigen::VectorXd::Zero(7));
  Eigen::VectorXd torques;
  Eigen::MatrixXd c;
  arm_->CoriolisTorques(state_, torques);
  arm_->CoriolisMatrix(state_, c);
  EXPECT_TRUE(torques.isZero(1e-14));
  EXPECT_TRUE(c.isZero(1e-14));
}

TEST_F(ArmTest, GravityHoldsThePose) {
  // The torque that holds a pose is the gradient of gravity's potential energy.
  Eigen::VectorXd g;
  arm_->Gravity(state_, g);
  const double h = 1e-6;
  for (int i = 0; i < 7; ++i) {
    Eigen::VectorXd up = state_.q.data, down = state_.q.data;
    up(i) += h;
    down(i) -= h;
    // Each torque must equal the slope of the potential energy along its joint.
    EXPECT_NEAR(g(i), (PotentialEnergy(up) - PotentialEnergy(down)) / (2 * h), 1e-6) << i;
  }
  // This rules out a gravity vector that is zero and would pass the comparison trivially.
  EXPECT_GT(g.norm(), 1.0);
}

TEST_F(ArmTest, ToolHangsOnFlangeAndAddsItsWeight) {
  Eigen::Matrix4d tcp = Eigen::Matrix4d::Identity();
  tcp(2, 3) = 0.1;
  Eigen::VectorXd g_bare;
  // The bare torques are taken before AddTool, on state_ as built for the arm without the tool.
  arm_->Gravity(state_, g_bare);
  arm_->AddTool(1.2, Eigen::Matrix3d::Identity() * 1e-3, Eigen::Vector3d(0, 0, -0.05), tcp);
  KdlState s = arm_->MakeState();
  // The JntArray is assigned whole, so this state has the same joint values as state_.
  s.q = state_.q;
  arm_->ForwardKinematics(s);
  EXPECT_EQ(arm_->body_names().back(), "tool");
  // The tool is added as a fixed body named "tool", last in the list, with no coordinate.
  EXPECT_EQ(arm_->body_coordinates().back(), -1);
  const int tool = arm_->BodyIndex("tool"), flange = arm_->BodyIndex("flange");
  const Eigen::Isometry3d expected = ToIsometry(s.pose[flange]) * Eigen::Translation3d(0, 0, 0.1);
  EXPECT_TRUE(ToIsometry(s.pose[tool]).isApprox(expected, 1e-12));

  // The tool's weight sits 0.05 beyond the flange origin.
  Eigen::VectorXd g_tool;
  arm_->Gravity(s, g_tool);
  Eigen::MatrixXd j;
  arm_->Jacobian(s, flange, j);
  // The tool's centre, (0, 0, -0.05) in the tcp frame, sits at 0.1 − 0.05 = 0.05 along the
  // flange's z.
  const Eigen::Vector3d com = ToIsometry(s.pose[flange]) * Eigen::Vector3d(0, 0, 0.05);
  const Eigen::Vector3d r = com - ToIsometry(s.pose[flange]).translation();
  Eigen::MatrixXd jc = j.topRows<3>();
  for (int i = 0; i < 7; ++i) jc.col(i) += j.col(i).tail<3>().cross(r);
  // The extra holding torque of a point mass is −Jcᵀ(m g), with Jc the flange Jacobian shifted to
  // that centre.
  const Eigen::VectorXd expected_extra = -jc.transpose() * (1.2 * kGravity);
  EXPECT_LT((g_tool - g_bare - expected_extra).norm(), 1e-9);
}

TEST(ArmShapes, ToolComesAfterFlangeSubtreeAndMovableJointsKeepTheirCoordinates) {
  // flange hangs on link2 beside the rest of the arm; a later movable joint
  // must keep its coordinate when "tool" is inserted before it.
  const std::string text = Urdf(
      "<link name=\"base\"/><link name=\"link1\"><inertial><mass value=\"1\"/>"
      "<inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\"/></inertial></link>" +
      Link("link2") + Link("flange") + Link("marker") +
      "<link name=\"link3\"><inertial><origin xyz=\"0.1 0 0\"/><mass value=\"1\"/>"
      "<inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\"/></inertial></link>" +
      Joint("j1", "revolute", "base", "link1", "<axis xyz=\"0 0 1\"/>") +
      Joint("j2", "revolute", "link1", "link2", "<origin xyz=\"0 0 0.2\"/><axis xyz=\"0 1 0\"/>") +
      Joint("to_flange", "fixed", "link2", "flange", "<origin xyz=\"0 0 0.1\"/>") +
      Joint("to_marker", "fixed", "flange", "marker") +
      Joint("j3", "revolute", "link2", "link3", "<origin xyz=\"0 0 0.3\"/><axis xyz=\"0 1 0\"/>"));
  KdlArm arm(ReadUrdf(text), kGravity);
  KdlState s = arm.MakeState();
  // q(1) is j2 and q(2) is j3. j1 stays at 0.
  s.q(1) = 0.5;
  s.q(2) = -0.7;
  arm.ForwardKinematics(s);
  Eigen::VectorXd g_bare, g_tool;
  arm.Gravity(s, g_bare);

  arm.AddTool(0.5, Eigen::Matrix3d::Identity() * 1e-3, Eigen::Vector3d::Zero(), Eigen::Matrix4d::Identity());
  EXPECT_EQ(arm.body_names(),
            (std::vector<std::string>{"base", "link1", "link2", "flange", "marker", "tool", "link3"}));
  // The tool comes after flange and marker and before link3, and link3 keeps coordinate 2.
  EXPECT_EQ(arm.body_coordinates(), (std::vector<int>{-1, 0, 1, -1, -1, -1, 2}));
  // AddTool changes the bodies, so the state is rebuilt and refilled before reuse.
  s = arm.MakeState();
  s.q(1) = 0.5;
  s.q(2) = -0.7;
  arm.ForwardKinematics(s);
  // The tool sits 0.1 up link2 from j2's axis, off the path to link3: only
  // j2 carries its weight, dV/dq2 = -m g 0.1 sin(q2).
  arm.Gravity(s, g_tool);
  const Eigen::Vector3d extra = g_tool - g_bare;
  EXPECT_NEAR(extra(0), 0.0, 1e-12);
  // The tool's 0.5 kg sits 0.1 up link2 from j2's axis: 0.1 from the flange's origin, with an
  // identity tcp and a zero centre. Example: -0.5·9.81·0.1·sin 0.5 ≈ -0.235.
  EXPECT_NEAR(extra(1), -0.5 * 9.81 * 0.1 * std::sin(0.5), 1e-12);
  EXPECT_NEAR(extra(2), 0.0, 1e-12);
  Eigen::MatrixXd j;
  arm.Jacobian(s, arm.BodyIndex("link3"), j);
  EXPECT_NE(j.col(2).tail<3>().norm(), 0.0);
  arm.Jacobian(s, arm.BodyIndex("tool"), j);
  // The tool is not downstream of j3, so j3's whole column is zero, while link3's own column
  // moves.
  EXPECT_EQ(j.col(2).norm(), 0.0);
}

TEST(ArmShapes, JacobianColumnOfAJointAboutWorldZ) {
  // The link origin sits r = 0.7 along x from the joint axis: moving the joint
  // moves it along y and turns it about z.
  KdlArm arm(ReadUrdf(Urdf(Link("base") + Link("arm") + Link("hand") +
                           Joint("j", "revolute", "base", "arm", "<axis xyz=\"0 0 1\"/>") +
                           Joint("h", "fixed", "arm", "hand", "<origin xyz=\"0.7 0 0\"/>"))),
             kGravity);
  KdlState s = arm.MakeState();
  Eigen::MatrixXd j;
  // At q = 0 the hand sits at (0.7, 0, 0) in world coordinates.
  arm.Jacobian(s, arm.BodyIndex("hand"), j);
  Eigen::Matrix<double, 6, 1> expected;
  // ż × r = (0, 0, 1) × (0.7, 0, 0) = (0, 0.7, 0) for the linear part, and the angular part is the
  // axis itself. Linear rows come first.
  expected << 0, 0.7, 0, 0, 0, 1;
  EXPECT_TRUE(j.col(0).isApprox(expected, 1e-15)) << j;
}

TEST(ArmShapes, RefusedShapes) {
  const std::string no_flange = Urdf(Link("a") + Link("b") + Joint("j", "revolute", "a", "b"));
  KdlArm arm(ReadUrdf(no_flange), kGravity);
  // This tree has no body named flange, so AddTool throws.
  EXPECT_THROW(arm.AddTool(1, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                           Eigen::Matrix4d::Identity()),
               std::runtime_error);
  const std::string branched = Urdf(Link("a") + Link("b") + Link("c") +
                                    Joint("j1", "revolute", "a", "b") + Joint("j2", "revolute", "a", "c"));
  try {
    KdlArm two(ReadUrdf(branched), kGravity);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // Two movable joints leave a, and the refusal must name j1.
    EXPECT_NE(std::string(e.what()).find("[j1]"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orvane::zkt::model_detail
