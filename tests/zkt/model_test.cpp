// Model against the simulated controller: loading, the tool, reloads that
// fail, the query contracts and the remote questions.

#include "zkt/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "sim/sim_arm.h"
#include "tests/support/expect_throw.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_serial.h"
#include "tests/support/wait_for.h"
#include "tests/zkt/model_test_util.h"
#include "zkt/model_impl.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt {
namespace {

using test::ExpectThrowExactly;

// Checks the client-side Model against a simulated arm in the same process. Each fixture serves
// the arm's URDF and tool through a sim::Arm and connects a Robot client to it over loopback. A
// Model built on that client fetches the URDF and tool over the simulated link, both when it is
// constructed and on Reload. Tests use the sim's faults, request journal and served files to shape
// what the Model receives. They then check the Model's public results and, through
// Model::Impl::Of, its coordinate mapping and dynamics tree. The tests treat operation 5 as the
// URDF request, 34 as the tool request, 10 as the reachability question and data 8 as the
// manipulability reply.
const std::vector<std::string> kLoopback{"127.0.0.1"};
// Gravity points down z at 9.81 m/s². Every Model here gets it, which is why g() is far from zero
// in DynamicsQueriesLeaveTheStateAlone.
const Eigen::Vector3d kGravity(0, 0, -9.81);
// The nine links the untooled model must list, in this order: base link0, seven moving links and
// the flange. An active tool appends "tool" after them.
const std::vector<std::string> kArmLinks{"link0", "link1", "link2", "link3", "link4",
                                         "link5", "link6", "link7", "flange"};

// A fault that makes the simulated operation it is injected on fail, so the Model's request gets
// no usable reply.
sim::OperationFault Failing() {
  sim::OperationFault fault;
  fault.fail = true;
  return fault;
}

// Copies the characters one for one into bytes, the form PutFile takes.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The simulated arm's URDF with `edit` applied to its text.
std::string EditedUrdf(const sim::Arm& arm, const std::function<void(std::string&)>& edit) {
  // Reads the URDF the sim serves now under "<serial>.urdf". Edits therefore start from whatever
  // the last UseUrdf put there.
  const auto bytes = arm.GetFile(sim::FileKind::kModel, arm.serial() + ".urdf");
  std::string text(bytes->begin(), bytes->end());
  edit(text);
  return text;
}

// Only the first occurrence is replaced. With "type=\"revolute\"" that is the first revolute joint
// in the file, so each edit changes exactly one joint.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // An ASSERT inside a void helper returns from Replace alone. The failure is recorded, and the
  // caller goes on with the text unedited; the streamed fragment names what was missing.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Each test gets a fresh serial, one simulated arm under it and a Robot client. Members are built
// in declaration order, so serial_ is set before arm_ reads it.
class ModelTest : public ::testing::Test {
 protected:
  // The Robot is made in SetUp, after arm_ already exists, so the client has an arm to reach.
  void SetUp() override { robot_ = std::make_unique<Robot>(serial_, kLoopback, false, true); }

  // Replaces the URDF the arm serves. A Model sees it only on its next construction or Reload.
  void UseUrdf(const std::string& text) { arm_.PutFile(sim::FileKind::kModel, serial_ + ".urdf", Bytes(text)); }

  std::string serial_ = test::NextTestSerial();
  sim::Arm arm_{serial_};
  std::unique_ptr<Robot> robot_;
  // A fixed seed makes the random joint vectors the same on every run.
  std::mt19937 rng_{11};
};

TEST_F(ModelTest, LoadsTheControllersArm) {
  test::LogCapture log;
  // Debug level is needed, otherwise the two debug lines checked below are never logged.
  spdlog::set_level(spdlog::level::debug);
  Model model(*robot_, kGravity);
  EXPECT_EQ(model.link_names(), kArmLinks);
  EXPECT_TRUE(log.Has(spdlog::level::debug, "[orvane::zkt::Model] No end-effector tool installed"));
  EXPECT_TRUE(log.Has(spdlog::level::debug, "[orvane::zkt::Model] Reload complete"));
  // Exactly one URDF request, naming "<serial>.urdf", shows that construction fetched the model
  // once.
  const auto urdf_requests = arm_.OperationRequests(5);
  ASSERT_EQ(urdf_requests.size(), 1u);
  EXPECT_EQ(urdf_requests[0].long_string_arg(), serial_ + ".urdf");
  // The tool is queried once even though no tool is active.
  ASSERT_EQ(arm_.OperationRequests(34).size(), 1u);

  auto& impl = Model::Impl::Of(model);
  EXPECT_EQ(impl.gravity_, kGravity);
  // Coordinate i maps to the pair (i + 1, 0): coordinate 0 to (1, 0), coordinate 6 to (7, 0).
  ASSERT_EQ(impl.coord_to_joint_.size(), 7u);
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(impl.coord_to_joint_.at(i), std::make_pair(i + 1, 0u));
}

TEST_F(ModelTest, ToolHangsOnFlangeAtItsCentrePoint) {
  // "Probe": 0.5 kg, CoM (0, 0, 0.05) and TCP (0, 0, 0.1) in the flange frame.
  arm_.SetActiveTool("Probe");
  test::LogCapture log;
  spdlog::set_level(spdlog::level::debug);
  Model model(*robot_, kGravity);
  auto names = kArmLinks;
  names.push_back("tool");
  EXPECT_EQ(model.link_names(), names);
  EXPECT_TRUE(log.Has(spdlog::level::debug, "[orvane::zkt::Model] Robot tool detected, including new tool model"));

  // An arbitrary joint pose, so the check below shows the TCP offset follows the flange's own axes
  // rather than the world's.
  const Eigen::VectorXd q = test::RandomVector(7, rng_, 2.0);
  model.Update(std::vector<double>(q.data(), q.data() + 7), std::vector<double>(7, 0.0));
  const Eigen::Isometry3d flange = model.T("flange");
  // The tool frame is the flange frame moved 0.1 along the flange's z axis.
  EXPECT_TRUE(model.T("tool").isApprox(flange * Eigen::Translation3d(0, 0, 0.1), 1e-7));
  // The dynamics tree is read through Impl to reach the tool segment's inertia and joint.
  const auto& tool = GetTreeElementSegment(
      Model::Impl::Of(model).multibody_->tree().getSegments().at("tool"));
  EXPECT_NEAR(tool.getInertia().getMass(), 0.5, 1e-7);
  // The CoM is expressed in the tool segment's frame, which sits at the TCP. The flange-frame 0.05
  // minus the 0.1 TCP offset gives -0.05.
  EXPECT_TRUE(Eigen::Vector3d(tool.getInertia().getCOG().data).isApprox(Eigen::Vector3d(0, 0, -0.05), 1e-7));
  EXPECT_EQ(tool.getJoint().getName(), "tool_joint");

  // Back to the bare flange: the tool goes.
  arm_.SetActiveTool("Flange");
  // Reload fetches the tool again. With "Flange" active, the tool segment is dropped and the list
  // returns to the nine arm links.
  model.Reload();
  EXPECT_EQ(model.link_names(), kArmLinks);
}

// The simulated arm is one body: where its joints go, its reported tool pose
// (the flange, the active tool being "Flange") follows as the model of the
// URDF it serves says.
TEST_F(ModelTest, JointMotionMovesTheReportedToolAsTheModelSays) {
  Model model(*robot_, kGravity);
  // Sets the model to the sim's current joints with zero velocity and compares the arm's tcp_pose
  // with the model's flange. The position must agree to 1e-6 and the orientation is compared by
  // quaternion angle; tcp_pose is read as x, y, z, then w, x, y, z.
  const auto expect_flange_at_joints = [&] {
    const auto q = arm_.joint_positions();
    model.Update(std::vector<double>(q.begin(), q.end()), std::vector<double>(7, 0.0));
    const Eigen::Isometry3d want = model.T("flange");
    const auto p = arm_.tcp_pose();
    EXPECT_TRUE(Eigen::Vector3d(p[0], p[1], p[2]).isApprox(want.translation(), 1e-6))
        << Eigen::Vector3d(p[0], p[1], p[2]).transpose() << " vs "
        << want.translation().transpose();
    const Eigen::Quaterniond turn(p[3], p[4], p[5], p[6]);
    EXPECT_LT(turn.angularDistance(Eigen::Quaterniond(want.rotation())), 1e-6);
  };
  struct Case {
    const char* name;
    std::vector<float> targets;
  };
  const Eigen::VectorXd random = test::RandomVector(7, rng_, 2.0);
  // The cases move one joint, then all seven to random values, then back to zero. The last case
  // shows the agreement still holds at the start pose after motion.
  const Case kCases[] = {
      {"a lean of the second joint", {0, 0.21f, 0, 0, 0, 0, 0}},
      {"every joint", std::vector<float>(random.data(), random.data() + 7)},
      {"back to the start", std::vector<float>(7, 0.0f)},
  };
  // Checks the start pose before anything moves.
  expect_flange_at_joints();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The pose before the move is kept so that the inequality check proves the comparison below
    // sees a new pose.
    const auto before = arm_.tcp_pose();
    arm_.SetJointTargets(c.targets);
    // Waits until every joint equals its float target exactly.
    ASSERT_TRUE(test::WaitFor([&] { return arm_.joint_positions() == c.targets; }));
    EXPECT_NE(arm_.tcp_pose(), before);
    expect_flange_at_joints();
  }
}

// A full client of a simulated arm, and the client's own model of the arm
// from the URDF it serves: an account of the arm's kinematics apart from its
// own. The arm moves its joints and tool faster than by default, so that
// moves take a moment.
class ModelMotionTest : public ::testing::Test {
 protected:
  // Raises the limits to 2.0 for tool speed, 6.0 for tool turn rate and 6.0 for each of the seven
  // joints. The first two speed cases in the Cartesian test command exactly the first two of
  // these.
  static sim::ArmOptions FastArm() {
    sim::ArmOptions options;
    options.max_tcp_speed = 2.0;
    options.max_tcp_turn_rate = 6.0;
    options.dq_max.assign(7, 6.0f);
    return options;
  }

  std::string serial_ = test::NextTestSerial();
  sim::Arm arm_{serial_, FastArm()};
  // Declared after arm_, so the client is built once the arm exists. Unlike in ModelTest, it is a
  // plain member rather than one made in SetUp.
  Robot robot_{serial_, kLoopback, false, false};
};

// Cartesian commands to poses the model puts the flange at, from joints
// within 0.8 of their limits: the arm reaches each within 1 mm and 0.01 rad,
// its tool no faster than commanded over any 20 ms of its own time, and
// every state on the way reports the flange where the model puts it at the
// reported joints and the tool's velocity as the model's Jacobian gives it.
TEST_F(ModelMotionTest, CartesianMovesReachTheModelsPosesAndReportTheTool) {
  Model model(robot_, kGravity);
  // Waits until states carry seven joint positions, so the stream is live before the mode switch.
  ASSERT_TRUE(test::WaitFor([&] { return robot_.states().link_position.size() == 7; }));
  robot_.SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  ASSERT_TRUE(test::WaitFor([&] { return robot_.mode() == Mode::NRT_CARTESIAN_MOTION_FORCE; }));
  const RobotInfo info = robot_.info();
  const std::array<double, 6> zero{};
  std::mt19937 rng(46);
  struct Speeds {
    double linear, angular;
  };
  // Two runs at the raised limits and one slower run, each to a fresh random goal.
  const Speeds kSpeeds[] = {{2.0, 6.0}, {2.0, 6.0}, {0.5, 2.0}};
  for (const Speeds& speeds : kSpeeds) {
    std::vector<double> joints(7);
    for (std::size_t i = 0; i < 7; ++i) {
      // Goals come from the model's flange at joints drawn within 0.8 of each limit bound. Each
      // goal is therefore a pose the model puts the flange at.
      joints[i] = std::uniform_real_distribution<double>(0.8 * info.q_min[i], 0.8 * info.q_max[i])(rng);
    }
    model.Update(joints, std::vector<double>(7, 0.0));
    const Eigen::Isometry3d goal = model.T("flange");
    const Eigen::Quaterniond turn(goal.rotation());
    // The target is laid out like tcp_pose: position, then w, x, y, z.
    const std::array<double, 7> target{goal.translation().x(), goal.translation().y(),
                                       goal.translation().z(), turn.w(), turn.x(), turn.y(),
                                       turn.z()};
    SCOPED_TRACE(::testing::Message() << "to " << goal.translation().transpose() << " at "
                                      << speeds.linear << " m/s, " << speeds.angular << " rad/s");
    // Returns the distance in metres and the angle in radians from a state's tool pose to the
    // goal.
    const auto off = [&](const RobotStates& s) {
      const Eigen::Quaterniond at(s.tcp_pose[3], s.tcp_pose[4], s.tcp_pose[5], s.tcp_pose[6]);
      return std::make_pair(
          (Eigen::Vector3d(s.tcp_pose[0], s.tcp_pose[1], s.tcp_pose[2]) - goal.translation()).norm(),
          at.angularDistance(turn));
    };
    robot_.SendCartesianMotionForce(target, zero, zero, speeds.linear, speeds.angular, 2.0, 5.0);
    std::vector<RobotStates> seen;
    // Every state polled until the goal is within 1 mm and 0.01 rad is kept, so the checks below
    // cover the whole path. The 60 s limit bounds the wait.
    ASSERT_TRUE(test::WaitFor(
        [&] {
          seen.push_back(robot_.states());
          const auto [distance, angle] = off(seen.back());
          return distance < 1e-3 && angle < 0.01;
        },
        std::chrono::seconds(60)));

    std::size_t moving = 0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const RobotStates& s = seen[k];
      // The model is set to each state's own joints and velocities, so each state is judged
      // against its own configuration.
      model.Update(s.link_position, s.link_velocity);
      const Eigen::Isometry3d flange = model.T("flange");
      const Eigen::Vector3d p(s.flange_pose[0], s.flange_pose[1], s.flange_pose[2]);
      const Eigen::Quaterniond q(s.flange_pose[3], s.flange_pose[4], s.flange_pose[5], s.flange_pose[6]);
      EXPECT_LT((p - flange.translation()).norm(), 1e-5) << k;
      EXPECT_LT(q.angularDistance(Eigen::Quaterniond(flange.rotation())), 1e-5) << k;
      // The active tool is the bare flange, so the tool and flange poses must be identical.
      EXPECT_EQ(s.tcp_pose, s.flange_pose) << k;
      Eigen::Matrix<double, 6, 1> reported, twist;
      for (int i = 0; i < 6; ++i) reported(i) = s.tcp_velocity[i];
      // The model's flange Jacobian times the joint velocities gives the twist the tool should
      // report. The tolerance grows with the twist: at norm 0.5 it is 1e-4 + 5e-5.
      twist = model.J("flange") * Eigen::Map<const Eigen::VectorXd>(s.link_velocity.data(), 7);
      EXPECT_LT((reported - twist).norm(), 1e-4 + 1e-4 * twist.norm()) << k;
      // Counts states whose predicted linear speed exceeds 0.01 m/s. Requiring more than ten below
      // ensures the velocity check ran during real motion, not only at rest.
      if (twist.head<3>().norm() > 0.01) ++moving;
    }
    EXPECT_GT(moving, 10u);

    // Over every 20 ms of the arm's time seen, the tool moved no faster than
    // commanded (the stream carries floats).
    const auto time = [](const RobotStates& s) { return s.timestamp.first + s.timestamp.second * 1e-9; };
    // j carries over from one i to the next instead of restarting. For each i it ends at the first
    // state at least 20 ms later.
    std::size_t j = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      while (j < seen.size() && time(seen[j]) - time(seen[i]) < 0.02) ++j;
      // The scan stops at the first i whose 20 ms window runs past the last state seen.
      if (j == seen.size()) break;
      const double span = time(seen[j]) - time(seen[i]);
      const Eigen::Vector3d a(seen[i].tcp_pose[0], seen[i].tcp_pose[1], seen[i].tcp_pose[2]);
      const Eigen::Vector3d b(seen[j].tcp_pose[0], seen[j].tcp_pose[1], seen[j].tcp_pose[2]);
      const Eigen::Quaterniond qa(seen[i].tcp_pose[3], seen[i].tcp_pose[4], seen[i].tcp_pose[5], seen[i].tcp_pose[6]);
      const Eigen::Quaterniond qb(seen[j].tcp_pose[3], seen[j].tcp_pose[4], seen[j].tcp_pose[5], seen[j].tcp_pose[6]);
      // The bound is commanded speed times window length, plus slack for float rounding. At 2 m/s
      // over 0.021 s that allows 0.042 m plus 1e-5.
      EXPECT_LE((b - a).norm(), speeds.linear * span + 1e-5) << i;
      EXPECT_LE(qa.angularDistance(qb), speeds.angular * span + 1e-4) << i;
    }
  }
}

TEST_F(ModelTest, FailedReloadKeepsThePreviousModel) {
  Model model(*robot_, kGravity);
  // The flange pose, gravity vector and mapping at this fixed state form the baseline that every
  // failed reload must leave untouched.
  const std::vector<double> q{0.1, -0.4, 0.3, 1.2, -0.5, 0.8, 0.2}, dq(7, 0.3);
  model.Update(q, dq);
  const Eigen::Isometry3d flange = model.T("flange");
  const Eigen::VectorXd g = model.g();
  const auto mapping = Model::Impl::Of(model).coord_to_joint_;
  const std::string sync_error = "[orvane::zkt::Model] Failed to sync robot model data from server";
  const std::string mapping_error =
      "[orvane::zkt::Model] Failed to find mapping from generalized coordinates to dynamics engine's joint indices";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const std::type_info& type;
    std::string text;
  };
  // Each case arranges one fault and names the exact exception type and text expected. An empty
  // text means only the type is checked.
  const Case kCases[] = {
      {"URDF request fails", [&] { arm_.InjectOperationFault(5, Failing()); }, typeid(std::runtime_error),
       sync_error},
      {"tool request fails", [&] { arm_.InjectOperationFault(34, Failing()); }, typeid(std::runtime_error),
       "[orvane::zkt::Model] Failed to sync tool model data from server"},
      {"six joints", [&] {
         // Only the first revolute joint becomes fixed, so seven DoF become six.
         UseUrdf(EditedUrdf(arm_, [](std::string& t) { Replace(t, "type=\"revolute\"", "type=\"fixed\""); }));
       }, typeid(std::logic_error),
       "[orvane::zkt::Model] Incorrect robot degrees of freedom parsed from URDF: [6], expecting [7]"},
      {"a floating joint among six", [&] {
         // joint1 floating, six revolute joints after it: 12 DoF.
         UseUrdf(EditedUrdf(arm_, [](std::string& t) { Replace(t, "type=\"revolute\"", "type=\"floating\""); }));
       }, typeid(std::logic_error),
       "[orvane::zkt::Model] Incorrect robot degrees of freedom parsed from URDF: [12], expecting [7]"},
      {"a spherical joint in place of two", [&] {
         // Four revolute joints and a spherical one: 7 DoF but 8 positions.
         UseUrdf(EditedUrdf(arm_, [](std::string& t) {
           // Renaming joint1 removes its "revolute" match, and joints 2 and 3 become fixed. The
           // DoF check then passes, so this case fails later, at the mapping step.
           Replace(t, "name=\"joint1\" type=\"revolute\"", "name=\"joint1_spherical\" type=\"floating\"");
           Replace(t, "name=\"joint2\" type=\"revolute\"", "name=\"joint2\" type=\"fixed\"");
           Replace(t, "name=\"joint3\" type=\"revolute\"", "name=\"joint3\" type=\"fixed\"");
         }));
       }, typeid(std::logic_error), mapping_error},
      {"tool without flange", [&] {
         // The tool is made active, and the flange is renamed both where it is declared and where
         // a joint names it as child. The URDF stays consistent but has no "flange".
         arm_.SetActiveTool("Probe");
         UseUrdf(EditedUrdf(arm_, [](std::string& t) {
           Replace(t, "<link name=\"flange\"/>", "<link name=\"tip\"/>");
           Replace(t, "<child link=\"flange\"/>", "<child link=\"tip\"/>");
         }));
       }, typeid(std::runtime_error),
       "[orvane::zkt::Model] A tool is active but the URDF has no link named [flange]"},
      {"text that is no URDF", [&] { UseUrdf("<robot name=\"x\">"); }, typeid(std::runtime_error), ""},
  };
  // Read once before any case, this restores the arm between cases.
  const auto original = arm_.GetFile(sim::FileKind::kModel, serial_ + ".urdf");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // try/catch is used instead of ExpectThrowExactly so the text check can be skipped when the
    // expected text is empty.
    try {
      model.Reload();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // typeid compares the exact dynamic type, so a subclass of the expected exception would
      // fail.
      EXPECT_EQ(typeid(e), c.type) << e.what();
      if (!c.text.empty()) {
        EXPECT_EQ(e.what(), c.text);
      }
    }
    // Clears faults, reactivates "Flange" and restores the URDF, so each case starts from a
    // working arm with only its own fault.
    arm_.ClearFaults();
    arm_.SetActiveTool("Flange");
    UseUrdf(std::string(original->begin(), original->end()));

    EXPECT_EQ(model.link_names(), kArmLinks);
    EXPECT_EQ(Model::Impl::Of(model).coord_to_joint_, mapping);
    EXPECT_TRUE(model.T("flange").isApprox(flange));
    EXPECT_TRUE(model.g().isApprox(g));
    // Updating again at the same state gives the same flange, so the kept model still computes and
    // does not merely hold old results.
    model.Update(q, dq);
    EXPECT_TRUE(model.T("flange").isApprox(flange));
  }
}

TEST_F(ModelTest, ConstructionRefusals) {
  // The constructor rejects a six-DoF URDF with the same text Reload uses.
  UseUrdf(EditedUrdf(arm_, [](std::string& t) { Replace(t, "type=\"revolute\"", "type=\"fixed\""); }));
  ExpectThrowExactly([&] { Model model(*robot_, kGravity); }, typeid(std::logic_error),
                     "[orvane::zkt::Model] Incorrect robot degrees of freedom parsed from URDF: [6], expecting [7]");
  // With the URDF request failing, construction throws at the fetch, before the six-DoF file is
  // ever parsed.
  arm_.InjectOperationFault(5, Failing());
  ExpectThrowExactly([&] { Model model(*robot_, kGravity); }, typeid(std::runtime_error),
                     "[orvane::zkt::Model] Failed to sync robot model data from server");
}

TEST_F(ModelTest, BrevantonIsRefusedBeforeAnyRequest) {
  // Sets the client's robot model to BREVANTON directly through its Impl.
  Robot::Impl::Of(*robot_).robot_model_ = Robot::Impl::BREVANTON;
  // Empties the journal, so the empty check below sees only what construction sent.
  arm_.ClearJournal();
  ExpectThrowExactly([&] { Model model(*robot_, kGravity); }, typeid(std::logic_error),
                     "[orvane::zkt::Model] Brevanton is not supported");
  EXPECT_TRUE(arm_.OperationRequests().empty());
}

TEST_F(ModelTest, UpdateChecksBothSizesBeforeWriting) {
  Model model(*robot_, kGravity);
  const std::vector<double> q{0.1, -0.4, 0.3, 1.2, -0.5, 0.8, 0.2}, dq(7, 0.3);
  model.Update(q, dq);
  const Eigen::Isometry3d flange = model.T("flange");
  const Eigen::VectorXd c = model.c();
  const std::string positions = "[orvane::zkt::Model::Update] Size of input vector [positions] does not match robot DoF";
  const std::string velocities = "[orvane::zkt::Model::Update] Size of input vector [velocities] does not match robot DoF";
  struct Case { const char* name; std::size_t nq, ndq; std::string text; };
  // "both wrong" expects the positions text, so positions are checked first. After every case T
  // and c still match the good Update, so nothing is written unless both sizes pass.
  const Case kCases[] = {
      {"velocities one too many", 7, 8, velocities},
      {"velocities missing", 7, 0, velocities},
      {"both wrong", 6, 8, positions},
      {"positions one too few", 6, 7, positions},
  };
  // Named c_ so it does not shadow the saved c().
  for (const auto& c_ : kCases) {
    SCOPED_TRACE(c_.name);
    ExpectThrowExactly([&] { model.Update(std::vector<double>(c_.nq, 2.0), std::vector<double>(c_.ndq, 2.0)); },
                       typeid(std::invalid_argument), c_.text);
    EXPECT_TRUE(model.T("flange").isApprox(flange));
    EXPECT_TRUE(model.c().isApprox(c));
  }
}

TEST_F(ModelTest, DynamicsQueriesLeaveTheStateAlone) {
  Model model(*robot_, kGravity);
  // Nonzero velocities make c and the Coriolis matrix nonzero, so the checks below mean something.
  const std::vector<double> q{0.3, 0.4, -0.3, 1.0, 0.5, -0.8, 0.9}, dq{0.5, -0.2, 0.1, 0.4, -0.6, 0.3, 1.0};
  model.Update(q, dq);
  std::vector<Eigen::Isometry3d> before;
  for (const auto& link : kArmLinks) before.push_back(model.T(link));
  const Eigen::VectorXd g = model.g();
  const Eigen::VectorXd c = model.c();
  const Eigen::MatrixXd m = model.M();
  const Eigen::MatrixXd coriolis = model.C();
  // The results of J and dJ are discarded. Only their effect on the state matters here.
  model.J("link4");
  model.dJ("flange");
  for (std::size_t i = 0; i < kArmLinks.size(); ++i) EXPECT_TRUE(model.T(kArmLinks[i]).isApprox(before[i]));
  EXPECT_TRUE(model.c().isApprox(c));
  // The Coriolis matrix times dq reproduces c to 1e-9.
  EXPECT_LT((coriolis * Eigen::Map<const Eigen::VectorXd>(dq.data(), 7) - c).norm(), 1e-9);
  EXPECT_EQ(m.rows(), 7);
  EXPECT_GT(g.norm(), 1.0);

  // With zero velocity the velocity term c vanishes. g, which depends on positions only, is
  // unchanged.
  model.Update(q, std::vector<double>(7, 0.0));
  EXPECT_TRUE(model.c().isZero(1e-14));
  EXPECT_TRUE(model.g().isApprox(g));
}

TEST_F(ModelTest, UnknownLinksAreNamed) {
  Model model(*robot_, kGravity);
  struct Case { const char* operation; std::string link; std::function<void()> call; };
  // The cases are an empty name, a name the arm lacks, "tool" with no tool active, and "Link1",
  // which differs from "link1" only in case. Each message carries the operation's own name.
  const Case kCases[] = {
      {"T", "", [&] { model.T(""); }},
      {"T", "left_link3", [&] { model.T("left_link3"); }},
      {"J", "tool", [&] { model.J("tool"); }},
      {"dJ", "Link1", [&] { model.dJ("Link1"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.link);
    ExpectThrowExactly(c.call, typeid(std::invalid_argument),
                       std::string("[orvane::zkt::Model::") + c.operation + "] The specified link [" + c.link +
                           "] does not exist");
  }
}

TEST_F(ModelTest, ReachabilityIsAskedOnlyWithAFullSeed) {
  Model model(*robot_, kGravity);
  // Position x, y, z followed by the identity quaternion, w first.
  const std::array<double, 7> pose{0.4, 0, 0.5, 1, 0, 0, 0};
  arm_.ClearJournal();
  // A six-value seed is refused before any reachability request is sent.
  ExpectThrowExactly([&] { model.reachable(pose, std::vector<double>(6, 0.0), false); }, typeid(std::invalid_argument),
                     "[orvane::zkt::Model::reachable] Size of input vector [seed_positions] does not match robot DoF");
  EXPECT_TRUE(arm_.OperationRequests(10).empty());

  const std::vector<double> seed{0.5, 0.25, 0, 0, 0, 0, -1};
  // The third argument true goes out as the single int argument 1, as the check below shows.
  const auto [reachable, positions] = model.reachable(pose, seed, true);  // the simulated arm echoes the seed
  EXPECT_TRUE(reachable);
  EXPECT_EQ(positions, seed);
  ASSERT_EQ(arm_.OperationRequests(10).size(), 1u);
  EXPECT_EQ(arm_.OperationRequests(10)[0].int_args(), std::vector<int32_t>{1});

  // With the request failing, reachable throws instead of reporting the pose as unreachable.
  arm_.InjectOperationFault(10, Failing());
  ExpectThrowExactly([&] { model.reachable(pose, seed, false); }, typeid(std::runtime_error),
                     "[orvane::zkt::Model::reachable] No reply from the robot");
}

// The pose and seed go out as floats: what a motion command would refuse is
// refused here too, with the same texts, and nothing is asked.
TEST_F(ModelTest, ReachabilityRefusesValuesTheArmCannotTake) {
  Model model(*robot_, kGravity);
  arm_.ClearJournal();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<double, 7> pose{0.4, 0, 0.5, 1, 0, 0, 0};
  const std::vector<double> seed(7, 0.0);
  const std::string outside = "contains value outside the valid range";
  struct Case {
    const char* name;
    std::array<double, 7> pose;
    std::vector<double> seed;
    std::string error;  // after the tag
  };
  // Floats top out near 3.4e38, so 1e39 and -1e308 cannot be sent. 1e-46 and -1e-50 lie below the
  // smallest positive float, so that quaternion narrows to all zeros.
  const Case kCases[] = {
      {"NaN coordinate", {nan, 0, 0.5, 1, 0, 0, 0}, seed, "Input parameter [pose] " + outside},
      {"coordinate beyond a float", {0.4, 1e39, 0.5, 1, 0, 0, 0}, seed,
       "Input parameter [pose] " + outside},
      {"infinite quaternion value", {0.4, 0, 0.5, 1, -inf, 0, 0}, seed,
       "Input parameter [pose] " + outside},
      {"zero quaternion", {0.4, 0, 0.5, 0, 0, 0, 0}, seed,
       "Input parameter [pose] contains a zero quaternion"},
      {"quaternion that narrows to zero", {0.4, 0, 0.5, 1e-46, 0, -1e-50, 0}, seed,
       "Input parameter [pose] contains a zero quaternion"},
      {"NaN seed", pose, {0, 0, 0, nan, 0, 0, 0}, "Input parameter [seed_positions] " + outside},
      {"seed beyond a float", pose, {0, 0, 0, 0, 0, 0, -1e308},
       "Input parameter [seed_positions] " + outside},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectThrowExactly([&] { model.reachable(c.pose, c.seed, false); }, typeid(std::invalid_argument),
                       "[orvane::zkt::Model::reachable] " + c.error);
  }
  // None of the refusals sent a request. In the last call, z = 1e-30 is still nonzero as a float,
  // so that quaternion is not zero.
  EXPECT_TRUE(arm_.OperationRequests(10).empty());
  // A quaternion of another norm goes out as it is.
  EXPECT_TRUE(model.reachable({0.4, 0, 0.5, 0, 0, 0, 1e-30}, seed, false).first);
}

TEST_F(ModelTest, ConfigurationScoreFromTheController) {
  Model model(*robot_, kGravity);
  // The scores read the third value of each triple: floats 4 and 7.
  arm_.SetManipulability({9, 9, 9, 9, 0.08f, 9, 9, 0.75f});
  // 0.08 and 0.75 give 20 and 100, matching the Table test's rows for those inputs.
  const auto [first, second] = model.configuration_score();
  EXPECT_NEAR(first, 20.0, 1e-5);
  EXPECT_NEAR(second, 100.0, 1e-5);
  sim::DataFault fault;
  fault.fail = true;
  // A failed manipulability reply makes configuration_score throw.
  arm_.InjectDataFault(8, fault);
  ExpectThrowExactly([&] { model.configuration_score(); }, typeid(std::runtime_error),
                     "[orvane::zkt::Model::configuration_score] No reply from the robot");
}

TEST(ConfigurationScores, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double x, y, first, second; };
  // x feeds the first score and y the second. Negative, NaN and zero inputs give 0, and infinity
  // gives 100. Rows show x of 0.04, 0.08, 0.115, 0.15, 0.185 and 0.22 mapping to 10, 20, 30, 40,
  // 70 and 100. At y = 1e-12 the score is 2.5e-10, the same 250 ratio as 0.04 to 10.
  const Case kCases[] = {
      {0.15, 0.3, 40, 40},    {0.08, 0.08, 20, 20},  {0.04, 0.04, 10, 10}, {0.5, 2, 100, 100},
      {-0.1, -0.1, 0, 0},     {nan, nan, 0, 0},      {0, 0, 0, 0},         {0.22, 0.75, 100, 100},
      {0.115, 0.19, 30, 30},  {0.185, 0.525, 70, 70}, {inf, inf, 100, 100}, {-0.0, 1e-12, 0, 2.5e-10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const auto [first, second] = ConfigurationScores(c.x, c.y);
    EXPECT_NEAR(first, c.first, 1e-9);
    EXPECT_NEAR(second, c.second, 1e-9);
  }
  // Just below the top branch meets it: continuous at 0.15 and 0.3.
  EXPECT_NEAR(ConfigurationScores(std::nextafter(0.15, 0), 0).first, 40, 1e-9);
  EXPECT_NEAR(ConfigurationScores(0, std::nextafter(0.3, 0)).second, 40, 1e-9);
}

TEST_F(ModelTest, TemplatesTakeTheControllersJointOrigins) {
  Model model(*robot_, kGravity);
  test::TempDir dir;
  // A template with two joint origins: joint1 with xyz only, and joint2 with an rpy.
  const std::string urdf =
      dir.Write("arm.urdf",
                "<robot name=\"t\">\n"
                "  <joint name=\"joint1\" type=\"revolute\"><origin xyz=\"0 0 0\"/></joint>\n"
                "  <joint name=\"joint2\" type=\"revolute\"><origin xyz=\"0 0 0\" rpy=\"1 1 1\"/></joint>\n"
                "</robot>\n")
          .string();
  // Rewrites the template file in place from the controller's URDF.
  model.SyncURDF(urdf);
  std::ifstream in(urdf);
  std::stringstream text;
  text << in.rdbuf();
  // joint1 gets both texts; the controller's joint2 has no "rpy", so it stays.
  EXPECT_NE(text.str().find("<origin xyz=\"0 0 0.155\" rpy=\"0 0 0\"/>"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("<origin xyz=\"0 0 0\" rpy=\"1 1 1\"/>"), std::string::npos) << text.str();

  const std::string yaml = dir.Write("kin.yaml", "kinematics:\n  joint2: {roll: 5}\n  joint7: {}\n").string();
  // The YAML lists two joints, joint2 and joint7, and the call returns 2.
  EXPECT_EQ(model.SyncKinematicsYAML(yaml), 2u);

  // SyncURDF fetches through the URDF request too, so failing that request makes it throw with its
  // own tag.
  arm_.InjectOperationFault(5, Failing());
  ExpectThrowExactly([&] { model.SyncURDF(urdf); }, typeid(std::runtime_error),
                     "[orvane::zkt::Model::SyncURDF] Failed to obtain URDF from server");
}

// Cut at the NUL, the path would name the template beside it, which would be
// rewritten; nothing is asked of the controller either.
TEST_F(ModelTest, TemplatePathsHoldingANulAreRefused) {
  using namespace std::string_literals;
  Model model(*robot_, kGravity);
  test::TempDir dir;
  const std::string urdf_text =
      "<robot name=\"t\"><joint name=\"joint1\"><origin xyz=\"0 0 0\"/></joint></robot>\n";
  const std::string yaml_text = "kinematics:\n  joint1: {x: 0}\n";
  const std::string urdf = dir.Write("t.urdf", urdf_text).string();
  const std::string yaml = dir.Write("t.yaml", yaml_text).string();
  // The count of URDF requests before the calls, compared afterwards to show nothing was fetched.
  const std::size_t urdf_requests = arm_.OperationRequests(5).size();
  // The s suffix builds a std::string that keeps the embedded NUL. A plain literal would end at
  // the NUL, and the call would get the valid path alone.
  ExpectThrowExactly([&] { model.SyncURDF(urdf + "\0.other"s); }, typeid(std::invalid_argument),
                     "[orvane::zkt::Model::SyncURDF] Input parameter [template_urdf_path] "
                     "contains a NUL character");
  ExpectThrowExactly([&] { model.SyncKinematicsYAML(yaml + "\0.other"s); },
                     typeid(std::invalid_argument),
                     "[orvane::zkt::Model::SyncKinematicsYAML] Input parameter [template_yaml_path] "
                     "contains a NUL character");
  EXPECT_EQ(arm_.OperationRequests(5).size(), urdf_requests);
  // Both templates must still hold exactly the text they were written with.
  for (const auto& [path, text] : {std::pair{urdf, urdf_text}, std::pair{yaml, yaml_text}}) {
    std::ifstream in(path);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), text) << path;
  }
}

}  // namespace
}  // namespace orvane::zkt
