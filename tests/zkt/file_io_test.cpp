#include "zkt/file_io.h"
#include "zkt/folder_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/expect_throw.h"
#include "support/path_kinds.h"
#include "support/temp_dir.h"
#include "support/test_disks.h"
#include "support/wait_for.h"
#include "sim/collision_meshes.h"
#include "tests/zkt/companion_fixture.h"
#include "zkt/mesh_file.h"

namespace orvane::zkt {
void PrintTo(const LinkCollision& c, std::ostream* out) {
  *out << "{" << c.link << ", " << c.elements << " elements, " << c.stl_meshes << " STL}";
}
}  // namespace orvane::zkt

namespace orvane::zkt::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using orvane::test::FillDisk;
using orvane::test::PrivateMounts;
using orvane::test::TestMount;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Names of the entries of a directory.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

// What a folder holds, entry by entry and in its folders too: its type, mode,
// owner and count of hard links, and its content or where it links to and
// what is found there.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status status = e.symlink_status();
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string& entry = entries[e.path().lexically_relative(dir).native()];
    entry = std::to_string(static_cast<int>(status.type())) + " " +
            std::to_string(static_cast<unsigned>(status.permissions())) + " " +
            std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " x" +
            std::to_string(st.st_nlink) + " ";
    if (status.type() == fs::file_type::symlink) {
      entry += "-> " + fs::read_symlink(e.path()).native() + " ";
    }
    if (fs::is_regular_file(e.path())) {
      const std::string content = ReadText(e.path());
      entry += content.size() <= 64 ? content
                                    : std::to_string(content.size()) + " bytes, hash " +
                                          std::to_string(std::hash<std::string>()(content));
    }
  }
  return entries;
}

class FileIOTest : public CompanionTest {
 protected:
  void SetUp() override {
    CompanionTest::SetUp();
    files_ = std::make_unique<FileIO>(robot_);
  }

  void PutUrdf(const std::string& links) {
    arm_.PutFile(sim::FileKind::kModel, serial_ + ".urdf",
                 Bytes("<?xml version=\"1.0\"?>\n<robot name=\"r\">" + links + "</robot>"));
  }

  // A link with one <collision> element per geometry.
  static std::string LinkWith(const std::string& name, const std::vector<std::string>& geometries) {
    std::string link = "<link name=\"" + name + "\">";
    for (const auto& geometry : geometries) {
      link += "<collision><geometry>" + geometry + "</geometry></collision>";
    }
    return link + "</link>";
  }
  static std::string Mesh(const std::string& file) { return "<mesh filename=\"" + file + "\"/>"; }
  static std::string Link(const std::string& name, const std::string& mesh) {
    return LinkWith(name, {Mesh(mesh)});
  }

  // Files that a small test disk has no room for: the trajectory file
  // "big.traj", the project "Big" and the mesh of the URDF's one link.
  void ServeBigFiles() {
    const std::vector<uint8_t> big(256 * 1024, 'x');
    arm_.PutFile(sim::FileKind::kTrajectory, "big.traj", big);
    arm_.PutFile(sim::FileKind::kProject, "Big.proj", big);
    arm_.PutFile(sim::FileKind::kProject, "Big.plan", big);
    arm_.PutFile(sim::FileKind::kModel, "m/big.dae", big);
    PutUrdf(Link("l1", "m/big.dae"));
  }

  orvane::test::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  std::unique_ptr<FileIO> files_;
};

// ---- uploads ---------------------------------------------------------------------------

TEST_F(FileIOTest, UploadSendsTheBytesWithTheirCrc) {
  struct Case {
    const char* name;
    std::string contents;
    uint32_t crc;
  };
  const Case cases[] = {{"check value", "123456789", 0xCBF43926u}, {"empty", "", 0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearJournal();
    WriteText(dir_ / "t.traj", c.contents);
    files_->UploadTrajFile(dir_, "t.traj");
    const auto sent = arm_.OperationRequests(61);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(sent[0].long_string_arg().c_str(), "t.traj");
    EXPECT_THAT(sent[0].int_args(), ElementsAre(static_cast<int32_t>(c.crc)));
    EXPECT_EQ(sent[0].raw_bytes_arg(), Bytes(c.contents));
    EXPECT_EQ(arm_.GetFile(sim::FileKind::kTrajectory, "t.traj"), Bytes(c.contents));
  }

  // A directory part of the name goes to the controller unchanged.
  fs::create_directories(dir_ / "sub");
  WriteText(dir_ / "sub" / "u.traj", "x");
  files_->UploadTrajFile(dir_, "sub/u.traj");
  EXPECT_STREQ(arm_.OperationRequests(61).back().long_string_arg().c_str(), "sub/u.traj");
}

TEST_F(FileIOTest, UploadLimitIsTestedBeforeReading) {
  const std::string path = (dir_ / "big.traj").native();
  WriteText(path, "");
  fs::resize_file(path, 1000000);
  files_->UploadTrajFile(dir_, "big.traj");
  ASSERT_EQ(Sent(61), 1u);
  EXPECT_EQ(arm_.OperationRequests(61)[0].raw_bytes_arg().size(), 1000000u);

  // One byte more is refused. A sparse terabyte shows the file is not read
  // first: reading it would not even fit in memory.
  struct Case {
    const char* name;
    uintmax_t size;
  };
  const Case cases[] = {{"one byte over", 1000001}, {"sparse terabyte", uintmax_t{1} << 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::resize_file(path, c.size);
    orvane::test::ExpectThrowExactly(
        [&] { files_->UploadTrajFile(dir_, "big.traj"); }, typeid(std::length_error),
        "[orvane::zkt::FileIO::UploadTrajFile] Size of the trajectory file [" + path +
            "] has exceeded limit (" + std::to_string(c.size) + "/1000000 bytes)");
  }
  EXPECT_EQ(Sent(61), 1u);

  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadTrajFile(dir_, "missing.traj"); }, typeid(std::invalid_argument),
      "[orvane::zkt::FileIO::UploadTrajFile] Failed to load trajectory file [" +
          (dir_ / "missing.traj").native() + "]");
}

TEST_F(FileIOTest, UploadProjectSendsProjBeforePlan) {
  arm_.SetControlMode(1);  // IDLE
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::IDLE; }));
  const fs::path weld = dir_ / "Weld";
  fs::create_directories(weld);
  WriteText(weld / "Weld.proj", "proj");
  WriteText(weld / "Weld.plan", "plan");
  files_->UploadProject(weld.native());
  auto sent = arm_.OperationRequests(64);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_STREQ(sent[0].long_string_arg().c_str(), "Weld.proj");
  EXPECT_EQ(sent[0].raw_bytes_arg(), Bytes("proj"));
  EXPECT_STREQ(sent[1].long_string_arg().c_str(), "Weld.plan");

  // A plan file that cannot go leaves the controller's project as it was: the
  // project file is not sent either.
  arm_.ClearJournal();
  const std::string plan = (weld / "Weld.plan").native();
  fs::resize_file(plan, 1000001);
  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadProject(weld.native()); }, typeid(std::length_error),
      "[orvane::zkt::FileIO::UploadProject] Size of the project file [" + plan +
          "] has exceeded limit (1000001/1000000 bytes)");
  fs::remove(plan);
  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadProject(weld.native()); }, typeid(std::invalid_argument),
      "[orvane::zkt::FileIO::UploadProject] Failed to load project file [" + plan + "]");
  EXPECT_EQ(Sent(64), 0u);
  EXPECT_EQ(arm_.GetFile(sim::FileKind::kProject, "Weld.proj"), Bytes("proj"));

  // A trailing separator leaves an empty last element.
  arm_.ClearJournal();
  WriteText(weld / ".proj", "p");
  WriteText(weld / ".plan", "q");
  files_->UploadProject(weld.native() + "/");
  sent = arm_.OperationRequests(64);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_STREQ(sent[0].long_string_arg().c_str(), ".proj");

  arm_.SetControlMode(5);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::RT_JOINT_POSITION; }));
  arm_.ClearJournal();
  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadProject(weld.native()); }, typeid(std::logic_error),
      "[orvane::zkt::FileIO::UploadProject] Robot is not in IDLE mode");
  EXPECT_EQ(Sent(64), 0u);
}

// Everything that can be known is checked before the project file goes out
// (above), but the controller may still refuse the plan file: it then keeps
// the new project file beside its old plan file, and the call says which file
// failed. The controller offers no way to take the project file back.
TEST_F(FileIOTest, APlanFileTheControllerRefusesLeavesTheNewProjectFile) {
  arm_.SetControlMode(1);  // IDLE
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::IDLE; }));
  arm_.PutFile(sim::FileKind::kProject, "Weld.proj", Bytes("old proj"));
  arm_.PutFile(sim::FileKind::kProject, "Weld.plan", Bytes("old plan"));
  arm_.SetOperationHandler(64, [this](const zkt_msgs::msg::RPCRequest& q,
                                      zkt_msgs::msg::RPCReply& r) {
    const std::string name = q.long_string_arg().c_str();
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".plan") == 0) {
      r.success(false);
      return;
    }
    arm_.PutFile(sim::FileKind::kProject, name, q.raw_bytes_arg());
  });
  const fs::path weld = dir_ / "Weld";
  fs::create_directories(weld);
  WriteText(weld / "Weld.proj", "new proj");
  WriteText(weld / "Weld.plan", "new plan");
  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadProject(weld.native()); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::UploadProject] Failed to upload project file [" +
          (weld / "Weld.plan").native() + "]");
  EXPECT_EQ(Sent(64), 2u);
  EXPECT_EQ(arm_.GetFile(sim::FileKind::kProject, "Weld.proj"), Bytes("new proj"));
  EXPECT_EQ(arm_.GetFile(sim::FileKind::kProject, "Weld.plan"), Bytes("old plan"));
}

// ---- downloads -------------------------------------------------------------------------

TEST_F(FileIOTest, TrajectoryFilesDownloadIntoMemoryAndDirectory) {
  arm_.PutFile(sim::FileKind::kTrajectory, "a.traj", Bytes("1 2 3\n"));
  EXPECT_THAT(files_->traj_files_list(), ::testing::Contains("a.traj"));
  EXPECT_EQ(files_->DownloadTrajFile("a.traj"), "1 2 3\n");
  const fs::path out = dir_ / "new" / "deeper";
  files_->DownloadTrajFile("a.traj", out.native());
  EXPECT_EQ(ReadText(out / "a.traj"), "1 2 3\n");

  arm_.ClearJournal();
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadTrajFile("A.traj"); }, typeid(std::invalid_argument),
      "[orvane::zkt::FileIO::DownloadTrajFile] The specified trajectory file "
      "[A.traj] does not exist");
  EXPECT_EQ(Sent(62), 0u);

  arm_.InjectOperationFault(62, Refused());
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadTrajFile("a.traj"); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadTrajFile] Failed to download trajectory "
      "file [a.traj]");
  arm_.InjectOperationFault(60, Refused());
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadTrajFile("a.traj"); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::traj_files_list] No reply from the robot");
  arm_.InjectOperationFault(63, Refused());
  orvane::test::ExpectThrowExactly([&] { files_->projects_list(); }, typeid(std::runtime_error),
                                   "[orvane::zkt::FileIO::projects_list] No reply from the robot");
}

TEST_F(FileIOTest, DownloadProjectLayoutMarkerAndOverwrite) {
  arm_.PutFile(sim::FileKind::kProject, "Weld.proj", Bytes("proj 1"));
  arm_.PutFile(sim::FileKind::kProject, "Weld.plan", Bytes("plan 1"));
  EXPECT_THAT(files_->projects_list(), ::testing::Contains("Weld"));
  files_->DownloadProject("Weld", dir_);
  const fs::path project = dir_ / "Weld";
  EXPECT_THAT(Entries(project), UnorderedElementsAre("Weld.proj", "Weld.plan", ".project"));
  EXPECT_EQ(ReadText(project / "Weld.proj"), "proj 1");
  EXPECT_EQ(ReadText(project / "Weld.plan"), "plan 1");
  EXPECT_EQ(fs::file_size(project / ".project"), 0u);

  arm_.PutFile(sim::FileKind::kProject, "Weld.proj", Bytes("proj 2"));
  arm_.PutFile(sim::FileKind::kProject, "Weld.plan", Bytes("p2"));
  files_->DownloadProject("Weld", dir_);
  EXPECT_EQ(ReadText(project / "Weld.proj"), "proj 2");
  EXPECT_EQ(ReadText(project / "Weld.plan"), "p2");
  EXPECT_TRUE(fs::exists(project / ".project"));

  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadProject("weld", dir_); }, typeid(std::invalid_argument),
      "[orvane::zkt::FileIO::DownloadProject] The specified project [weld] does not "
      "exist");
  // A failed plan download takes back the project file saved before it, and
  // the folder made for it.
  arm_.PutFile(sim::FileKind::kProject, "Half.proj", Bytes("h"));
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadProject("Half", dir_); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadProject] Failed to download project file "
      "[Half.plan]");
  EXPECT_FALSE(fs::exists(dir_ / "Half"));

  // Over a whole earlier download, one that fails at the plan file leaves
  // the earlier download as it was, its marker too.
  fs::permissions(project / ".project", fs::perms::owner_read);
  const auto whole = Snapshot(project);
  arm_.PutFile(sim::FileKind::kProject, "Weld.proj", Bytes("proj 3"));
  arm_.RemoveFile(sim::FileKind::kProject, "Weld.plan");
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadProject("Weld", dir_); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadProject] Failed to download project file "
      "[Weld.plan]");
  EXPECT_EQ(Snapshot(project), whole);
  EXPECT_EQ(ReadText(project / "Weld.proj"), "proj 2");

  // One refused before any file was saved leaves no folder of its own.
  arm_.InjectOperationFault(65, Refused());
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadProject("Weld", (dir_ / "fresh").native()); },
      typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadProject] Failed to download project file [Weld.proj]");
  EXPECT_FALSE(fs::exists(dir_ / "fresh"));
}

// Names the controller lists become local names only when they cannot leave
// the target directory.
TEST_F(FileIOTest, ListedNamesThatLeaveTheDirectoryAreRefused) {
  // Absolute names point next to the scratch directory; relative ones would
  // land in it, beside "save".
  const std::string outside = (dir_.parent_path() / (serial_ + "_outside")).native();
  struct Case {
    const char* name;
    sim::FileKind kind;
    std::string listed;  // stored file name; a project lists its ".proj" stem
    std::function<void(const std::string& save_dir)> call;
    std::string text;
  };
  auto traj = [&](const std::string& name) {
    return [this, name](const std::string& save_dir) { files_->DownloadTrajFile(name, save_dir); };
  };
  auto project = [&](const std::string& name) {
    return [this, name](const std::string& save_dir) { files_->DownloadProject(name, save_dir); };
  };
  const std::string traj_text = "[orvane::zkt::FileIO::DownloadTrajFile] Trajectory file name [";
  const std::string proj_text = "[orvane::zkt::FileIO::DownloadProject] Project name [";
  const std::string parent = "../escaped.traj";
  const Case cases[] = {
      {"traj with ..", sim::FileKind::kTrajectory, parent, traj(parent),
       traj_text + parent + "] is not a plain file name"},
      {"traj with /", sim::FileKind::kTrajectory, "sub/x.traj", traj("sub/x.traj"),
       traj_text + "sub/x.traj] is not a plain file name"},
      {"traj absolute", sim::FileKind::kTrajectory, outside, traj(outside),
       traj_text + outside + "] is not a plain file name"},
      {"project ..", sim::FileKind::kProject, "...proj", project(".."),
       proj_text + "..] is not a plain file name"},
      {"project absolute", sim::FileKind::kProject, outside + ".proj", project(outside),
       proj_text + outside + "] is not a plain file name"},
      {"project with /", sim::FileKind::kProject, "a/b.proj", project("a/b"),
       proj_text + "a/b] is not a plain file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.PutFile(c.kind, c.listed, Bytes("evil"));
    arm_.ClearJournal();
    orvane::test::ExpectThrowExactly([&] { c.call((dir_ / "save").native()); },
                                     typeid(std::invalid_argument), c.text);
    EXPECT_TRUE(arm_.OperationRequests().empty());
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(Entries(dir_).empty());
}

// The link ends a file name at its NUL (and the local file system too): the
// file sent or fetched would be another one than the one named.
TEST_F(FileIOTest, FileNamesHoldingANulAreRefused) {
  using namespace std::string_literals;
  const std::string traj = "a.traj\0.evil"s;
  // what the cut names would reach
  arm_.PutFile(sim::FileKind::kTrajectory, "a.traj", Bytes("listed"));
  WriteText(dir_ / "a.traj", "local");
  arm_.SetControlMode(1);  // IDLE, for UploadProject
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::IDLE; }));
  struct Case {
    const char* op;
    const char* name;
    std::function<void()> call;
  };
  const std::string save = (dir_ / "save").native();
  const Case cases[] = {
      {"DownloadTrajFile", "file_name", [&] { files_->DownloadTrajFile(traj); }},
      {"DownloadTrajFile", "file_name", [&] { files_->DownloadTrajFile(traj, save); }},
      {"UploadTrajFile", "file_name", [&] { files_->UploadTrajFile(dir_.native(), traj); }},
      {"UploadProject", "project_path", [&] { files_->UploadProject(dir_.native() + "\0x"s); }},
      {"DownloadProject", "project_name", [&] { files_->DownloadProject("Weld\0x"s, save); }},
      // local folders: cut at the NUL, another folder would be written or swept
      {"DownloadTrajFile", "save_dir", [&] { files_->DownloadTrajFile("a.traj", save + "\0x"s); }},
      {"UploadTrajFile", "file_dir", [&] { files_->UploadTrajFile(dir_.native() + "\0x"s, "a.traj"); }},
      {"DownloadProject", "save_dir", [&] { files_->DownloadProject("Weld", save + "\0x"s); }},
      {"DownloadCollisionMesh", "save_dir", [&] { files_->DownloadCollisionMesh(save + "\0x"s); }},
  };
  arm_.ClearJournal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    orvane::test::ExpectThrowExactly(c.call, typeid(std::invalid_argument),
                                     std::string("[orvane::zkt::FileIO::") + c.op +
                                         "] Input parameter [" + c.name +
                                         "] contains a NUL character");
  }
  EXPECT_TRUE(arm_.OperationRequests().empty());
  EXPECT_FALSE(fs::exists(save));
}

// A file is named in the request's long string, which keeps 10000 bytes: a
// longer name would ask for another file, or store the file under another
// name. Such a name is refused before anything is sent, measured as it is
// sent (a project's with its suffix); one of 10000 bytes goes whole.
TEST_F(FileIOTest, NamesTheRequestCannotCarryAreRefusedBeforeAnyRequest) {
  const std::string longest(10000, 't');
  const std::string longer = longest + "t";
  arm_.PutFile(sim::FileKind::kTrajectory, longest, Bytes("whole"));
  arm_.PutFile(sim::FileKind::kTrajectory, longer, Bytes("longer"));
  const std::string project(10000 - 4, 'p');  // with ".proj": 10001 bytes
  for (const char* suffix : {".proj", ".plan"}) {
    arm_.PutFile(sim::FileKind::kProject, project + suffix, Bytes("p"));
  }
  arm_.SetControlMode(1);  // IDLE, for UploadProject
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::IDLE; }));
  const fs::path save = dir_ / "save";
  struct Case {
    const char* op;
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"DownloadTrajFile", "file_name", [&] { files_->DownloadTrajFile(longer); }},
      {"DownloadTrajFile", "file_name", [&] { files_->DownloadTrajFile(longer, save.native()); }},
      {"UploadTrajFile", "file_name", [&] { files_->UploadTrajFile(dir_.native(), longer); }},
      {"UploadProject", "project_path", [&] { files_->UploadProject((dir_ / project).native()); }},
      {"DownloadProject", "project_name", [&] { files_->DownloadProject(project, save.native()); }},
  };
  arm_.ClearJournal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    orvane::test::ExpectThrowExactly(
        c.call, typeid(std::invalid_argument),
        std::string("[orvane::zkt::FileIO::") + c.op + "] Input parameter [" + c.name +
            "] is too long to transmit (requires 10001/10000 bytes of bandwidth)");
  }
  EXPECT_TRUE(arm_.OperationRequests().empty());
  EXPECT_FALSE(fs::exists(save));

  EXPECT_EQ(files_->DownloadTrajFile(longest), "whole");
  EXPECT_EQ(arm_.OperationRequests(62).at(0).long_string_arg().c_str(), longest);

  // A mesh the URDF names: the controller's name, refused before any mesh is
  // asked for and before the folder is made.
  const std::string mesh = std::string(10000 - 4, 'm') + ".dae";
  arm_.PutFile(sim::FileKind::kModel, mesh, Bytes("D"));
  PutUrdf(Link("l1", "package://" + mesh));
  files_->DownloadCollisionMesh(save.native());
  EXPECT_EQ(ReadText(save / "l1.dae"), "D");
  PutUrdf(Link("l0", "m/a.dae") + Link("l1", "m" + mesh));
  fs::remove_all(save);
  arm_.ClearJournal();
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadCollisionMesh(save.native()); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadCollisionMesh] Mesh file name of link [l1] in URDF is too "
      "long to transmit (requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(Sent(66), 0u);
  EXPECT_FALSE(fs::exists(save));
}

// The controller lists an uploaded file's name back, and Python reads such
// names as str: a name that is not UTF-8 is not sent. Only the name is
// judged; the local folder above it may be named in any bytes.
TEST_F(FileIOTest, UploadedNamesThatAreNotUtf8AreRefused) {
  using namespace std::string_literals;
  arm_.SetControlMode(1);  // IDLE, for UploadProject
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::IDLE; }));
  const fs::path latin1 = dir_ / "Caf\xe9";
  const fs::path project = latin1 / "Caf\xe9";
  fs::create_directories(project);
  for (const char* suffix : {".proj", ".plan"}) WriteText(project / ("Caf\xe9"s + suffix), "p");
  WriteText(latin1 / "Caf\xe9.traj", "t");
  WriteText(latin1 / "Caf\u00e9.traj", "t");

  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadTrajFile(latin1.native(), "Caf\xe9.traj"); },
      typeid(std::invalid_argument),
      "[orvane::zkt::FileIO::UploadTrajFile] Input parameter [file_name] is not valid UTF-8");
  orvane::test::ExpectThrowExactly(
      [&] { files_->UploadProject(project.native()); }, typeid(std::invalid_argument),
      "[orvane::zkt::FileIO::UploadProject] Input parameter [project_path] is not valid UTF-8");
  EXPECT_TRUE(arm_.OperationRequests().empty());

  files_->UploadTrajFile(latin1.native(), "Caf\u00e9.traj");
  EXPECT_THAT(files_->traj_files_list(), ::testing::Contains("Caf\u00e9.traj"));
}

TEST_F(FileIOTest, DirectoryErrorKeepsPathsAndCode) {
  WriteText(dir_ / "plain", "");
  const fs::path blocked = dir_ / "plain" / "sub";
  arm_.PutFile(sim::FileKind::kTrajectory, "a.traj", Bytes("1"));
  try {
    files_->DownloadTrajFile("a.traj", blocked.native());
    FAIL() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("[orvane::zkt::FileIO::DownloadTrajFile] Failed to create "
                                    "directory [" +
                                    blocked.native() + "]: "));
    EXPECT_EQ(e.code(), std::error_code(ENOTDIR, std::generic_category()));
    EXPECT_EQ(e.path1(), blocked);
  }
}

// Every file this class reads or writes for its user is a regular file or a
// link to one. A directory or a FIFO where one goes is refused at once, with
// the operation's own error saying what the path is; nothing is sent, and
// nothing written, not even the files beside it.
TEST_F(FileIOTest, PathsThatAreNoFileAreRefusedAtOnce) {
  arm_.SetControlMode(1);  // IDLE, for the project upload
  ASSERT_TRUE(orvane::test::WaitFor([&] { return robot_.mode() == Mode::IDLE; }));
  arm_.PutFile(sim::FileKind::kTrajectory, "a.traj", Bytes("new"));
  arm_.PutFile(sim::FileKind::kProject, "P.proj", Bytes("new proj"));
  arm_.PutFile(sim::FileKind::kProject, "P.plan", Bytes("new plan"));
  arm_.PutFile(sim::FileKind::kModel, "m/a.stl", Bytes("new a"));
  arm_.PutFile(sim::FileKind::kModel, "m/b.stl", Bytes("new b"));
  PutUrdf(Link("l1", "m/a.stl") + Link("l2", "m/b.stl"));
  const std::string tag = "[orvane::zkt::FileIO::";
  struct Site {
    const char* name;
    std::string file;     // in the site's folder: the thing of each kind
    std::string sibling;  // in the same folder, holding "old sibling"
    const std::type_info& error;
    std::string failure;   // followed by " [<path>]: <what it is>"
    std::string accepted;  // what the file holds after a run that is not refused
    std::function<void(const fs::path& folder)> run;
  };
  const Site kSites[] = {
      {"trajectory upload", "t.traj", "", typeid(std::invalid_argument),
       tag + "UploadTrajFile] Failed to load trajectory file", "old",
       [&](const fs::path& folder) { files_->UploadTrajFile(folder.native(), "t.traj"); }},
      {"project upload's plan file", "U/U.plan", "U/U.proj", typeid(std::invalid_argument),
       tag + "UploadProject] Failed to load project file", "old",
       [&](const fs::path& folder) { files_->UploadProject((folder / "U").native()); }},
      {"trajectory download", "a.traj", "", typeid(std::runtime_error),
       tag + "DownloadTrajFile] Failed to save file", "new",
       [&](const fs::path& folder) { files_->DownloadTrajFile("a.traj", folder.native()); }},
      {"project download's plan file", "P/P.plan", "P/P.proj", typeid(std::runtime_error),
       tag + "DownloadProject] Failed to save file", "new plan",
       [&](const fs::path& folder) { files_->DownloadProject("P", folder.native()); }},
      {"project download's marker", "P/.project", "P/P.proj", typeid(std::runtime_error),
       tag + "DownloadProject] Failed to create marker file", "",
       [&](const fs::path& folder) { files_->DownloadProject("P", folder.native()); }},
      {"mesh download", "l2.stl", "l1.stl", typeid(std::runtime_error),
       tag + "DownloadCollisionMesh] Failed to save file", "new b",
       [&](const fs::path& folder) { files_->DownloadCollisionMesh(folder.native()); }},
  };
  for (const auto& site : kSites) {
    for (const auto& kind : orvane::test::kPathKinds) {
      SCOPED_TRACE(std::string(site.name) + ", " + kind.name);
      const fs::path folder = dir_ / site.name / kind.name;
      const fs::path path = folder / site.file;
      const orvane::test::ThingAt thing(path, kind.kind, "old");
      if (!site.sibling.empty()) WriteText(folder / site.sibling, "old sibling");
      arm_.ClearJournal();
      if (*kind.refusal == '\0') {
        site.run(folder);
        EXPECT_EQ(ReadText(path), site.accepted);
        continue;
      }
      orvane::test::ExpectThrowExactly([&] { site.run(folder); }, site.error,
                                       site.failure + " [" + path.native() + "]: " + kind.refusal);
      EXPECT_TRUE(thing.Unchanged("old"));
      EXPECT_FALSE(thing.FifoOpened());
      if (!site.sibling.empty()) {
        EXPECT_EQ(ReadText(folder / site.sibling), "old sibling");
      }
      EXPECT_EQ(Sent(61) + Sent(64), 0u);
    }
  }
}

// ---- collision meshes ----------------------------------------------------------------------

TEST_F(FileIOTest, DefaultArmMeshesAreSavedByLinkName) {
  const fs::path out = dir_ / "meshes";
  files_->DownloadCollisionMesh(out.native());
  const std::size_t links = arm_.options().joint_count + 1;
  EXPECT_EQ(Entries(out).size(), links);
  const auto stored = arm_.GetFile(sim::FileKind::kModel, "meshes/collision/link1.stl");
  ASSERT_TRUE(stored);
  EXPECT_EQ(ReadText(out / "link1.stl"), std::string(stored->begin(), stored->end()));
  EXPECT_TRUE(
      log_.Has(spdlog::level::debug, "[orvane::zkt::FileIO::DownloadCollisionMesh] Saved file [" +
                                         (out / "link1.stl").native() + "]"));
}

TEST_F(FileIOTest, MeshNamesTable) {
  arm_.PutFile(sim::FileKind::kModel, "m/a.stl", Bytes("A"));
  arm_.PutFile(sim::FileKind::kModel, "m/b.STL", Bytes("B"));
  arm_.PutFile(sim::FileKind::kModel, "package://raw", Bytes("R"));  // unchanged name
  arm_.PutFile(sim::FileKind::kModel, "bare", Bytes("N"));
  arm_.PutFile(sim::FileKind::kModel, "m/c.dae", Bytes("C"));
  struct Case {
    const char* name;
    std::string links;
    std::vector<std::string> entries;    // saved files
    std::vector<std::string> requested;  // procedure 66, in order
    std::vector<LinkCollision> with_collision;  // returned, in URDF order
  };
  const std::string box = "<box size=\"1 1 1\"/>";
  const Case cases[] = {
      {"prefix stripped, extension kept",
       Link("l1", "package://m/a.stl") + Link("l2", "m/b.STL"),
       {"l1.stl", "l2.STL"},
       {"m/a.stl", "m/b.STL"},
       {{"l1", 1, 1}, {"l2", 1, 1}}},
      {"prefix only at the start",
       Link("l1", "package://package://raw"),
       {"l1"},
       {"package://raw"},
       {{"l1", 1, 0}}},
      {"no extension", Link("l1", "bare"), {"l1"}, {"bare"}, {{"l1", 1, 0}}},
      {"duplicate link keeps its first mesh",
       Link("l1", "m/a.stl") + Link("l1", "m/b.STL"),
       {"l1.stl"},
       {"m/a.stl"},
       {{"l1", 1, 1}}},
      {"link named again after one without geometry",
       "<link name=\"l1\"/>" + Link("l1", "m/b.STL"),
       {"l1.STL"},
       {"m/b.STL"},
       {{"l1", 1, 1}}},
      {"map order",
       Link("zz", "m/a.stl") + Link("aa", "m/b.STL"),
       {"aa.STL", "zz.stl"},
       {"m/b.STL", "m/a.stl"},
       {{"zz", 1, 1}, {"aa", 1, 1}}},
      // A box leaves no file, but its link has collision geometry.
      {"links without collision mesh",
       "<link name=\"l1\"/><link name=\"l2\"><collision><geometry><box/></geometry></collision>"
       "</link>",
       {},
       {},
       {{"l2", 1, 0}}},
      // Every <collision> of a link counts; its one file holds its STL meshes.
      {"a box beside an STL mesh", LinkWith("l1", {box, Mesh("m/a.stl"), "<sphere/>"}),
       {"l1.stl"},
       {"m/a.stl"},
       {{"l1", 3, 1}}},
      {"an STL mesh after one of another type", LinkWith("l1", {Mesh("m/c.dae"), Mesh("m/b.STL")}),
       {"l1.STL"},
       {"m/b.STL"},
       {{"l1", 2, 1}}},
      {"no STL mesh: the first mesh", LinkWith("l1", {box, Mesh("m/c.dae"), Mesh("bare")}),
       {"l1.dae"},
       {"m/c.dae"},
       {{"l1", 3, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutUrdf(c.links);
    arm_.ClearJournal();
    const fs::path out = dir_ / c.name;
    EXPECT_EQ(files_->DownloadCollisionMesh(out.native()), c.with_collision);
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_THAT(Entries(out), ::testing::UnorderedElementsAreArray(c.entries));
    std::vector<std::string> requested;
    for (const auto& r : arm_.OperationRequests(66))
      requested.push_back(r.long_string_arg().c_str());
    EXPECT_EQ(requested, c.requested);
  }
  EXPECT_EQ(ReadText(dir_ / "duplicate link keeps its first mesh" / "l1.stl"), "A");
}

// A binary STL of one triangle, its corners exactly as given.
std::string OneTriangleStl(const std::array<float, 9>& corners) {
  std::string out(80, ' ');
  const std::uint32_t count = 1;
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  const float normal[3] = {0, 0, 1};
  out.append(reinterpret_cast<const char*>(normal), sizeof normal);
  out.append(reinterpret_cast<const char*>(corners.data()), sizeof(float) * corners.size());
  return out + std::string(2, '\0');
}

TEST(MergeStlTest, BinaryPartsBecomeExactAsciiSolidsAndAsciiPartsStayAsTheyAre) {
  const std::string binary = OneTriangleStl({0.1f, -2.5e-7f, 3.4028235e38f, 1, 2, 3, 7, 8, 9});
  const std::string ascii = "solid given\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                            "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid given";
  const auto merged = MergeStl({Bytes(binary), Bytes(ascii + std::string(3, '\0')), Bytes(binary)});
  ASSERT_TRUE(merged);
  const std::string solid0 =
      "solid part0\nfacet normal 0 0 1\nouter loop\nvertex 0.1 -2.5e-07 3.4028235e+38\n"
      "vertex 1 2 3\nvertex 7 8 9\nendloop\nendfacet\nendsolid part0\n";
  std::string solid2 = solid0;
  for (auto at = solid2.find("part0"); at != std::string::npos; at = solid2.find("part0"))
    solid2.replace(at, 5, "part2");
  EXPECT_EQ(std::string(merged->begin(), merged->end()), solid0 + ascii + "\n" + solid2);

  // A binary file whose header starts with "solid", or with bytes after its
  // triangles, is still binary; a part in neither form cannot be joined.
  for (const std::string& also_binary :
       {"solid" + binary.substr(5), binary + "padding", "solid" + binary.substr(5) + "pad"}) {
    const auto headed = MergeStl({Bytes(also_binary)});
    ASSERT_TRUE(headed) << also_binary.size();
    EXPECT_EQ(std::string(headed->begin(), headed->end()), solid0);
  }
  for (const std::string& bad : {std::string("not a mesh"), binary.substr(0, 100), std::string()}) {
    EXPECT_FALSE(MergeStl({Bytes(binary), Bytes(bad)})) << bad.size();
  }
}

// Only a whole STL file is read: binary, at least as long as its count
// says, or ASCII of complete solids. Text and binary are told apart by their
// content, not by a header that starts with "solid".
TEST(MergeStlTest, WholeStlFilesAreReadAndOthersRefused) {
  const std::string binary = OneTriangleStl({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                            "vertex 0 1 0\nendloop\nendfacet\n";
  const std::string ascii = "solid a\n" + facet + "endsolid a\n";
  const std::string solid_headed = "solid" + binary.substr(5);
  struct Case {
    const char* name;
    std::string bytes;
    int want;  // triangles; -1: refused
  };
  const Case kCases[] = {
      {"binary", binary, 1},
      {"binary headed \"solid\"", solid_headed, 1},
      {"binary with bytes after its triangles", solid_headed + "pad", 1},
      {"binary of no triangle", binary.substr(0, 80) + std::string(4, '\0'), 0},
      {"ASCII", ascii, 1},
      {"ASCII: CRLF, tabs, blank lines, no names, signs and exponents",
       "\r\n  solid\r\n\tfacet normal +0 -0 1E0\r\n\t outer loop\r\n\t\tvertex 0.0 0 0\r\n"
       "\t\tvertex 1e0 +0 0\r\n\t\tvertex 0 10E-1 0\r\n\tendloop\r\n\tendfacet\r\nendsolid",
       1},
      {"ASCII: two solids, NUL padding", ascii + "solid b\n" + facet + facet + "endsolid b" +
       std::string(3, '\0'), 3},
      {"ASCII: a facet without its normal",
       "solid a\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
       "endsolid a\n", 1},
      {"ASCII: an empty solid", "solid a\nendsolid a\n", 0},
      // Cut short, and so read as text until now: the floats went into the file.
      {"binary headed \"solid\" cut short", solid_headed.substr(0, 120), -1},
      {"binary cut short", binary.substr(0, 100), -1},
      {"ASCII cut short", ascii.substr(0, ascii.size() - 12), -1},
      {"ASCII without endsolid", "solid a\n" + facet, -1},
      {"ASCII facet of two corners", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
       "vertex 1 0 0\nendloop\nendfacet\nendsolid a\n", -1},
      {"ASCII number with a decimal comma", "solid a\nfacet normal 0 0 1\nouter loop\n"
       "vertex 0,5 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid a\n", -1},
      {"ASCII followed by other text", ascii + "junk\n", -1},
      {"ASCII with a NUL before more text", ascii + '\0' + ascii, -1},
      {"not a mesh", "not a mesh", -1},
      {"empty", "", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto triangles = ReadStl(Bytes(c.bytes));
    ASSERT_EQ(triangles.has_value(), c.want >= 0);
    if (!triangles) {
      EXPECT_FALSE(MergeStl({Bytes(binary), Bytes(c.bytes)}));
      continue;
    }
    ASSERT_EQ(triangles->size(), static_cast<std::size_t>(c.want));
    for (const auto& t : *triangles) {
      const StlTriangle want = {{{0, 0, t[0][2]}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
      EXPECT_EQ(t, want);
    }
  }
}

// A part is scaled in its own axes, then turned by roll, pitch and yaw about
// the fixed axes, then moved; its normals stay across their faces, and a
// mirroring scale reverses its corners so that they still go round them.
TEST(MergeStlTest, PartsArePlacedInTheLinkFrame) {
  using Corners = std::array<std::array<float, 3>, 3>;
  const double kQuarter = std::acos(-1.0) / 2;
  struct Case {
    const char* name;
    MeshPlacement placement;
    Corners want;
  };
  const Case kCases[] = {
      {"moved", {{0.1, -0.2, 0.3}, {0, 0, 0}, {1, 1, 1}},
       {{{1.1f, -0.2f, 0.3f}, {0.1f, 1.8f, 0.3f}, {0.1f, -0.2f, 3.3f}}}},
      {"yaw", {{0, 0, 0}, {0, 0, kQuarter}, {1, 1, 1}}, {{{0, 1, 0}, {-2, 0, 0}, {0, 0, 3}}}},
      {"roll, then yaw", {{0, 0, 0}, {kQuarter, 0, kQuarter}, {1, 1, 1}},
       {{{0, 1, 0}, {0, 0, 2}, {3, 0, 0}}}},
      {"pitch", {{0, 0, 0}, {0, kQuarter, 0}, {1, 1, 1}}, {{{0, 0, -1}, {0, 2, 0}, {3, 0, 0}}}},
      {"scaled, then turned and moved", {{0.5, 0, 0}, {0, 0, kQuarter}, {2, 1, 0.5}},
       {{{0.5f, 2, 0}, {-1.5f, 0, 0}, {0.5f, 0, 1.5f}}}},
      // Corners in reverse order from the second on.
      {"mirrored", {{0, 0, 0}, {0, 0, 0}, {-1, 1, 1}}, {{{-1, 0, 0}, {0, 0, 3}, {0, 2, 0}}}},
  };
  const auto normal_of = [](const Corners& c) {
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = c[1][k] - c[0][k];
      v[k] = c[2][k] - c[0][k];
    }
    std::array<double, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                               u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n) x /= length;
    return n;
  };
  // The face's own normal, (6, 3, 2) / 7, in both forms.
  std::string binary = OneTriangleStl({1, 0, 0, 0, 2, 0, 0, 0, 3});
  const float given[3] = {6 / 7.0f, 3 / 7.0f, 2 / 7.0f};
  std::memcpy(binary.data() + 84, given, sizeof given);
  const std::string ascii =
      "solid a\nfacet normal 0.857142857 0.428571429 0.285714286\nouter loop\nvertex 1 0 0\n"
      "vertex 0 2 0\nvertex 0 0 3\nendloop\nendfacet\nendsolid a\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto merged = MergeStl({{Bytes(binary), c.placement}, {Bytes(ascii), c.placement}});
    ASSERT_TRUE(merged);
    const auto triangles = ReadStl(*merged);
    ASSERT_TRUE(triangles);
    ASSERT_EQ(triangles->size(), 2u);
    for (const auto& t : *triangles) {
      for (int corner = 0; corner < 3; ++corner) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[corner + 1][k], c.want[corner][k], 1e-6);
      }
      const auto want_normal = normal_of(c.want);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[0][k], want_normal[k], 1e-6);
    }
  }
}

// A corner the collision model would measure with must be a finite float:
// NaN, an infinity or a number beyond a float, as read or once placed, is
// refused, also in a file that is saved as sent. A normal may be NaN (written
// so for a degenerate facet), and a number too small for a double is zero.
TEST(MergeStlTest, CornersThatAreNoFiniteFloatAreRefused) {
  const auto ascii = [](const std::string& x, const std::string& normal = "0 0 1") {
    return "solid a\nfacet normal " + normal + "\nouter loop\nvertex " + x +
           " 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid a\n";
  };
  const auto binary = [](float x) { return OneTriangleStl({x, 0, 0, 1, 0, 0, 0, 1, 0}); };
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::string part;
    bool refused;
    float x;  // the first corner's, when accepted
  };
  const Case kCases[] = {
      {"ASCII nan", ascii("nan"), true, 0},
      {"ASCII inf", ascii("inf"), true, 0},
      {"ASCII -infinity", ascii("-infinity"), true, 0},
      {"ASCII beyond a float", ascii("1e39"), true, 0},
      {"ASCII just past the largest float", ascii("3.4028236e38"), true, 0},
      {"ASCII beyond a double", ascii("-1e400"), true, 0},
      {"ASCII beyond a double, written long", ascii("12345.6e99999999999999999999"), true, 0},
      {"binary NaN", binary(kNan), true, 0},
      {"binary infinity", binary(-kInf), true, 0},
      {"ASCII largest float", ascii("3.4028235e38"), false, kMax},
      {"ASCII smallest float", ascii("-1.4e-45"), false, -std::numeric_limits<float>::denorm_min()},
      {"ASCII below a double", ascii("1e-400"), false, 0},
      {"ASCII below a double, written long", ascii("-0.000001e-99999999999999999999"), false, -0.0f},
      {"ASCII NaN normal", ascii("0.5", "nan nan nan"), false, 0.5f},
      {"binary largest float", binary(-kMax), false, -kMax},
  };
  const std::string not_finite =
      "one has a corner that is no finite float (NaN, infinite or beyond the float range)";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto merged = MergeStl({Bytes(c.part)}, &why);
    std::string as_sent_why;
    const auto as_sent = LinkMeshFile({StlPart(Bytes(c.part))}, as_sent_why);
    if (c.refused) {
      EXPECT_FALSE(merged);
      EXPECT_EQ(why, not_finite);
      EXPECT_FALSE(as_sent);
      EXPECT_EQ(as_sent_why, not_finite);
      continue;
    }
    ASSERT_TRUE(merged);
    const auto triangles = ReadStl(Bytes(c.part));
    ASSERT_TRUE(triangles);
    EXPECT_EQ(triangles->at(0)[1][0], c.x);
    EXPECT_EQ(std::signbit(triangles->at(0)[1][0]), std::signbit(c.x));
    ASSERT_TRUE(as_sent);
    EXPECT_EQ(*as_sent, Bytes(c.part));
  }

  // Placed beyond a float.
  MeshPlacement doubled;
  doubled.scale = {2, 1, 1};
  std::string why;
  EXPECT_FALSE(MergeStl({{Bytes(binary(kMax / 1.5f)), doubled}}, &why));
  EXPECT_EQ(why, not_finite);
  EXPECT_TRUE(MergeStl({{Bytes(binary(kMax / 2.5f)), doubled}}));
  // A file saved as sent need not be STL: the collision model reads what it can.
  EXPECT_EQ(LinkMeshFile({StlPart(Bytes("not a mesh"))}, why), Bytes("not a mesh"));
}

// A scale multiplies lengths, areas and volume by factors that must each be
// a normal float: none zero, none beyond a float. Mirroring is a scale too.
TEST(MeshPlacementTest, ScalesOfUsableSize) {
  struct Case {
    std::array<double, 3> scale;
    bool usable;
  };
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const Case kCases[] = {
      {{1, 1, 1}, true},          {{-1, 1, 1}, true},          {{0.001, 0.001, 0.001}, true},
      {{1e-6, 1e-6, 1e-6}, true}, {{1e12, 1, 1}, true},        {{2, -3, 0.5}, true},
      {{0, 1, 1}, false},         {{1, 1, -0.0}, false},       {{1e30, 1e30, 1e30}, false},
      {{1e39, 1, 1}, false},      {{1e-20, 1e-20, 1}, false},  {{1e13, 1e13, 1e13}, false},
      {{kNan, 1, 1}, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MeshPlacement::ScaleUsable(c.scale), c.usable)
        << c.scale[0] << " " << c.scale[1] << " " << c.scale[2];
  }
}

TEST_F(FileIOTest, EveryStlMeshOfALinkGoesIntoItsOneFile) {
  const std::string capsule = sim::CapsuleStl(0.05, {0, 0, 0.3}, 6, 2);
  const std::string beside = sim::AsciiStl({{capsule, {1, 0, 0}}});
  arm_.PutFile(sim::FileKind::kModel, "m/capsule.stl", Bytes(capsule));
  arm_.PutFile(sim::FileKind::kModel, "m/beside.STL", Bytes(beside));
  arm_.PutFile(sim::FileKind::kModel, "m/junk.stl", Bytes("junk"));
  const fs::path out = dir_ / "meshes";
  PutUrdf(LinkWith("l1", {Mesh("package://m/capsule.stl"), "<box size=\"1 1 1\"/>",
                          Mesh("m/beside.STL")}));
  EXPECT_EQ(files_->DownloadCollisionMesh(out.native()),
            (std::vector<LinkCollision>{{"l1", 3, 2}}));
  EXPECT_THAT(Entries(out), ElementsAre("l1.stl"));
  const auto joined = MergeStl({Bytes(capsule), Bytes(beside)});
  ASSERT_TRUE(joined);
  EXPECT_EQ(ReadText(out / "l1.stl"), std::string(joined->begin(), joined->end()));

  PutUrdf(LinkWith("l1", {Mesh("m/capsule.stl"), Mesh("m/junk.stl")}));
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadCollisionMesh(out.native()); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadCollisionMesh] Failed to join the STL meshes of link [l1]: "
      "one is no STL file");
}

// Each STL mesh goes where its <collision> element puts it, by the element's
// <origin> and the mesh's scale, so that the link's file is in the link
// frame. A mesh already there is saved as sent, and so is one of another
// type, which no collision model here reads.
TEST_F(FileIOTest, CollisionOriginsAndScalesPlaceEachMeshInTheLinkFrame) {
  const std::string capsule = sim::CapsuleStl(0.05, {0, 0, 0.3}, 6, 2);
  arm_.PutFile(sim::FileKind::kModel, "m/capsule.stl", Bytes(capsule));
  arm_.PutFile(sim::FileKind::kModel, "m/c.dae", Bytes("C"));
  const auto placed = [](const std::string& origin, const std::string& file = "m/capsule.stl",
                         const std::string& scale = "") {
    return "<collision>" + origin + "<geometry><mesh filename=\"" + file + "\"" + scale +
           "/></geometry></collision>";
  };
  const auto link = [](const std::string& collisions) {
    return "<link name=\"l1\">" + collisions + "</link>";
  };
  const auto joined = [&](const std::vector<MeshPlacement>& placements) {
    std::vector<StlPart> parts;
    for (const auto& placement : placements) parts.emplace_back(Bytes(capsule), placement);
    const auto bytes = MergeStl(parts);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  };
  struct Case {
    const char* name;
    std::string links;
    std::string file;  // saved
    std::string want;
  };
  const Case kCases[] = {
      {"origin and scale",
       link(placed("<origin xyz=\"0.1 -0.2 0.3\" rpy=\"0.4 0.5 0.6\"/>", "m/capsule.stl",
                   " scale=\"2 1 0.5\"")),
       "l1.stl", joined({{{0.1, -0.2, 0.3}, {0.4, 0.5, 0.6}, {2, 1, 0.5}}})},
      {"origin without rpy, numbers spaced and signed",
       link(placed("<origin xyz=\"  +1e-1 0\t0 \"/>")), "l1.stl",
       joined({{{0.1, 0, 0}, {0, 0, 0}, {1, 1, 1}}})},
      {"two meshes, each at its own origin",
       link(placed("<origin xyz=\"0.1 0 0\"/>") + placed("<origin rpy=\"0 0 3\"/>")), "l1.stl",
       joined({{{0.1, 0, 0}, {0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 3}, {1, 1, 1}}})},
      {"origin and scale that leave the mesh as it is",
       link(placed("<origin xyz=\"0 0 0\" rpy=\"0 0 0\"/>", "m/capsule.stl", " scale=\"1 1 1\"")),
       "l1.stl", capsule},
      {"mesh of another type", link(placed("<origin xyz=\"0.1 0 0\"/>", "m/c.dae")), "l1.dae",
       "C"},
      {"mirrored and tiny scale", link(placed("", "m/capsule.stl", " scale=\"-0.001 1e-3 1E-3\"")),
       "l1.stl", joined({{{0, 0, 0}, {0, 0, 0}, {-0.001, 0.001, 0.001}}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PutUrdf(c.links);
    const fs::path out = dir_ / c.name;
    files_->DownloadCollisionMesh(out.native());
    EXPECT_THAT(Entries(out), ElementsAre(c.file));
    EXPECT_TRUE(ReadText(out / c.file) == c.want);
  }

  // Refused before anything is fetched: an origin or scale that is not three
  // finite numbers would put the mesh nowhere the URDF says.
  const std::string tag = "[orvane::zkt::FileIO::DownloadCollisionMesh] ";
  for (const std::string& bad :
       {placed("<origin xyz=\"0.1 0\"/>"), placed("<origin rpy=\"0 0 0 0\"/>"),
        placed("<origin xyz=\"0,1 0 0\"/>"), placed("<origin rpy=\"inf 0 0\"/>"),
        placed("", "m/capsule.stl", " scale=\"1 1 nan\""),
        placed("", "m/capsule.stl", " scale=\"\""),
        placed("", "m/capsule.stl", " scale=\"0 1 1\""),
        placed("", "m/capsule.stl", " scale=\"1e30 1e30 1e30\"")}) {
    SCOPED_TRACE(bad);
    PutUrdf(link(placed("") + bad));
    arm_.ClearJournal();
    orvane::test::ExpectThrowExactly(
        [&] { files_->DownloadCollisionMesh((dir_ / "refused").native()); },
        typeid(std::runtime_error),
        tag + "Invalid collision origin or mesh scale of link [l1] in URDF");
    EXPECT_EQ(Sent(66), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "refused"));
  }

  // A binary mesh cut short, its header starting with "solid" as many
  // exporters write it, is no STL file to place or join: nothing is saved.
  arm_.PutFile(sim::FileKind::kModel, "m/cut.stl", Bytes("solid" + capsule.substr(5, 200)));
  for (const std::string& links :
       {link(placed("") + placed("", "m/cut.stl")),
        link(placed("<origin xyz=\"0.1 0 0\"/>", "m/cut.stl"))}) {
    SCOPED_TRACE(links);
    PutUrdf(links);
    orvane::test::ExpectThrowExactly(
        [&] { files_->DownloadCollisionMesh((dir_ / "cut").native()); },
        typeid(std::runtime_error),
        tag + "Failed to join the STL meshes of link [l1]: one is no STL file");
    EXPECT_FALSE(fs::exists(dir_ / "cut"));
  }
}

TEST_F(FileIOTest, BadUrdfStopsBeforeTheDirectoryExists) {
  struct Case {
    const char* name;
    std::string urdf;
    std::string text;
  };
  const std::string tag = "[orvane::zkt::FileIO::DownloadCollisionMesh] ";
  const Case cases[] = {
      {"not XML", "<robot><link>", tag + "Failed to parse the URDF obtained from server"},
      {"no robot", "<?xml version=\"1.0\"?><arm/>", tag + "Failed to find <robot> field in URDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.PutFile(sim::FileKind::kModel, serial_ + ".urdf", Bytes(c.urdf));
    orvane::test::ExpectThrowExactly(
        [&] { files_->DownloadCollisionMesh((dir_ / "out").native()); }, typeid(std::runtime_error),
        c.text);
  }
  for (const std::string name : {"a/b", "..", ".", ""}) {
    SCOPED_TRACE("link [" + name + "]");
    PutUrdf(Link("ok", "m/a.stl") + Link(name, "m/a.stl"));
    arm_.ClearJournal();
    orvane::test::ExpectThrowExactly(
        [&] { files_->DownloadCollisionMesh((dir_ / "out").native()); }, typeid(std::runtime_error),
        tag + "Invalid link contained in URDF");
    EXPECT_EQ(Sent(66), 0u);
  }
  PutUrdf("<link><collision/></link>");
  orvane::test::ExpectThrowExactly([&] { files_->DownloadCollisionMesh((dir_ / "out").native()); },
                                   typeid(std::runtime_error),
                                   tag + "Invalid link contained in URDF");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  arm_.InjectOperationFault(5, Refused());
  orvane::test::ExpectThrowExactly([&] { files_->DownloadCollisionMesh((dir_ / "out").native()); },
                                   typeid(std::runtime_error), tag + "Failed to obtain URDF");
  arm_.ClearFaults();
  PutUrdf(Link("l1", "m/missing.stl"));
  orvane::test::ExpectThrowExactly([&] { files_->DownloadCollisionMesh((dir_ / "out").native()); },
                                   typeid(std::runtime_error),
                                   tag + "Failed to download mesh file [m/missing.stl]");
}

// Another program loading the meshes from the same folder (a second monitor)
// finds each link's file whole, old or new, and never missing; one that had
// it open reads on the old mesh.
TEST_F(FileIOTest, MeshesAreReplacedWholeWhileAnotherProgramReadsThem) {
  const std::string meshes[] = {sim::CapsuleStl(0.05, {0, 0, 0.3}, 60, 20),  // 240 kB
                                sim::CapsuleStl(0.04, {0, 0, 0.2}, 30, 10)};
  const auto serve = [&](int which) {
    arm_.PutFile(sim::FileKind::kModel, "m/l1.stl", Bytes(meshes[which]));
  };
  PutUrdf(Link("l1", "m/l1.stl"));
  const fs::path out = dir_ / "meshes";
  const fs::path mesh = out / "l1.stl";
  serve(0);
  files_->DownloadCollisionMesh(out.native());
  std::ifstream opened(mesh, std::ios::binary);
  serve(1);
  files_->DownloadCollisionMesh(out.native());
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(opened),
                          std::istreambuf_iterator<char>()) == meshes[0]);
  EXPECT_TRUE(ReadText(mesh) == meshes[1]);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = ReadText(mesh);
      if (seen != meshes[0] && seen != meshes[1]) ++torn;
      ++reads;
    }
  });
  // Saves go on until the reader has read beside them, however late it starts.
  for (int i = 0; i < 10 || reads.load() < 10; ++i) {
    serve(i % 2);
    files_->DownloadCollisionMesh(out.native());
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_THAT(Entries(out), ElementsAre("l1.stl"));  // nothing left beside it

  // A symbolic link stays one, its target rewritten or made; a save that
  // fails (a folder where the file goes) leaves no file of its own behind.
  serve(1);  // the loop above ends on either mesh
  fs::create_directory(dir_ / "real");
  fs::remove(mesh);
  fs::create_symlink("../real/mine.stl", mesh);
  for (const char* target : {"made", "rewritten"}) {
    SCOPED_TRACE(target);
    files_->DownloadCollisionMesh(out.native());
    EXPECT_TRUE(fs::is_symlink(mesh));
    EXPECT_TRUE(ReadText(dir_ / "real" / "mine.stl") == meshes[1]);
    EXPECT_THAT(Entries(dir_ / "real"), ElementsAre("mine.stl"));
  }
  fs::remove(mesh);
  fs::create_directory(mesh);
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadCollisionMesh(out.native()); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadCollisionMesh] Failed to save file [" + mesh.native() +
          "]: it is a directory, not a file");
  EXPECT_THAT(Entries(out), ElementsAre("l1.stl"));
}

// A download refused midway leaves every file of the folder as it was: the
// meshes of the links before the refused one, a stale mesh the sweep would
// have removed, a mesh linked from elsewhere, modes and the user's files.
// It is refused before anything is written (a mesh missing on the
// controller, meshes that cannot be joined, a file that is no regular file),
// or while writing, and then what was written is put back.
TEST_F(FileIOTest, ARefusedMeshDownloadLeavesTheFolderAsItWas) {
  const std::string capsule = sim::CapsuleStl(0.05, {0, 0, 0.3}, 6, 2);
  const auto serve = [&](const std::string& a, const std::string& b, const std::string& c) {
    arm_.PutFile(sim::FileKind::kModel, "m/a.stl", Bytes(a));
    arm_.PutFile(sim::FileKind::kModel, "m/b.STL", Bytes(b));
    arm_.PutFile(sim::FileKind::kModel, "m/c.stl", Bytes(c));
  };
  const std::string links = Link("l1", "m/a.stl") + Link("l2", "m/b.STL") + "<link name=\"l4\"/>";
  // The folder as an earlier download and its user left it: l1's mesh with a
  // mode of its own, l2's the user's link to a file elsewhere, a stale mesh
  // of l4, notes. The controller then serves new meshes.
  const auto prepare = [&](const fs::path& out, const fs::path& elsewhere) {
    PutUrdf(links + Link("l3", "m/c.stl"));
    serve("A1", "B1", capsule);
    files_->DownloadCollisionMesh(out.native());
    fs::permissions(out / "l1.stl", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read);
    fs::create_directories(elsewhere);
    WriteText(elsewhere / "l2.STL", "B1");
    fs::remove(out / "l2.STL");
    fs::create_symlink(elsewhere / "l2.STL", out / "l2.STL");
    WriteText(out / "l4.stl", "stale");
    WriteText(out / "notes.txt", "mine");
    serve("A2", "B2", capsule);
  };

  const std::string nan_corner = "solid a\nfacet normal 0 0 1\nouter loop\nvertex nan 0 0\n"
                                 "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid a\n";
  const std::string tag = "[orvane::zkt::FileIO::DownloadCollisionMesh] ";
  struct Case {
    const char* name;
    std::function<void(const fs::path& out)> make;
    std::string error;  // followed by the folder's path and what follows it, if any
    std::string after;
  };
  const Case kCases[] = {
      {"the last link's mesh missing on the controller",
       [&](const fs::path&) { arm_.RemoveFile(sim::FileKind::kModel, "m/c.stl"); },
       tag + "Failed to download mesh file [m/c.stl]", ""},
      {"the last link's meshes cannot be joined",
       [&](const fs::path&) { PutUrdf(links + LinkWith("l3", {Mesh("m/c.stl"), Mesh("m/a.stl")})); },
       tag + "Failed to join the STL meshes of link [l3]: one is no STL file", ""},
      {"the last link's mesh has a NaN corner",
       [&](const fs::path&) { arm_.PutFile(sim::FileKind::kModel, "m/c.stl", Bytes(nan_corner)); },
       tag + "Failed to join the STL meshes of link [l3]: one has a corner that is no finite "
             "float (NaN, infinite or beyond the float range)", ""},
      {"the last link's file is a directory",
       [&](const fs::path& out) {
         fs::remove(out / "l3.stl");
         fs::create_directory(out / "l3.stl");
       },
       tag + "Failed to save file [", "/l3.stl]: it is a directory, not a file"},
      // Found only when written: the link leads into a folder that is not there.
      {"the last link's file cannot be written",
       [&](const fs::path& out) {
         fs::remove(out / "l3.stl");
         fs::create_symlink(dir_ / "gone" / "l3.stl", out / "l3.stl");
       },
       tag + "Failed to save file [", "/l3.stl]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / c.name / "meshes";
    const fs::path elsewhere = dir_ / c.name / "elsewhere";
    prepare(out, elsewhere);
    c.make(out);
    const auto before = Snapshot(out);
    const auto elsewhere_before = Snapshot(elsewhere);
    orvane::test::ExpectThrowExactly([&] { files_->DownloadCollisionMesh(out.native()); },
                                     typeid(std::runtime_error),
                                     c.after.empty() ? c.error : c.error + out.native() + c.after);
    EXPECT_EQ(Snapshot(out), before);
    EXPECT_EQ(Snapshot(elsewhere), elsewhere_before);
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
  }

  // A refused first download into a new folder leaves no folder.
  PutUrdf(links + Link("l3", "m/missing.stl"));
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadCollisionMesh((dir_ / "new").native()); }, typeid(std::runtime_error),
      tag + "Failed to download mesh file [m/missing.stl]");
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  // Once nothing stands in the way, all is replaced and the stale mesh goes.
  const fs::path out = dir_ / "meshes";
  const fs::path elsewhere = dir_ / "elsewhere";
  prepare(out, elsewhere);
  files_->DownloadCollisionMesh(out.native());
  EXPECT_THAT(Entries(out), UnorderedElementsAre("l1.stl", "l2.STL", "l3.stl", "notes.txt"));
  EXPECT_EQ(ReadText(out / "l1.stl"), "A2");
  EXPECT_EQ(fs::status(out / "l1.stl").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(out / "l2.STL"));
  EXPECT_EQ(ReadText(elsewhere / "l2.STL"), "B2");
}

// A download refused on a full disk leaves no folder it made, however deep,
// also where the disk had no room for all its folders; a folder that was
// there stays.
TEST_F(FileIOTest, ADownloadRefusedOnAFullDiskLeavesNoFolderOfItsOwn) {
  const PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  // Room for three more files or folders beside the root and "kept".
  TestMount full("tmpfs", disk, "tmpfs", 0, "size=64k,nr_inodes=5");
  ASSERT_TRUE(full.mounted());
  fs::create_directory(disk / "kept");
  ServeBigFiles();
  const std::string tag = "[orvane::zkt::FileIO::";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string error;
  };
  const Case kCases[] = {
      {"trajectory", [&] { files_->DownloadTrajFile("big.traj", (disk / "t" / "deeper").native()); },
       tag + "DownloadTrajFile] Failed to save file [" + (disk / "t" / "deeper" / "big.traj").native() + "]"},
      {"trajectory into a folder that was there",
       [&] { files_->DownloadTrajFile("big.traj", (disk / "kept" / "new").native()); },
       tag + "DownloadTrajFile] Failed to save file [" + (disk / "kept" / "new" / "big.traj").native() + "]"},
      {"project", [&] { files_->DownloadProject("Big", (disk / "p").native()); },
       tag + "DownloadProject] Failed to save file [" + (disk / "p" / "Big" / "Big.proj").native() + "]"},
      {"collision meshes", [&] { files_->DownloadCollisionMesh((disk / "m" / "meshes").native()); },
       tag + "DownloadCollisionMesh] Failed to save file [" + (disk / "m" / "meshes" / "l1.dae").native() +
           "]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    orvane::test::ExpectThrowExactly(c.call, typeid(std::runtime_error), c.error);
    EXPECT_THAT(Entries(disk), ElementsAre("kept"));
    EXPECT_THAT(Entries(disk / "kept"), ::testing::IsEmpty());
  }
  const fs::path deep = disk / "a" / "b" / "c" / "d" / "e" / "f";
  try {
    files_->DownloadTrajFile("big.traj", deep.native());
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(tag + "DownloadTrajFile] Failed to create directory [" +
                                    deep.native() + "]: "));
    EXPECT_EQ(e.code(), std::error_code(ENOSPC, std::generic_category()));
  }
  EXPECT_THAT(Entries(disk), ElementsAre("kept"));
}

// A stale mesh that cannot be removed (here a mount over it) refuses the
// download after its new meshes were saved: they get their earlier content
// back, and the stale meshes removed before it come back, so the folder is
// as it was, file by file.
TEST_F(FileIOTest, ASweepThatCannotRemoveAStaleMeshPutsBackWhatTheDownloadReplaced) {
  const PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const auto serve = [&](const std::string& a, const std::string& b) {
    arm_.PutFile(sim::FileKind::kModel, "m/a.stl", Bytes(a));
    arm_.PutFile(sim::FileKind::kModel, "m/b.dae", Bytes(b));
  };
  const std::string links = Link("l1", "m/a.stl") + Link("l2", "m/b.dae");
  const fs::path out = dir_ / "meshes";
  PutUrdf(links);
  serve("A1", "B1");
  files_->DownloadCollisionMesh(out.native());
  fs::permissions(out / "l1.stl", fs::perms::owner_read | fs::perms::owner_write);
  // Meshes of links that the URDF now lists without one.
  const char* const kStale[] = {"l3.stl", "l4.STL", "l5.stl", "l6.stl", "l7.Stl"};
  for (const char* stale : kStale) WriteText(out / stale, std::string("old ") + stale);
  WriteText(out / "notes.txt", "mine");
  WriteText(dir_ / "pin", "pinned");
  TestMount pinned((dir_ / "pin").native(), out / "l5.stl", nullptr, MS_BIND, nullptr);
  ASSERT_TRUE(pinned.mounted());
  PutUrdf(links + "<link name=\"l3\"/><link name=\"l4\"/><link name=\"l5\"/><link name=\"l6\"/>"
                  "<link name=\"l7\"/>");
  serve("A2", "B2");

  const auto before = Snapshot(out);
  orvane::test::ExpectThrowExactly(
      [&] { files_->DownloadCollisionMesh(out.native()); }, typeid(std::runtime_error),
      "[orvane::zkt::FileIO::DownloadCollisionMesh] Failed to remove earlier mesh files in [" +
          out.native() + "]");
  EXPECT_EQ(Snapshot(out), before);

  // Nothing in the way: the new meshes are saved and the stale ones go.
  pinned.Unmount();
  files_->DownloadCollisionMesh(out.native());
  EXPECT_THAT(Entries(out), UnorderedElementsAre("l1.stl", "l2.dae", "notes.txt"));
  EXPECT_EQ(ReadText(out / "l1.stl"), "A2");
}

// A download refused on a full disk, with no page or no inode left, after it
// replaced a file: what it wrote goes first, so that what it replaced can
// come back, and the folder is as it was, file by file (content, mode, owner,
// hard links and links). Refused at the next mesh, at the sweep of stale
// meshes, or at a project's plan file or marker. Once there is room, the same
// download replaces the files, and sweeps the stale meshes.
TEST_F(FileIOTest, ADownloadRefusedOnAFullDiskPutsBackWhatItReplaced) {
  const PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const std::string big(256 * 1024, 'x');
  const long big_pages = static_cast<long>(big.size()) / ::sysconf(_SC_PAGESIZE);
  const std::string tag = "[orvane::zkt::FileIO::";
  std::unique_ptr<TestMount> pin;  // a stale mesh that cannot be removed

  // A mesh folder as an earlier download and its user left it: l0's mesh
  // with a second name, l1's with a mode and an owner of its own and a link
  // to it, notes. The controller now serves new meshes for them and for the
  // links `added`, stale meshes for the links `stale`.
  const auto meshes = [&](const fs::path& out, const std::string& added,
                          const std::vector<std::string>& stale) {
    arm_.PutFile(sim::FileKind::kModel, "m/a0.stl", Bytes("A0"));
    arm_.PutFile(sim::FileKind::kModel, "m/a1.stl", Bytes("A1"));
    const std::string links = Link("l0", "m/a0.stl") + Link("l1", "m/a1.stl");
    PutUrdf(links);
    files_->DownloadCollisionMesh(out.native());
    fs::create_hard_link(out / "l0.stl", out / "l0 too");
    ASSERT_EQ(::chown((out / "l1.stl").c_str(), 4321, 4321), 0);
    fs::permissions(out / "l1.stl", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read);
    fs::create_symlink("l1.stl", out / "l1 link");
    WriteText(out / "notes.txt", "mine");
    std::string urdf = links + added;
    for (const auto& link : stale) {
      WriteText(out / (link + ".stl"), "stale " + link);
      urdf += "<link name=\"" + link + "\"/>";
    }
    PutUrdf(urdf);
    arm_.PutFile(sim::FileKind::kModel, "m/a0.stl", Bytes("N0"));
    arm_.PutFile(sim::FileKind::kModel, "m/a1.stl", Bytes("N1"));
    arm_.PutFile(sim::FileKind::kModel, "m/b.dae", Bytes(big));
    arm_.PutFile(sim::FileKind::kModel, "m/c.dae", Bytes(big));
  };
  const auto meshes_replaced = [&](const fs::path& out) {
    EXPECT_EQ(ReadText(out / "l0.stl"), "N0");
    EXPECT_EQ(ReadText(out / "l0 too"), "N0");
    EXPECT_EQ(ReadText(out / "l1 link"), "N1");
    EXPECT_EQ(fs::status(out / "l1.stl").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadText(out / "l2.dae"), big);
  };
  // A project folder of an earlier download whose project file has a mode
  // of its own, and no plan file; the controller serves both anew.
  const auto project = [&](const fs::path& disk) {
    arm_.PutFile(sim::FileKind::kProject, "Big.proj", Bytes("old proj"));
    arm_.PutFile(sim::FileKind::kProject, "Big.plan", Bytes("old plan"));
    files_->DownloadProject("Big", (disk / "p").native());
    fs::remove(disk / "p" / "Big" / "Big.plan");
    fs::permissions(disk / "p" / "Big" / "Big.proj", fs::perms::owner_read);
    arm_.PutFile(sim::FileKind::kProject, "Big.proj", Bytes(big));
    arm_.PutFile(sim::FileKind::kProject, "Big.plan", Bytes(big));
  };

  struct Case {
    const char* name;
    long pages;   // left free
    long inodes;  // left free; negative: as many as there are
    std::function<void(const fs::path& disk)> prepare;
    std::function<void(const fs::path& disk)> call;
    std::function<std::string(const fs::path& disk)> error;
    std::function<void(const fs::path& disk)> replaced;  // after a call with room
  };
  const auto download_meshes = [&](const fs::path& disk) {
    files_->DownloadCollisionMesh((disk / "meshes").native());
  };
  const auto next_mesh = [&](const fs::path& disk) {
    meshes(disk / "meshes", Link("l2", "m/b.dae") + Link("l3", "m/c.dae"), {});
  };
  const auto next_mesh_error = [&](const fs::path& disk) {
    return tag + "DownloadCollisionMesh] Failed to save file [" +
           (disk / "meshes" / "l3.dae").native() + "]";
  };
  const auto sweep = [&](const fs::path& disk) {
    const fs::path out = disk / "meshes";
    meshes(out, Link("l2", "m/b.dae"), {"l3", "l4", "l5"});
    WriteText(disk / "pin", "pinned");
    pin = std::make_unique<TestMount>((disk / "pin").native(), out / "l5.stl", nullptr, MS_BIND,
                                      nullptr);
    ASSERT_TRUE(pin->mounted());
  };
  const auto sweep_error = [&](const fs::path& disk) {
    return tag + "DownloadCollisionMesh] Failed to remove earlier mesh files in [" +
           (disk / "meshes").native() + "]";
  };
  const auto swept = [&](const fs::path& disk) {
    meshes_replaced(disk / "meshes");
    EXPECT_THAT(Entries(disk / "meshes"), UnorderedElementsAre("l0.stl", "l0 too", "l1.stl",
                                                               "l1 link", "l2.dae", "notes.txt"));
  };
  const auto download_project = [&](const fs::path& disk) {
    files_->DownloadProject("Big", (disk / "p").native());
  };
  const auto project_replaced = [&](const fs::path& disk) {
    const fs::path dir = disk / "p" / "Big";
    EXPECT_EQ(ReadText(dir / "Big.proj"), big);
    EXPECT_EQ(ReadText(dir / "Big.plan"), big);
    EXPECT_TRUE(fs::exists(dir / ".project"));
  };
  const Case kCases[] = {
      // The new l2 takes the room that l1's earlier content needs to come back.
      {"the next mesh, no space", big_pages, -1, next_mesh, download_meshes, next_mesh_error,
       [&](const fs::path& disk) { meshes_replaced(disk / "meshes"); }},
      {"the next mesh, no inode", 1000, 1, next_mesh, download_meshes, next_mesh_error,
       [&](const fs::path& disk) { meshes_replaced(disk / "meshes"); }},
      {"the sweep, no space", big_pages, -1, sweep, download_meshes, sweep_error, swept},
      {"the sweep, no inode", 1000, 1, sweep, download_meshes, sweep_error, swept},
      {"the project's plan file, no space", big_pages, -1, project, download_project,
       [&](const fs::path& disk) {
         return tag + "DownloadProject] Failed to save file [" +
                (disk / "p" / "Big" / "Big.plan").native() + "]";
       },
       project_replaced},
      // The earlier marker's inode goes to the new plan file.
      {"the project's marker, no inode", 1000, 0, project, download_project,
       [&](const fs::path& disk) {
         return tag + "DownloadProject] Failed to create marker file [" +
                (disk / "p" / "Big" / ".project").native() + "]";
       },
       project_replaced},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path disk = dir_ / c.name;
    fs::create_directories(disk);
    TestMount mounted("tmpfs", disk, "tmpfs", 0, "size=4m,nr_inodes=64");
    ASSERT_TRUE(mounted.mounted());
    c.prepare(disk);
    ASSERT_NO_FATAL_FAILURE(FillDisk(disk, c.pages, c.inodes));
    const auto before = Snapshot(disk);
    orvane::test::ExpectThrowExactly([&] { c.call(disk); }, typeid(std::runtime_error),
                                     c.error(disk));
    EXPECT_EQ(Snapshot(disk), before);

    fs::remove_all(disk / "fill");
    pin.reset();
    c.call(disk);
    c.replaced(disk);
  }
}

// A download refused on a full disk removes the folders it made, found where
// they are, and no other: a user's folder reached through ".." or a link
// stays, whichever way the path names it.
TEST_F(FileIOTest, ARefusedDownloadRemovesOnlyTheFoldersItMade) {
  const PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  TestMount full("tmpfs", disk, "tmpfs", 0, "size=64k,nr_inodes=64");
  ASSERT_TRUE(full.mounted());
  fs::create_directory(disk / "y");
  fs::create_directory(disk / "z");
  fs::create_directory(disk / "mine");
  WriteText(disk / "mine" / "notes.txt", "mine");
  fs::create_directory_symlink("z", disk / "link");
  ServeBigFiles();
  struct Operation {
    const char* name;
    std::function<void(const std::string& save_dir)> call;
  };
  const Operation kOperations[] = {
      {"trajectory", [&](const std::string& d) { files_->DownloadTrajFile("big.traj", d); }},
      {"project", [&](const std::string& d) { files_->DownloadProject("Big", d); }},
      {"collision meshes", [&](const std::string& d) { files_->DownloadCollisionMesh(d); }},
  };
  const char* const kSaveDirs[] = {
      "x/../y",           // x made, y the user's
      "x/../w",           // both made
      "x/../y/new",       // x and y/new made
      "x/../mine",        // x made, mine the user's and not empty
      "link",             // the user's, through a link
      "link/new",         // z/new made
      "link/new/../new2"  // z/new and z/new2 made
  };
  const auto before = Snapshot(disk);
  for (const auto& operation : kOperations) {
    for (const char* save_dir : kSaveDirs) {
      SCOPED_TRACE(std::string(operation.name) + " into " + save_dir);
      try {
        operation.call((disk / save_dir).native());
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("] Failed to save file ["));
      }
      EXPECT_EQ(Snapshot(disk), before);
    }
  }

  // With room, the folders made stay, and the file is in the user's folder.
  arm_.PutFile(sim::FileKind::kTrajectory, "small.traj", Bytes("s"));
  files_->DownloadTrajFile("small.traj", (disk / "x" / ".." / "y").native());
  EXPECT_EQ(ReadText(disk / "y" / "small.traj"), "s");
  EXPECT_TRUE(fs::is_directory(disk / "x"));
}

// A change refused midway is put back whole. What cannot be (here on a file
// system made read-only meanwhile) is named in the refusal, each thing as it
// now stands.
TEST(FolderChangeTest, ARefusedChangeIsPutBackAndWhatCannotBeIsNamed) {
  const PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const orvane::test::TempDir temp;
  const fs::path disk = temp.path() / "disk";
  const std::string tag = "[orvane::zkt::FileIO::Test] ";
  struct Case {
    const char* name;
    bool read_only;
    std::string error;  // after "refused"; <disk> stands for the folder's path
  };
  const Case kCases[] = {
      {"put back", false, ""},
      {"read-only", true,
       "; could not put back all it changed: the new file [<disk>/new/sub/a] stays; "
       "[<disk>/marker] is missing; [<disk>/old] keeps the new content; [<disk>/stale] is "
       "left as [<disk>/." + std::to_string(::getpid()) + ".0.aside]; the new folder "
       "[<disk>/new/sub] stays; the new folder [<disk>/new] stays"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(disk);
    TestMount mounted("tmpfs", disk, "tmpfs", 0, "size=64k");
    ASSERT_TRUE(mounted.mounted());
    WriteText(disk / "old", "old");
    WriteText(disk / "marker", "m");
    fs::permissions(disk / "marker", fs::perms::owner_read);
    WriteText(disk / "stale", "s");
    fs::create_symlink("old", disk / "old link");
    const auto before = Snapshot(disk);
    std::string error = "refused" + c.error;
    const std::string path = fs::canonical(disk).native();
    for (auto at = error.find("<disk>"); at != std::string::npos; at = error.find("<disk>")) {
      error.replace(at, 6, path);
    }
    orvane::test::ExpectThrowExactly(
        [&] {
          AllOrNothing(tag, [&](FolderChange& change) {
            change.MakeFolders(disk / "new" / "sub");
            change.Save(disk / "new" / "sub" / "a", [&] { WriteText(disk / "new" / "sub" / "a", "a"); });
            change.Save(disk / "old", [&] { WriteText(disk / "old", "new"); });
            EXPECT_TRUE(change.Remove(disk / "marker"));
            EXPECT_FALSE(change.MoveAside(disk / "stale"));
            if (c.read_only) {
              ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
            }
            throw std::runtime_error("refused");
          });
        },
        typeid(std::runtime_error), error);
    if (!c.read_only) {
      EXPECT_EQ(Snapshot(disk), before);
    }
  }
}

// A save that throws after it changed its file (made it, rewrote part of it,
// left it longer) is put back with the rest of the change. One that throws
// before it changed anything leaves the file alone, its inode too, and the
// refusal names nothing.
TEST(FolderChangeTest, ASaveThatThrowsIsPutBackAsFarAsItChangedTheFile) {
  const orvane::test::TempDir temp;
  const fs::path dir = temp.path() / "f";
  const fs::path file = dir / "file";
  struct Case {
    const char* name;
    bool existed;
    const char* written;  // before the save throws; nullptr: nothing
  };
  const Case kCases[] = {
      {"replaced, left longer", true, "old and more"},
      {"replaced, partly rewritten", true, "new"},
      {"made", false, "new"},
      {"replaced, untouched", true, nullptr},
      {"not made", false, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteText(dir / "earlier", "earlier");
    if (c.existed) {
      WriteText(file, "old");
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    struct stat st {};
    const ino_t inode = ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    const auto before = Snapshot(dir);
    orvane::test::ExpectThrowExactly(
        [&] {
          AllOrNothing("[orvane::zkt::FileIO::Test] ", [&](FolderChange& change) {
            change.Save(dir / "earlier", [&] { WriteText(dir / "earlier", "changed"); });
            change.Save(file, [&] {
              if (c.written != nullptr) WriteText(file, c.written);
              throw std::runtime_error("refused");
            });
          });
        },
        typeid(std::runtime_error), "refused");
    EXPECT_EQ(Snapshot(dir), before);
    if (c.existed && c.written == nullptr) {
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, inode);
    }
  }
}

// On ext4 a reservation refused for want of room keeps the blocks it got and
// the length they give. Downloads over an earlier one whose files include one
// with a second name (rewritten in place), on a disk with few blocks free:
// a download refused leaves every file as it was, and its error names no
// file it left changed; one with room replaces them all, under both names of
// the linked file.
TEST_F(FileIOTest, ADownloadRefusedOnAFullExt4DiskLeavesEveryFileAsItWas) {
  const PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  const orvane::test::Ext4Mount ext4(dir_ / "ext4.img", disk, 4);
  ASSERT_TRUE(ext4.mounted()) << ext4.error();
  const std::string tag = "[orvane::zkt::FileIO::";
  const auto text = [](std::size_t size, char c) { return std::string(size, c); };

  struct Operation {
    const char* name;
    fs::path folder;
    std::string linked;                          // the file with a second name
    std::map<std::string, std::string> old_files;  // name in the folder -> content
    std::map<std::string, std::string> new_files;
    std::function<void(const std::map<std::string, std::string>&)> serve;
    std::function<void()> call;
  };
  PutUrdf(Link("a", "m/a.dae") + Link("b", "m/b.dae"));
  const Operation kOperations[] = {
      // The linked file grows from one block to three.
      {"trajectory", disk / "t", "t.traj", {{"t.traj", "OLD traj"}}, {{"t.traj", text(10000, 'n')}},
       [&](const auto& files) {
         arm_.PutFile(sim::FileKind::kTrajectory, "t.traj", Bytes(files.at("t.traj")));
       },
       [&] { files_->DownloadTrajFile("t.traj", (disk / "t").native()); }},
      // The project file takes a block more, then the linked plan file three.
      {"project", disk / "p" / "P", "P.plan",
       {{"P.proj", "old proj"}, {"P.plan", "old plan"}, {".project", ""}},
       {{"P.proj", text(5000, 'j')}, {"P.plan", text(15000, 'l')}, {".project", ""}},
       [&](const auto& files) {
         arm_.PutFile(sim::FileKind::kProject, "P.proj", Bytes(files.at("P.proj")));
         arm_.PutFile(sim::FileKind::kProject, "P.plan", Bytes(files.at("P.plan")));
       },
       [&] { files_->DownloadProject("P", (disk / "p").native()); }},
      // a.dae takes a block more, then the linked b.dae three.
      {"collision meshes", disk / "m", "b.dae", {{"a.dae", "old a"}, {"b.dae", text(4103, 'b')}},
       {{"a.dae", text(5000, 'A')}, {"b.dae", text(20000, 'B')}},
       [&](const auto& files) {
         arm_.PutFile(sim::FileKind::kModel, "m/a.dae", Bytes(files.at("a.dae")));
         arm_.PutFile(sim::FileKind::kModel, "m/b.dae", Bytes(files.at("b.dae")));
       },
       [&] { files_->DownloadCollisionMesh((disk / "m").native()); }},
  };
  for (const auto& op : kOperations) {
    std::map<long, std::string> refusals;  // blocks free -> error
    for (long free_blocks = 0; free_blocks < 8; ++free_blocks) {
      SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(free_blocks) + " blocks free");
      fs::remove_all(disk / "fill");
      fs::remove_all(op.folder);
      op.serve(op.old_files);
      op.call();
      fs::create_hard_link(op.folder / op.linked, op.folder / "second name");
      op.serve(op.new_files);
      ASSERT_NO_FATAL_FAILURE(FillDisk(disk, free_blocks));
      const auto before = Snapshot(op.folder);
      try {
        op.call();
      } catch (const std::runtime_error& e) {
        refusals[free_blocks] = e.what();
        EXPECT_THAT(e.what(), HasSubstr("] Failed to save file [" + op.folder.native()));
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("could not put back")));
        EXPECT_EQ(Snapshot(op.folder), before);
        continue;
      }
      for (const auto& [name, content] : op.new_files) {
        EXPECT_EQ(ReadText(op.folder / name), content) << name;
      }
      EXPECT_EQ(ReadText(op.folder / "second name"), op.new_files.at(op.linked));
    }
    // Refused on a full disk, also at the linked file (after the files before
    // it were replaced), and not with room.
    SCOPED_TRACE(op.name);
    EXPECT_THAT(refusals, ::testing::Contains(::testing::Key(0)));
    EXPECT_THAT(refusals, ::testing::Not(::testing::Contains(::testing::Key(7))));
    EXPECT_THAT(refusals, ::testing::Contains(::testing::Pair(
                              ::testing::_, HasSubstr("[" + (op.folder / op.linked).native() + "]"))));
  }
}

// A folder reused for another arm or run keeps no mesh this URDF did not
// send: the collision model would load it for the link. Only such meshes go;
// the user's other files beside them, named after a link or not, stay.
TEST_F(FileIOTest, StaleMeshesOfTheUrdfsLinksAreRemoved) {
  arm_.PutFile(sim::FileKind::kModel, "m/a.stl", Bytes("A"));
  arm_.PutFile(sim::FileKind::kModel, "m/c.dae", Bytes("C"));
  const fs::path out = dir_ / "meshes";
  fs::create_directories(out);
  for (const char* stale : {"l1.stl", "l1.STL", "l2.stl", "l3.Stl", "flange.sTL"}) {
    WriteText(out / stale, "old");
  }
  const char* const kUsers[] = {"notes.txt", "other.stl", "l1.txt", "l2.obj", "flange.yaml",
                                "l3.stl.bak", "l3.stlx", "l3", "xl3.stl"};
  for (const char* mine : kUsers) WriteText(out / mine, "mine");
  fs::create_directory(out / "l3.stl");

  // l1 gets a fresh mesh, l2 a mesh of another type, l3 and flange none at all.
  PutUrdf(Link("l1", "m/a.stl") + Link("l2", "m/c.dae") + "<link name=\"l3\"/><link name=\"flange\"/>");
  files_->DownloadCollisionMesh(out.native());
  std::vector<std::string> want = {"l1.stl", "l2.dae", "l3.stl"};
  want.insert(want.end(), std::begin(kUsers), std::end(kUsers));
  EXPECT_THAT(Entries(out), ::testing::UnorderedElementsAreArray(want));
  EXPECT_EQ(ReadText(out / "l1.stl"), "A");
  for (const char* mine : kUsers) EXPECT_EQ(ReadText(out / mine), "mine") << mine;
}

}  // namespace
}  // namespace orvane::zkt::testing
