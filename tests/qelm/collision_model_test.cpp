// The arm-to-arm collision model on meshes written to a temporary folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "qelm/robot2robot_collision.h"
#include "sim/collision_meshes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "zkt/mesh_file.h"

namespace orvane::qelm {
namespace {

using spdlog::level::debug;
using Poses = std::vector<Eigen::Isometry3d>;

// Default capsule size. With both capsules at this radius, axes 0.3 m apart leave 0.3 - 2 * 0.05 =
// 0.2 m between surfaces, the gap several query tests expect.
constexpr double kRadius = 0.05;
constexpr double kLength = 0.3;
// Loader errors are compared as this prefix plus the file's path, with an optional suffix after
// it.
const char kLoadFailed[] =
    "[orvane::qelm::Robot2RobotCollision::LoadMeshIntoBVH] Failed to load mesh file at: ";

// A pose with identity rotation and only a translation, so every capsule stays upright along z.
Eigen::Isometry3d At(double x, double y = 0, double z = 0) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = Eigen::Vector3d(x, y, z);
  return pose;
}

// STL text for a capsule whose axis runs from the origin along +z for `length`.
std::string Capsule(double radius = kRadius, double length = kLength) {
  return sim::CapsuleStl(radius, {0, 0, length});
}

// Merges several STL texts into one file's bytes with zkt::MergeStl, returning an empty string
// when the merge yields nothing.
std::string Joined(const std::vector<std::string>& parts) {
  std::vector<zkt::StlPart> bytes;
  for (const auto& part : parts)
    bytes.emplace_back(std::vector<std::uint8_t>(part.begin(), part.end()));
  const auto joined = zkt::MergeStl(bytes);
  return joined ? std::string(joined->begin(), joined->end()) : std::string();
}

// ---------------------------------------------------------------- loading

TEST(CollisionLoadTest, LinkListsGiveObjectsInOrderWithDebugLines) {
  test::TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.Write(std::string(name) + ".stl", Capsule());
  // A directory named like a mesh file, so the "folder" link has a matching path that is not a
  // regular file.
  std::filesystem::create_directory(dir.path() / "folder.stl");
  // The extension in any letter case; lower case first when both exist.
  for (const char* file : {"upper.STL", "mixed.sTl", "both.stl", "both.STL", "dot.ted.STL",
                           "near.STLX", "near.st", "nearby.STL"})
    dir.Write(file, Capsule());
  std::filesystem::create_directory(dir.path() / "dir.STL");
  // The folder path as the loader is given it; expected "Added [...]" lines embed it verbatim.
  const std::string d = dir.path().string();

  // Each case loads `links` from the shared folder with `skipped` excluded; `want` is the
  // link_names expected in order, and `want_lines` lists debug lines that must appear, with other
  // lines left unchecked.
  struct Case {
    const char* name;
    std::vector<std::string> links, skipped, want;
    std::vector<std::string> want_lines;
  };
  // The cases pin down the rules. A skip entry drops a link even when its file exists, but only on
  // an exact, case-sensitive match. A name listed twice loads twice. A link whose `<link>.stl` is
  // a folder, or whose extension merely resembles ".stl", counts as having no mesh.
  const Case kCases[] = {
      {"skipped although its file exists", {"a", "b"}, {"a"}, {"b"},
       {"Skipped [a] for collision check", "Added [" + d + "/b.stl] for collision check"}},
      {"skip entry in other letter case", {"a"}, {"A"}, {"a"}, {}},
      {"skip entry that is no link", {"a"}, {"zz"}, {"a"}, {}},
      {"missing file", {"a", "nomesh"}, {}, {"a"}, {"[nomesh] has no collision mesh"}},
      {"folder in place of a file", {"folder", "c"}, {}, {"c"}, {"[folder] has no collision mesh"}},
      {"same link twice", {"b", "b"}, {}, {"b", "b"}, {}},
      {"nothing loaded", {"nomesh"}, {}, {}, {}},
      {"extension in another letter case", {"upper", "mixed", "dot.ted"}, {}, {"upper", "mixed", "dot.ted"},
       {"Added [" + d + "/upper.STL] for collision check",
        "Added [" + d + "/mixed.sTl] for collision check",
        "Added [" + d + "/dot.ted.STL] for collision check"}},
      {"lower case preferred", {"both"}, {}, {"both"}, {"Added [" + d + "/both.stl] for collision check"}},
      {"only <link>.stl counts", {"near", "dir"}, {}, {},
       {"[near] has no collision mesh", "[dir] has no collision mesh"}},
  };
  // Each case gets a fresh LogCapture and model, so lines logged by one case cannot satisfy the
  // expectations of another.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Robot2RobotCollision collision;
    const RobotCollisionObjects set = collision.LoadCollisionMeshes(c.links, c.skipped, d);
    EXPECT_EQ(set.link_names, c.want);
    ASSERT_EQ(set.objects.size(), c.want.size());
    // The manager exists even when no link loaded, so callers can query an empty arm without a
    // null check.
    ASSERT_NE(set.manager, nullptr);  // also for an empty arm
    EXPECT_EQ(set.manager->size(), c.want.size());
    for (const auto& line : c.want_lines) EXPECT_TRUE(log.Has(debug, line)) << line;
  }
}

TEST(CollisionLoadTest, EachGeometryPointsAtItsOwnNameEntry) {
  // Enough links for the name list to grow several times while loading.
  test::TempDir dir;
  std::vector<std::string> links;
  // Forty links make link_names reallocate several times while loading, so any user-data pointer
  // taken before the list stopped growing would point at freed storage.
  for (int i = 0; i < 40; ++i) {
    links.push_back("link_" + std::to_string(i));
    dir.Write(links.back() + ".stl", sim::CapsuleStl(kRadius, {0, 0, kLength}, 6, 2));
  }
  Robot2RobotCollision collision;
  const RobotCollisionObjects set = collision.LoadCollisionMeshes(links, {}, dir.path().string());
  ASSERT_EQ(set.objects.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const void* data = set.objects[i]->collisionGeometry()->getUserData();
    // Each geometry's user data must be the address of its own entry in the returned set's
    // link_names, not a pointer into some other list.
    EXPECT_EQ(data, &set.link_names[i]) << i;
  }
}

// The middle file is not a mesh. Loading must throw for it and never reach "c", which the zero
// count of "c.stl" in the log confirms.
TEST(CollisionLoadTest, UnreadableFileStopsTheLoadBeforeLaterLinks) {
  test::TempDir dir;
  dir.Write("a.stl", Capsule());
  const auto bad = dir.Write("bad.stl", "not a mesh at all\n");
  dir.Write("c.stl", Capsule());
  test::LogCapture log;
  Robot2RobotCollision collision;
  try {
    collision.LoadCollisionMeshes({"a", "bad", "c"}, {}, dir.path().string());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), kLoadFailed + bad.string());
  }
  EXPECT_EQ(log.Count("c.stl"), 0u);
}

TEST(CollisionLoadTest, FailedStatusQueryIsRaisedUnchanged) {
  // A file name longer than the file system allows makes stat() fail with
  // something other than "not found".
  test::TempDir dir;
  Robot2RobotCollision collision;
  // The exception must reach the caller as filesystem_error itself. Wrapping it in another
  // runtime_error would fail this check.
  EXPECT_THROW(collision.LoadCollisionMeshes({std::string(300, 'x')}, {}, dir.path().string()),
               std::filesystem::filesystem_error);
}

TEST(CollisionLoadTest, MeshFilesKeepOnlyTheirTriangles) {
  // One quad face over 4 vertices, expected to come out as 2 triangles and 4 vertices.
  const std::string kQuadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
  // Points and lines come ahead of the triangles in the imported scene.
  const std::string kMixedObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\np 5\nl 1 5\nf 1 2 3 4\n";
  // The same shape in PLY. Face "4 0 1 2 3" is the quad and "2 0 4" a two-index line, so vertex 4
  // must likewise disappear, again leaving 2 triangles and 4 vertices.
  const std::string kMixedPly =
      "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
      "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 3 3\n4 0 1 2 3\n2 0 4\n";
  struct Case {
    const char* file;
    std::string bytes;
    int want_triangles, want_vertices;  // -1: not checked
  };
  // The capsule counts build on one another: one capsule gives 1000 triangles, a file of two
  // solids 2000, and the merged file 1000 + 2000 + 1000 = 4000.
  const Case kCases[] = {
      {"quad.obj", kQuadObj, 2, 4},
      {"mixed.obj", kMixedObj, 2, 4},
      {"mixed.ply", kMixedPly, 2, 4},
      {"capsule.stl", Capsule(), 1000, -1},
      {"two_solids.stl", sim::AsciiStl({{Capsule(), {0, 0, 0}}, {Capsule(), {1, 0, 0}}}), 2000, -1},
      // The download's one file for a link with several STL meshes.
      {"joined.stl", Joined({Capsule(), sim::AsciiStl({{Capsule(), {0, 0, 0}}, {Capsule(), {1, 0, 0}}}),
                             Capsule(0.02)}),
       4000, -1},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.Write(c.file, c.bytes).string();
    test::LogCapture log;
    Robot2RobotCollision collision;
    coll::Mesh model;
    collision.LoadMeshIntoBVH(path, model);
    EXPECT_EQ(model.num_tris, c.want_triangles);
    if (c.want_vertices >= 0) {
      EXPECT_EQ(model.num_vertices, c.want_vertices);
    }
    EXPECT_EQ(model.getModelType(), fcl::BVH_MODEL_TRIANGLES);
    // The debug line reports the model's own vertex count and the expected face count, so the log
    // must agree with the filled model.
    EXPECT_TRUE(log.Has(debug, "LoadMeshIntoBVH: loaded [" + path + "] mesh with " +
                                   std::to_string(model.num_vertices) + " vertices and " +
                                   std::to_string(c.want_triangles) + " faces"));
  }
}

TEST(CollisionLoadTest, FilesWithoutTrianglesAreRefused) {
  struct Case {
    const char* file;
    std::string bytes, want_suffix;
  };
  // Unparsable and empty files fail with the bare prefix and path. A file that parses but holds
  // only points and lines gets the " (no triangles)" suffix.
  const Case kCases[] = {
      {"garbage.stl", "not a mesh at all\n", ""},
      {"empty.stl", "", ""},
      {"lines.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\np 1\nl 1 2\nl 2 3\n", " (no triangles)"},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.Write(c.file, c.bytes).string();
    Robot2RobotCollision collision;
    coll::Mesh model;
    try {
      collision.LoadMeshIntoBVH(path, model);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), kLoadFailed + path + c.want_suffix);
    }
  }
}

// ---------------------------------------------------------------- queries

// Two links per arm, capsules along z; the left arm at x = 0, the right one
// placed by each test.
class CollisionQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each arm reads from its own subfolder, so the same link name could exist in both without
    // clashing.
    for (const char* name : {"l_a", "l_b"}) dir_.Write(std::string("L/") + name + ".stl", Capsule());
    for (const char* name : {"r_a", "r_b"}) dir_.Write(std::string("R/") + name + ".stl", Capsule());
    Load({"l_a", "l_b"}, {"r_a", "r_b"});
  }
  void Load(const std::vector<std::string>& left, const std::vector<std::string>& right) {
    collision_.Init(left, right, {}, (dir_.path() / "L").string(), (dir_.path() / "R").string());
  }
  // Left links at z = 0 and z = 1 (far apart); the right arm's links at x = gap
  // beside the first left link, and far above.
  void Place(double x) { collision_.Update({At(0), At(0, 0, 1)}, {At(5, 0, 5), At(x)}); }

  test::TempDir dir_;
  Robot2RobotCollision collision_;
};

TEST_F(CollisionQueryTest, WrongPoseCountsAreRefusedLeftFirstAndMoveNothing) {
  struct Case {
    const char* name;
    Poses left, right;
    const char* want;
  };
  const char kL[] =
      "[orvane::qelm::Robot2RobotCollision::Update] Size of input parameter [L_link_poses] does "
      "not match number of robot links";
  const char kR[] =
      "[orvane::qelm::Robot2RobotCollision::Update] Size of input parameter [R_link_poses] does "
      "not match number of robot links";
  // "both wrong" expects the left message, so the left list is checked first. The other cases each
  // break one side alone.
  const Case kCases[] = {
      {"both wrong", {At(1)}, {At(1)}, kL},
      {"left short", {At(1)}, {At(1), At(2)}, kL},
      {"right long", {At(1), At(2)}, {At(1), At(2), At(3)}, kR},
      {"right empty", {At(1), At(2)}, {}, kR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      collision_.Update(c.left, c.right);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
    // A refused Update must leave every object where Init put it, at zero translation, rather than
    // moving one arm before rejecting the other.
    for (const auto* set : {&collision_.L_collision_objects_, &collision_.R_collision_objects_})
      for (const auto& object : set->objects)
        EXPECT_TRUE(object->getTranslation().isZero()) << "an object moved";
  }
}

TEST_F(CollisionQueryTest, ThresholdIsStrictAndNamesTheClosestPairLeftFirst) {
  Place(0.3);
  const double gap = collision_.Closest().distance;
  ASSERT_GT(gap, 0.19);
  ASSERT_LT(gap, 0.21);

  // The comparison is strictly less than. A threshold equal to the gap, for example 0.2 against
  // 0.2, is not imminent and sets no names.
  EXPECT_FALSE(collision_.IsCollisionImminent(gap));  // equal is not nearer
  EXPECT_TRUE(collision_.L_closest_link_.empty());
  // The next double above the gap is the smallest threshold that fires, and firing records the
  // closest pair's names.
  EXPECT_TRUE(collision_.IsCollisionImminent(std::nextafter(gap, 1.0)));
  EXPECT_EQ(collision_.L_closest_link_, "l_a");
  EXPECT_EQ(collision_.R_closest_link_, "r_b");

  // A negative answer clears both names again.
  EXPECT_FALSE(collision_.IsCollisionImminent(0.1));
  EXPECT_EQ(collision_.L_closest_link_, "");
  EXPECT_EQ(collision_.R_closest_link_, "");
  EXPECT_FALSE(collision_.IsCollisionNow());
}

TEST_F(CollisionQueryTest, DistancesAreUnsigned) {
  struct Case {
    const char* name;
    double x;
    bool imminent_at_0, imminent_at_tiny, contact;
  };
  // At x = kRadius the axes are 0.05 m apart, less than the 0.1 m of the two radii, so the
  // capsules overlap and the distance is 0. At x = 0.2 the surfaces are 0.1 m apart, beyond both
  // thresholds.
  const Case kCases[] = {
      // Overlapping meshes measure 0, never less: a threshold of 0 never fires.
      {"overlapping", kRadius, false, true, true},
      {"same place", 0.0, false, true, true},
      {"apart", 0.2, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Place(c.x);
    if (c.contact) {
      EXPECT_EQ(collision_.Closest().distance, 0.0);
    }
    EXPECT_EQ(collision_.IsCollisionImminent(0.0), c.imminent_at_0);
    EXPECT_EQ(collision_.IsCollisionImminent(1e-9), c.imminent_at_tiny);
    EXPECT_EQ(collision_.IsCollisionNow(), c.contact);
  }
}

TEST_F(CollisionQueryTest, EverySolidOfAFileBelongsToTheLink) {
  // The left link's second solid lies 1 cm from the right link; its first
  // solid is far away.
  dir_.Write("L/two.stl", sim::AsciiStl({{Capsule(), {0, 0, 0}}, {Capsule(), {0.9, 0, 0}}}));
  Load({"two"}, {"r_a"});
  // The right capsule's axis is placed at 0.9 + 0.1 + 0.01 = 1.01 m, so its surface lies 1 cm from
  // the second solid's.
  collision_.Update({At(0)}, {At(0.9 + 2 * kRadius + 0.01)});
  const auto closest = collision_.Closest();
  EXPECT_GT(closest.distance, 0.009);
  EXPECT_LT(closest.distance, 0.012);
  EXPECT_TRUE(collision_.IsCollisionImminent(0.05));
  EXPECT_EQ(collision_.L_closest_link_, "two");
  // A positive bounded query stores exactly the distance the exact query reports.
  EXPECT_EQ(collision_.closest_distance_, closest.distance);
}

TEST_F(CollisionQueryTest, ExactQueryMeasuresAtAnyDistance) {
  Place(0.3);
  const auto closest = collision_.Closest();
  EXPECT_GT(closest.distance, 0.19);  // the capsules' surfaces, 0.3 m apart on their axes
  EXPECT_LT(closest.distance, 0.21);
  EXPECT_EQ(closest.L_link, "l_a");
  EXPECT_EQ(closest.R_link, "r_b");
  // The bounded query measures nothing beyond its threshold.
  EXPECT_FALSE(collision_.IsCollisionImminent(0.1));
  // After a negative bounded query the stored distance stays infinite, because nothing within the
  // threshold was measured.
  EXPECT_EQ(collision_.closest_distance_, std::numeric_limits<double>::infinity());

  Robot2RobotCollision empty;
  const auto none = empty.Closest();
  // A model with no objects reports the largest double and empty link names instead of throwing.
  EXPECT_EQ(none.distance, std::numeric_limits<double>::max());
  EXPECT_EQ(none.L_link, "");
}

TEST_F(CollisionQueryTest, LinkWhollyInsideAnotherIsNotSeen) {
  // Only the surfaces are compared: a small link inside a large one is apart.
  dir_.Write("L/big.stl", Capsule(0.2, 0.5));
  dir_.Write("R/small.stl", Capsule(0.02, 0.1));
  Load({"big"}, {"small"});
  // The small capsule sits on the large one's axis, its surface about 0.2 - 0.02 = 0.18 m inside
  // the large one's sideways, so it appears well apart.
  collision_.Update({At(0)}, {At(0, 0, 0.2)});
  EXPECT_GT(collision_.Closest().distance, 0.1);
  EXPECT_FALSE(collision_.IsCollisionImminent(0.05));
  EXPECT_FALSE(collision_.IsCollisionNow());
}

TEST_F(CollisionQueryTest, ArmWithoutObjectsIsNeverImminent) {
  // The right list names no file, so that arm has no objects and takes an empty pose list.
  Load({"l_a", "l_b"}, {"no_such_link"});
  collision_.Update({At(0), At(0)}, {});
  EXPECT_FALSE(collision_.IsCollisionImminent(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(collision_.L_closest_link_, "");
  EXPECT_EQ(collision_.R_closest_link_, "");
  EXPECT_FALSE(collision_.IsCollisionNow());
}

TEST_F(CollisionQueryTest, DefaultConstructedModelAnswersNo) {
  Robot2RobotCollision empty;
  empty.Update({}, {});
  // Even an infinite threshold finds nothing when there are no objects to pair.
  EXPECT_FALSE(empty.IsCollisionImminent(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(empty.IsCollisionNow());
}

TEST_F(CollisionQueryTest, FailedReloadOfTheRightArmKeepsItsOldSet) {
  dir_.Write("L2/l_new.stl", Capsule());
  dir_.Write("R2/r_bad.stl", "not a mesh\n");
  // The left folder loads before the right one fails. Init therefore replaces the left set and
  // throws without touching the right set.
  EXPECT_THROW(collision_.Init({"l_new"}, {"r_bad"}, {}, (dir_.path() / "L2").string(),
                               (dir_.path() / "R2").string()),
               std::runtime_error);
  EXPECT_EQ(collision_.L_collision_objects_.link_names, std::vector<std::string>{"l_new"});
  EXPECT_EQ(collision_.R_collision_objects_.link_names, (std::vector<std::string>{"r_a", "r_b"}));
  // Both sets still work together.
  collision_.Update({At(0)}, {At(5), At(kRadius)});
  EXPECT_TRUE(collision_.IsCollisionImminent(0.01));
  EXPECT_EQ(collision_.L_closest_link_, "l_new");
  EXPECT_EQ(collision_.R_closest_link_, "r_b");
}

}  // namespace
}  // namespace orvane::qelm
