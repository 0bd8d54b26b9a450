// Copying the controller's joint origins into the user's template files.

#include "zkt/urdf_sync.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/path_kinds.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_disks.h"
#include "tests/zkt/yaml11_reader.h"
#include "tests/zkt/yaml_template_samples.h"
#include "zkt/number_text.h"
#include "zkt/yaml_template_edit.h"

namespace orvane::zkt::model_detail {
namespace {

namespace fs = std::filesystem;

const char kServerUrdf[] = R"(<?xml version="1.0"?>
<robot name="server">
  <link name="a"/>
  <joint name="j1" type="revolute"><origin xyz="0.1 0.2 0.3" rpy="0.4 0.5 0.6"/></joint>
  <joint name="j1_twin" type="revolute"><origin xyz="0.1 0.2 0.3" rpy="0.4 0.5 0.6"/></joint>
  <joint name="j2" type="revolute"><origin xyz="1 2 3" rpy="4 5 6"/></joint>
  <joint name="j3" type="revolute"><origin xyz="7.5 8.5 9.5"/></joint>
  <joint name="j4" type="revolute"/>
  <joint type="fixed"><origin xyz="9 9 9" rpy="9 9 9"/></joint>
  <joint name="only_on_server" type="fixed"><origin xyz="5 5 5" rpy="5 5 5"/></joint>
  <joint name="short" type="revolute"><origin xyz="0.25 0.75" rpy="1"/></joint>
  <joint name="odd" type="revolute"><origin xyz="nan inf -inf"/></joint>
  <joint name="forms" type="revolute"><origin xyz="1e-07 1e22 5" rpy="-0 123456789012 0.000001"/></joint>
</robot>
)";

class TemplateTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return temp_.Write(name, text).string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Serves `server_` and counts the requests.
  UrdfFetch Fetch() {
    return [this](std::string& text) {
      ++fetches_;
      if (!server_ok_) return _MakeQmvState(300000);
      text = server_;
      return _MakeQmvState(100000);
    };
  }

  struct FailureCase {
    const char* name;
    std::string path;
    bool server_ok;
    std::string server;
    bool invalid_argument;  // else std::runtime_error
    std::string message;
    int fetches;
  };
  // Each case throws its message after `fetches` requests and leaves the file as it was.
  void ExpectFailures(const std::vector<FailureCase>& cases,
                      void (*sync)(const std::string&, const UrdfFetch&)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fetches_ = 0;
      server_ok_ = c.server_ok;
      server_ = c.server;
      const std::string before = fs::is_regular_file(c.path) ? Read(c.path) : "";
      try {
        sync(c.path, Fetch());
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(c.invalid_argument);
        EXPECT_EQ(e.what(), c.message);
      } catch (const std::runtime_error& e) {
        EXPECT_FALSE(c.invalid_argument);
        EXPECT_EQ(e.what(), c.message);
      }
      EXPECT_EQ(fetches_, c.fetches);
      if (fs::is_regular_file(c.path)) {
        EXPECT_EQ(Read(c.path), before);
      }
    }
  }

  test::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  std::string server_ = kServerUrdf;
  bool server_ok_ = true;
  int fetches_ = 0;
};

using UrdfTemplateTest = TemplateTest;

std::vector<std::pair<std::string, std::string>> OriginAttributes(const tinyxml2::XMLElement* joint) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* a = joint->FirstChildElement("origin")->FirstAttribute(); a != nullptr; a = a->Next()) {
    out.emplace_back(a->Name(), a->Value());
  }
  return out;
}

TEST_F(UrdfTemplateTest, CopiesOriginsOfMatchingJointsOnly) {
  const std::string path = Write("arm.urdf", R"(<?xml version="1.0"?>
<robot name="template">
  <!-- kept -->
  <link name="a"><visual/></link>
  <joint name="j1" type="revolute"><origin xyz="0 0 0"/><limit lower="-1.5" upper="1.5"/></joint>
  <joint name="j2" type="revolute"><origin rpy="0 0 0" xyz="0 0 0" extra="e"/></joint>
  <joint name="j2" type="revolute"><origin xyz="-1 -1 -1" rpy="-1 -1 -1"/></joint>
  <joint name="j3" type="revolute"><origin xyz="0 0 0" rpy="0 0 0"/></joint>
  <joint name="j4" type="revolute"><origin xyz="0 0 0" rpy="0 0 0"/></joint>
  <joint name="only_in_template" type="fixed"><origin xyz="3 3 3" rpy="3 3 3"/></joint>
  <joint name="no_origin" type="fixed"/>
</robot>
)");
  SyncUrdfTemplate(path, Fetch());

  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  struct Case { const char* joint; int nth; Attrs want; };
  const Case kCases[] = {
      // "rpy" is added after the existing "xyz"
      {"j1", 0, {{"xyz", "0.1 0.2 0.3"}, {"rpy", "0.4 0.5 0.6"}}},
      // existing attributes keep their places, others stay
      {"j2", 0, {{"rpy", "4 5 6"}, {"xyz", "1 2 3"}, {"extra", "e"}}},
      // only the first template joint of a name is updated
      {"j2", 1, {{"xyz", "-1 -1 -1"}, {"rpy", "-1 -1 -1"}}},
      // the server origin lacks "rpy", or there is none: unchanged
      {"j3", 0, {{"xyz", "0 0 0"}, {"rpy", "0 0 0"}}},
      {"j4", 0, {{"xyz", "0 0 0"}, {"rpy", "0 0 0"}}},
      {"only_in_template", 0, {{"xyz", "3 3 3"}, {"rpy", "3 3 3"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.joint) + " #" + std::to_string(c.nth));
    const tinyxml2::XMLElement* joint = doc.FirstChildElement("robot")->FirstChildElement("joint");
    for (int seen = -1; joint != nullptr; joint = joint->NextSiblingElement("joint")) {
      if (std::string(joint->Attribute("name")) == c.joint && ++seen == c.nth) break;
    }
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(OriginAttributes(joint), c.want);
  }
  const std::string text = Read(path);
  EXPECT_NE(text.find("<!-- kept -->"), std::string::npos);
  EXPECT_NE(text.find("<limit lower=\"-1.5\" upper=\"1.5\"/>"), std::string::npos);
  EXPECT_NE(text.find("<joint name=\"no_origin\" type=\"fixed\"/>"), std::string::npos);
  EXPECT_EQ(text.find("only_on_server"), std::string::npos);
}

TEST_F(UrdfTemplateTest, FailuresLeaveTheTemplateAsItWas) {
  const std::string good = Write("good.urdf", "<robot><joint name=\"j1\"><origin xyz=\"0 0 0\"/></joint></robot>");
  const std::string no_robot = Write("no_robot.urdf", "<model/>");
  const std::string tag = "[orvane::zkt::Model::SyncURDF] ";
  ExpectFailures({
      {"missing template", (dir_ / "none.urdf").string(), true, kServerUrdf, true,
       tag + "Failed to load template URDF at [" + (dir_ / "none.urdf").string() + "]", 0},
      {"template is a folder", dir_.string(), true, kServerUrdf, true,
       tag + "Failed to load template URDF at [" + dir_.string() + "]: it is a directory, not a file",
       0},
      {"template without robot", no_robot, true, kServerUrdf, true,
       tag + "Failed to find <robot> element in template URDF at [" + no_robot + "]", 0},
      {"no URDF from the server", good, false, "", false, tag + "Failed to obtain URDF from server", 1},
      {"server text is not XML", good, true, "<robot", false,
       tag + "Failed to parse the URDF obtained from server", 1},
      {"server URDF without robot", good, true, "<model/>", false,
       tag + "Failed to find <robot> element in URDF", 1},
  }, [](const std::string& p, const UrdfFetch& f) { SyncUrdfTemplate(p, f); });
}

TEST_F(TemplateTest, ReplaceFileContentsRenamesOverTheOriginal) {
  const std::string path = Write("t.txt", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFileContents(path, "new"));
  EXPECT_EQ(Read(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A file that was not there gets the mode of any new file.
  for (const mode_t mask : {022, 077}) {
    const std::string added = (dir_ / ("added" + std::to_string(mask))).string();
    const mode_t before = ::umask(mask);
    const bool saved = ReplaceFileContents(added, "new");
    ::umask(before);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Read(added), "new");
    ASSERT_EQ(::stat(added.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << mask;
    fs::remove(added);
  }

  // A write that cannot complete leaves what was there and no stray file.
  fs::create_directory(dir_ / "sub");
  EXPECT_FALSE(ReplaceFileContents((dir_ / "sub").string(), "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  EXPECT_FALSE(ReplaceFileContents((dir_ / "missing" / "t.txt").string(), "x"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 2u);  // t.txt and sub
}

// The two templates, each with one joint that the server's URDF moves.
struct TemplateKind {
  const char* name;
  const char* file;
  const char* text;
  void (*sync)(const std::string&, const UrdfFetch&);
  bool (*updated)(const std::string&);
  std::string save_failure;  // followed by the path and "]"
  std::string load_failure;  // the same
};
const TemplateKind kTemplateKinds[] = {
    {"URDF", "arm.urdf", "<robot><joint name=\"j1\"><origin xyz=\"0 0 0\" rpy=\"0 0 0\"/></joint></robot>\n",
     [](const std::string& p, const UrdfFetch& f) { SyncUrdfTemplate(p, f); },
     [](const std::string& p) {
       tinyxml2::XMLDocument doc;
       return doc.LoadFile(p.c_str()) == tinyxml2::XML_SUCCESS &&
              std::string(doc.FirstChildElement("robot")->FirstChildElement("joint")
                              ->FirstChildElement("origin")->Attribute("xyz")) == "0.1 0.2 0.3";
     },
     "[orvane::zkt::Model::SyncURDF] Failed to save updated URDF to [",
     "[orvane::zkt::Model::SyncURDF] Failed to load template URDF at ["},
    {"YAML", "kin.yaml", "kinematics:\n  j1: {x: 0}\n",
     [](const std::string& p, const UrdfFetch& f) { SyncKinematicsYamlTemplate(p, f); },
     [](const std::string& p) { return YAML::LoadFile(p)["kinematics"]["j1"]["x"].as<double>() == 0.1; },
     "[orvane::zkt::Model::SyncKinematicsYAML] Failed to save updated YAML to [",
     "[orvane::zkt::Model::SyncKinematicsYAML] Failed to load template YAML at ["},
};

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::size_t Entries(const fs::path& folder) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  return entries;
}

// A template path that leads to no regular file is refused before anything
// is fetched or written, saying what the path is: a FIFO would block the read
// until some writer came, a directory fail it with the stream's own error. A
// link to a file is a template like any other.
TEST_F(TemplateTest, TemplatePathsThatAreNoFileAreRefusedAtOnce) {
  for (const auto& kind : kTemplateKinds) {
    for (const auto& path_kind : test::kPathKinds) {
      SCOPED_TRACE(std::string(kind.name) + " template, " + path_kind.name);
      const fs::path path = dir_ / kind.name / path_kind.name / kind.file;
      const test::ThingAt thing(path, path_kind.kind, kind.text);
      fetches_ = 0;
      const bool refused = *path_kind.refusal != '\0';
      try {
        kind.sync(path, Fetch());
        EXPECT_FALSE(refused) << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(refused);
        EXPECT_EQ(e.what(), kind.load_failure + path.string() + "]: " + path_kind.refusal);
      }
      if (refused) {
        EXPECT_EQ(fetches_, 0);
        EXPECT_TRUE(thing.Unchanged(kind.text));
        EXPECT_FALSE(thing.FifoOpened());
        EXPECT_EQ(Entries(path.parent_path()), 1u);
      } else {
        EXPECT_TRUE(kind.updated(path));
        EXPECT_EQ(fs::is_symlink(path), path_kind.kind == test::PathKind::kLinkToFile);
      }
    }
  }
}

// The writer refuses the same: a rename would put a file where the user's
// directory or FIFO was.
TEST_F(TemplateTest, ReplaceFileContentsRefusesWhatIsNoFile) {
  for (const auto& path_kind : test::kPathKinds) {
    SCOPED_TRACE(path_kind.name);
    const fs::path path = dir_ / path_kind.name / "t.txt";
    const test::ThingAt thing(path, path_kind.kind, "old");
    std::string why = "unset";
    const bool saved = ReplaceFileContents(path.string(), "new", &why);
    if (*path_kind.refusal == '\0') {
      EXPECT_TRUE(saved);
      EXPECT_EQ(Read(path.string()), "new");
      continue;
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(why, path_kind.refusal);
    EXPECT_TRUE(thing.Unchanged("old"));
    EXPECT_EQ(Entries(path.parent_path()), 1u);
  }
}

TEST_F(TemplateTest, SymlinkedTemplateIsUpdatedThroughItsLink) {
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const fs::path target = Write(std::string("real/") + kind.file, kind.text);
    const fs::path link = dir_ / (std::string("link-") + kind.file);
    fs::create_symlink(fs::path("real") / kind.file, link);
    kind.sync(link.string(), Fetch());
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("real") / kind.file);
    EXPECT_TRUE(kind.updated(target.string()));
  }
  // Nothing was left beside the link or the target.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 5u);  // real, its two files and the two links
}

TEST_F(TemplateTest, HardLinksAndOwnerAreKept) {
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const fs::path path = Write(kind.file, kind.text);
    const fs::path other = dir_ / (std::string("other-") + kind.file);
    fs::create_hard_link(path, other);
    kind.sync(path.string(), Fetch());
    EXPECT_EQ(fs::hard_link_count(path), 2u);
    EXPECT_TRUE(kind.updated(other.string()));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = Write(std::string("owned-") + kind.file, kind.text);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    kind.sync(path, Fetch());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_TRUE(kind.updated(path));
  }
}

// Runs `job` in a forked child and returns its exit status (1 when it threw).
int ExitStatusOfChild(const std::function<int()>& job) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = job();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `job` in a child process as a user without privileges (root's child
// drops to nobody, to whom the permission bits apply) and returns its exit
// status: 0 when `job` returned true, 1 when it returned false or threw, 2
// when `premise`, what the test needs of the files for that user, does not
// hold, 3 when the privileges could not be dropped.
int RunAsUser(const std::function<bool()>& premise, const std::function<bool()>& job) {
  return ExitStatusOfChild([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 3;
    }
    if (!premise()) return 2;
    return job() ? 0 : 1;
  });
}

// A premise: the user cannot create a file in `folder`.
std::function<bool()> RefusesNewFiles(const fs::path& folder) {
  return [folder] {
    return ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0;
  };
}

TEST_F(TemplateTest, WritableTemplateInAFolderTheUserCannotWriteIsUpdated) {
  const fs::path folder = dir_ / "locked";
  for (const auto& kind : kTemplateKinds) {
    const std::string path = Write(std::string("locked/") + kind.file, kind.text);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = (folder / kind.file).string();
    EXPECT_EQ(RunAsUser(RefusesNewFiles(folder), [&] {
                kind.sync(path, Fetch());
                return true;
              }),
              0)
        << "1: the sync failed, 2: the folder is writable, 3: privileges could not be dropped";
    EXPECT_TRUE(kind.updated(path));
  }
  EXPECT_EQ(Entries(folder), 2u);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// In a sticky folder such as /tmp only a file's owner may rename over it: a
// template of another user that this user may write is rewritten in place,
// and stays that user's file.
TEST_F(TemplateTest, AnotherUsersWritableTemplateInAStickyFolderIsUpdated) {
  if (::geteuid() != 0) GTEST_SKIP() << "a template of another user needs root";
  const fs::path folder = dir_ / "sticky";
  for (const auto& kind : kTemplateKinds) {
    const std::string path = Write(std::string("sticky/") + kind.file, kind.text);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }
  const std::string theirs = Write("sticky/theirs", "");
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const auto rename_refused = [&] {
    const std::string mine = (folder / "mine").string();
    const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    const bool refused = ::rename(mine.c_str(), theirs.c_str()) != 0 && errno == EPERM;
    ::unlink(mine.c_str());
    return refused;
  };
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = (folder / kind.file).string();
    const auto inode = Inode(path);
    EXPECT_EQ(RunAsUser(rename_refused, [&] {
                kind.sync(path, Fetch());
                return true;
              }),
              0)
        << "1: the sync failed, 2: the rename was allowed, 3: privileges could not be dropped";
    EXPECT_TRUE(kind.updated(path));
    EXPECT_EQ(Inode(path), inode);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
  EXPECT_EQ(Entries(folder), 3u);  // the two templates and theirs: nothing left over
}

// A template the user may not write is not replaced through a rename in a
// folder the user may write, which would also part its hard links: the save
// fails, as writing it would, and the template keeps its content and names.
TEST_F(TemplateTest, TemplateTheUserMayNotWriteIsLeftAsItIs) {
  const fs::path folder = dir_ / "open";
  for (const auto& kind : kTemplateKinds) {
    const std::string path = Write(std::string("open/") + kind.file, kind.text);
    fs::create_hard_link(path, folder / (std::string("other-") + kind.file));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = (folder / kind.file).string();
    const auto inode = Inode(path);
    const auto cannot_write = [&] { return ::open(path.c_str(), O_WRONLY) < 0 && errno == EACCES; };
    EXPECT_EQ(RunAsUser(cannot_write, [&] {
                try {
                  kind.sync(path, Fetch());
                } catch (const std::runtime_error& e) {
                  return e.what() == kind.save_failure + path + "]";
                }
                return false;
              }),
              0)
        << "1: the sync succeeded or failed otherwise, 2: the template is writable, 3: "
           "privileges could not be dropped";
    EXPECT_EQ(Read(path), kind.text);
    EXPECT_EQ(Inode(path), inode);
    EXPECT_EQ(fs::hard_link_count(path), 2u);
  }
  EXPECT_EQ(Entries(folder), 4u);
}

// A hard-linked template is rewritten in place; when the new content cannot
// all be written (here a file-size limit between the old and the new size),
// the sync fails and the old content is still there, under both names.
TEST_F(TemplateTest, InPlaceRewriteThatCannotCompleteLeavesTheOldContent) {
  for (const auto& kind : kTemplateKinds) {
    SCOPED_TRACE(kind.name);
    const std::string old_text = kind.text;
    // The new content's size, from a plain copy synced without a limit.
    const std::string copy = Write(std::string("copy-") + kind.file, old_text);
    kind.sync(copy, Fetch());
    ASSERT_GT(fs::file_size(copy), old_text.size() + 1);

    const std::string path = Write(kind.file, old_text);
    const fs::path other = dir_ / (std::string("other-") + kind.file);
    fs::create_hard_link(path, other);
    EXPECT_EQ(ExitStatusOfChild([&] {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {};
                if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
                limit.rlim_cur = old_text.size() + 1;
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
                try {
                  kind.sync(path, Fetch());
                } catch (const std::runtime_error&) {
                  return 0;
                }
                return 2;
              }),
              0)
        << "2: the sync reported success, 3: the limit could not be set";
    EXPECT_EQ(Read(path), old_text);
    EXPECT_EQ(fs::hard_link_count(path), 2u);
  }
}

// On ext4 a reservation refused for want of room keeps the blocks it got and
// the length they give. A hard-linked template that its synced values take
// into a second block, on a disk with no block free, is refused and keeps its
// length and bytes under both names; with a block free it is updated in place.
TEST_F(TemplateTest, InPlaceRewriteRefusedOnAFullExt4DiskLeavesTheFileAsItWas) {
  const test::PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "needs the right to mount (root)";
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  const test::Ext4Mount ext4(dir_ / "ext4.img", disk, 4);
  ASSERT_TRUE(ext4.mounted()) << ext4.error();
  constexpr std::size_t kBlock = 4096;
  // A comment before the template fills its first block but for a few bytes.
  const std::pair<const char*, const char*> kComments[] = {{"<!--", "-->\n"}, {"#", "\n"}};
  for (std::size_t k = 0; k < std::size(kTemplateKinds); ++k) {
    const auto& kind = kTemplateKinds[k];
    const auto& [open, close] = kComments[k];
    const std::size_t pad = kBlock - 6 - std::strlen(kind.text) - std::strlen(open) - std::strlen(close);
    const std::string old_text = open + std::string(pad, 'c') + close + kind.text;
    const std::string copy = Write(std::string("copy-") + kind.file, old_text);
    kind.sync(copy, Fetch());
    ASSERT_GT(fs::file_size(copy), kBlock);
    for (const long free_blocks : {0, 1}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(free_blocks) + " blocks free");
      const fs::path path = disk / kind.file;
      const fs::path other = disk / (std::string("other-") + kind.file);
      fs::remove_all(disk / "fill");
      fs::remove(other);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << old_text;
      fs::create_hard_link(path, other);
      ASSERT_NO_FATAL_FAILURE(test::FillDisk(disk, free_blocks));
      try {
        kind.sync(path.string(), Fetch());
        EXPECT_NE(free_blocks, 0) << "no exception";
        EXPECT_TRUE(kind.updated(other.string()));
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(free_blocks, 0);
        EXPECT_EQ(e.what(), kind.save_failure + path.string() + "]");
        EXPECT_EQ(fs::file_size(path), old_text.size());
        EXPECT_TRUE(Read(other.string()) == old_text) << "the content changed";
      }
      EXPECT_EQ(fs::hard_link_count(path), 2u);
    }
  }
}

struct SaveCase {
  const char* name;
  std::string source;
  std::string saved;  // empty: refused, with `why` in the message
  const char* why;
};

class YamlTemplateTest : public TemplateTest {
 protected:
  // With `yaml11_reads_all`, every source must be one that PyYAML reads too.
  void ExpectSaves(const std::vector<SaveCase>& cases, bool yaml11_reads_all = false);
};

TEST_F(YamlTemplateTest, SyncsTemplateJointsOnly) {
  const std::string path = Write("kin.yaml", R"(other: {keep: 1}
kinematics:
  j1: {x: 0, y: 0, z: 0, roll: 0, pitch: 0, yaw: 0}
  j3: {x: 0, y: 0, z: 0, roll: -1, pitch: -2, yaw: -3}
  j4: {x: 0, y: 0, z: 0}
  short: {x: -1, y: -1, z: -1, roll: -1, pitch: -1, yaw: -1}
  only_in_template: {x: 42}
)");
  test::LogCapture log;
  spdlog::set_level(spdlog::level::debug);
  EXPECT_EQ(SyncKinematicsYamlTemplate(path, Fetch()), 3u);
  EXPECT_EQ(log.Count("[orvane::zkt::Model::SyncKinematicsYAML] Synced ["), 3u);
  EXPECT_TRUE(log.Has(spdlog::level::debug, "[orvane::zkt::Model::SyncKinematicsYAML] Synced [j3]"));

  const YAML::Node doc = YAML::LoadFile(path);
  const YAML::Node k = doc["kinematics"];
  struct Case { const char* joint; const char* key; double want; };
  const Case kCases[] = {
      {"j1", "x", 0.1}, {"j1", "z", 0.3}, {"j1", "roll", 0.4}, {"j1", "yaw", 0.6},
      // "xyz" without "rpy": the angles keep the template's values
      {"j3", "y", 8.5}, {"j3", "roll", -1}, {"j3", "yaw", -3},
      // no origin on the server: not synced
      {"j4", "x", 0},
      // short texts: the numbers there are, in order; the rest kept
      {"short", "x", 0.25}, {"short", "y", 0.75}, {"short", "z", -1},
      {"short", "roll", 1}, {"short", "pitch", -1},
      {"only_in_template", "x", 42},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.joint) + "." + c.key);
    EXPECT_DOUBLE_EQ(k[c.joint][c.key].as<double>(), c.want);
  }
  EXPECT_FALSE(k["j2"].IsDefined());
  EXPECT_EQ(doc["other"]["keep"].as<int>(), 1);
}

// What a save must write: for each template joint that the controller's URDF
// has, the numbers of its origin under their keys.
std::map<std::string, std::map<std::string, double>> SyncedValues(const std::string& server,
                                                                  const std::string& source) {
  std::map<std::string, std::map<std::string, double>> synced;
  YAML::Node kinematics;
  try {
    kinematics = YAML::Load(source)["kinematics"];
  } catch (const YAML::Exception&) {
    return synced;
  }
  if (!kinematics.IsMap()) return synced;
  tinyxml2::XMLDocument doc;
  doc.Parse(server.c_str());
  for (const auto* joint = doc.FirstChildElement("robot")->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    const auto* origin = joint->FirstChildElement("origin");
    if (name == nullptr || origin == nullptr || !kinematics[name].IsDefined()) continue;
    for (const auto& [attribute, keys] :
         {std::pair{"xyz", std::array{"x", "y", "z"}}, std::pair{"rpy", std::array{"roll", "pitch", "yaw"}}}) {
      const char* text = origin->Attribute(attribute);
      for (std::size_t k = 0; text != nullptr && k < keys.size(); ++k) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text) break;
        synced[name][keys[k]] = value;
        text = end;
      }
    }
  }
  return synced;
}

// Each case saves as `saved`, which reads back as the source with the synced
// values and nothing else changed, to yaml-cpp and, where the system Python
// has PyYAML and it reads the source, to that YAML 1.1 reader too; and a
// second save changes nothing. Or it is refused with its reason and the file
// is left as it was.
void YamlTemplateTest::ExpectSaves(const std::vector<SaveCase>& cases, bool yaml11_reads_all) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("kin.yaml", c.source);
    if (c.saved.empty()) {
      try {
        SyncKinematicsYamlTemplate(path, Fetch());
        ADD_FAILURE() << "saved:\n" << Read(path);
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "[orvane::zkt::Model::SyncKinematicsYAML] Cannot save [" + path +
                                "] changing only its joint values: " + c.why + "; the file is unchanged");
      }
      EXPECT_EQ(Read(path), c.source);
      continue;
    }
    try {
      SyncKinematicsYamlTemplate(path, Fetch());
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(Read(path), c.saved);
    const test::SampleTemplate sample{c.source, server_, {}, SyncedValues(server_, c.source), false};
    EXPECT_TRUE(test::ReadsBackAsSynced(sample, Read(path)));
    const std::string yaml11 = test::Yaml11Verdict(dir_.string(), {c.source, c.saved, sample.synced});
    EXPECT_TRUE(yaml11 == "same" || yaml11 == "unavailable" ||
                (yaml11 == "source unreadable" && !yaml11_reads_all))
        << "PyYAML: " << yaml11;
    try {
      SyncKinematicsYamlTemplate(path, Fetch());
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "the second save: " << e.what();
    }
    EXPECT_EQ(Read(path), c.saved);
  }
}

// A save changes the synced values' text only (a key a joint lacks is added
// in its mapping's style): comments, quotes, escapes, encoding, directives,
// markers, line ends and other documents stay byte for byte. Where that cannot
// be done the save throws and the file is left as it was.
TEST_F(YamlTemplateTest, ASaveChangesOnlyTheSyncedValuesText) {
  const std::string long_key(1100, 'k');
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("kinematics:\n  j3: {x: 0}\n")) utf16 += {c, '\0'};
  const std::vector<SaveCase> kCases = {
      {"comments, quotes and a missing key in a block mapping",
       "# arm\nname: \"0123\"  # text\nenabled: 'yes'\nkinematics:  # joints\n  j1:\n    x: 0  # metres\n"
       "    y: \"9\"\n    z: ~\n    roll:\n    pitch: !!float 0\n    offset: \"0.50\"\n  # the elbow\n"
       "  j3: {x: 0, y: '0', z: 0}\n",
       "# arm\nname: \"0123\"  # text\nenabled: 'yes'\nkinematics:  # joints\n  j1:\n    x: 0.1  # metres\n"
       "    y: 0.2\n    z: 0.3\n    roll: 0.4\n    pitch: !!float 0.5\n    offset: \"0.50\"\n    yaw: 0.6\n"
       "  # the elbow\n  j3: {x: 7.5, y: 8.5, z: 9.5}\n",
       ""},
      {"BOM, CRLF and no final newline",
       "\xEF\xBB\xBFkinematics:\r\n  j1:\r\n    x: 0\r\n  j3: {x: 0, y: 0,}",
       "\xEF\xBB\xBFkinematics:\r\n  j1:\r\n    x: 0.1\r\n    y: 0.2\r\n    z: 0.3\r\n    roll: 0.4\r\n"
       "    pitch: 0.5\r\n    yaw: 0.6\r\n  j3: {x: 7.5, y: 8.5, z: 9.5,}",
       ""},
      {"directives, markers and a second document",
       "%YAML 1.2\n%TAG !e! tag:example.com,2000:\n--- !e!arm\nkinematics: {j3: {x: 1}, j1: }\n...\n"
       "--- # two\nsecond: [1, 2]\n",
       "%YAML 1.2\n%TAG !e! tag:example.com,2000:\n--- !e!arm\nkinematics: {j3: {x: 7.5, y: 8.5, z: 9.5}, "
       "j1: {x: 0.1, y: 0.2, z: 0.3, roll: 0.4, pitch: 0.5, yaw: 0.6} }\n...\n--- # two\nsecond: [1, 2]\n",
       ""},
      {"escapes, Latin-1 and line breaks in quotes stay as written",
       "esc: \"\\N\\_\"\nname: caf\xE9\nbreaks: {? '\n\n\n' : 1, ? '\n\n' : 2}\nkinematics:\n  j3: {x: \"\\x39\", y: 0, z: 0}\n",
       "esc: \"\\N\\_\"\nname: caf\xE9\nbreaks: {? '\n\n\n' : 1, ? '\n\n' : 2}\nkinematics:\n  j3: {x: 7.5, y: 8.5, z: 9.5}\n",
       ""},
      {"an explicit key of 1100 characters in a flow mapping",
       "big: {? " + long_key + " : 1}\nkinematics:\n  j3: {}\n",
       "big: {? " + long_key + " : 1}\nkinematics:\n  j3: {x: 7.5, y: 8.5, z: 9.5}\n", ""},
      {"joints sharing a mapping synced to equal values",
       "kinematics:\n  j1: &j {x: 0, y: 0, z: 0, roll: 0, pitch: 0}\n  j1_twin: *j\n",
       "kinematics:\n  j1: &j {x: 0.1, y: 0.2, z: 0.3, roll: 0.4, pitch: 0.5, yaw: 0.6}\n  j1_twin: *j\n", ""},
      {"an alias of a value elsewhere gives way to the synced value",
       "zero: &z 0\nkinematics:\n  j3: {x: *z, y: 0, z: 0}\n",
       "zero: &z 0\nkinematics:\n  j3: {x: 7.5, y: 8.5, z: 9.5}\n", ""},
      {"values that read as NaN and infinities", "kinematics:\n  odd: {x: 0, y: 0, z: 0}\n",
       "kinematics:\n  odd: {x: .nan, y: .inf, z: -.inf}\n", ""},
      {"quoted and explicit keys, a comment before a value, a tab after a colon",
       "kinematics:\n  j3:\n    \"x\": 0\n    ? y\n    : 0\n    z: # c\n      0\n    roll:\t0\n",
       "kinematics:\n  j3:\n    \"x\": 7.5\n    ? y\n    : 8.5\n    z: # c\n      9.5\n    roll:\t0\n", ""},
      {"joints sharing a mapping synced to different values",
       "kinematics:\n  j1: &j {x: 0}\n  j2: *j\n", "",
       "[j1.x] and [j2.x] are one value in the file, shared through an anchor, but would take "
       "different values"},
      {"joints sharing a mapping that lacks a key synced to different values",
       "kinematics:\n  j1: &j\n    roll: 0\n  j2: *j\n", "",
       "[j1.x] and [j2.x] are one mapping in the file, shared through an anchor, but would take "
       "different values"},
      {"a synced value written as a block scalar", "kinematics:\n  j3:\n    x: |\n      0\n", "",
       "[j3.x] is a block scalar"},
      {"a synced value that holds a collection", "kinematics:\n  j3: {x: [0]}\n", "",
       "[j3.x] holds a collection, not a number"},
      {"a key added after a block scalar that keeps its trailing lines, which it would take",
       "kinematics:\n  j3:\n    x: 0\n    note: |+\n      kept\n\n\nafter: 1\n", "",
       "the edited text would not read back as the template with the new values"},
      {"UTF-16", utf16, "", "it is UTF-16 or UTF-32 text"},
  };
  ExpectSaves(kCases);
}

// Synced values whose text held more than a number: properties of an empty
// value on the lines below its key, tags that say other than a float, keys
// written as aliases, a mapping whose first key is explicit, and numbers that
// a YAML 1.1 reader would take for a string or an int.
TEST_F(YamlTemplateTest, SyncedValuesReadBackAsTheirNumbersToEveryReader) {
  const std::vector<SaveCase> kCases = {
      {"an empty value's anchor, tag or both on the next line, a comment after",
       "kinematics:\n  j3:\n    x:\n      &a\n    y:\n      !!float\n    z:\n      &c # c\n"
       "  j1:\n    x:\n      &d !!float\n",
       "kinematics:\n  j3:\n    x:\n      &a 7.5\n    y:\n      !!float 8.5\n    z:\n      &c 9.5 # c\n"
       "  j1:\n    x:\n      &d !!float 0.1\n    y: 0.2\n    z: 0.3\n    roll: 0.4\n    pitch: 0.5\n"
       "    yaw: 0.6\n",
       ""},
      {"the same in a flow mapping",
       "kinematics:\n  j3: {x:\n    &a\n    , y:\n    !custom\n    , z:\n    &c !!float}\n",
       "kinematics:\n  j3: {x:\n    &a 7.5\n    , y:\n    8.5\n    , z:\n    &c !!float 9.5}\n", ""},
      {"the next key's anchor is not the empty value's",
       "kinematics:\n  j3:\n    x:\n    &k y: 0\n    z: 0\n",
       "kinematics:\n  j3:\n    x: 7.5\n    &k y: 8.5\n    z: 9.5\n", ""},
      {"an empty joint with its anchor on the next line, an empty one tagged",
       "kinematics:\n  j3:\n    &a\n  j2: !!null\n",
       "kinematics:\n  j3:\n    &a {x: 7.5, y: 8.5, z: 9.5}\n  j2: {x: 1.0, y: 2.0, z: 3.0, roll: 4.0, "
       "pitch: 5.0, yaw: 6.0}\n",
       ""},
      {"tags that say other than a float go, anchors stay",
       "kinematics:\n  j1: {x: !!int 0, y: !!str 0, z: &z !!null 0, roll: !!bool, pitch: !!timestamp '0', "
       "yaw: !custom 0}\n",
       "kinematics:\n  j1: {x: 0.1, y: 0.2, z: &z 0.3, roll: 0.4, pitch: 0.5, yaw: 0.6}\n", ""},
      {"binary, verbatim and non-specific tags, tags before a line break",
       "kinematics:\n  j3:\n    x: !!binary 0\n    y: !<tag:yaml.org,2002:str> 0\n    z: ! 0\n"
       "  j1:\n    x: !!str\n      0\n    y: !!str # c\n      0\n    z: &a !!int\n",
       "kinematics:\n  j3:\n    x: 7.5\n    y: 8.5\n    z: 9.5\n"
       "  j1:\n    x:\n      0.1\n    y: # c\n      0.2\n    z: &a 0.3\n    roll: 0.4\n    pitch: 0.5\n"
       "    yaw: 0.6\n",
       ""},
      {"a float tag stays, written or verbatim; !! redefined is not a float",
       "%TAG !! tag:example.com,2000:\n---\nkinematics:\n  j3: {x: !!float 0, y: !<tag:yaml.org,2002:float> 0, "
       "z: 0}\n",
       "%TAG !! tag:example.com,2000:\n---\nkinematics:\n  j3: {x: 7.5, y: !<tag:yaml.org,2002:float> 8.5, "
       "z: 9.5}\n",
       ""},
      {"numbers in forms every reader takes for the same float",
       "kinematics:\n  forms: {x: 0, y: 0, z: 0, roll: 0, pitch: 0, yaw: 0}\n",
       "kinematics:\n  forms: {x: 1.0e-07, y: 1.0e+22, z: 5.0, roll: -0.0, pitch: 123456789012.0, "
       "yaw: 1.0e-06}\n",
       ""},
      {"a key that is an alias of another joint's key, its value empty (flow)",
       "kinematics:\n  j1: {&kx x: 1, y: 2}\n  j3: {*kx : , y: 3}\n",
       "kinematics:\n  j1: {&kx x: 0.1, y: 0.2, z: 0.3, roll: 0.4, pitch: 0.5, yaw: 0.6}\n"
       "  j3: {*kx : 7.5 , y: 8.5, z: 9.5}\n",
       ""},
      {"the same with both values empty, and with a value",
       "kinematics:\n  j1: {&kx x: , y: 2}\n  j3: {*kx :, y: 3}\n  j1_twin: {*kx : 0}\n",
       "kinematics:\n  j1: {&kx x: 0.1 , y: 0.2, z: 0.3, roll: 0.4, pitch: 0.5, yaw: 0.6}\n"
       "  j3: {*kx : 7.5, y: 8.5, z: 9.5}\n  j1_twin: {*kx : 0.1, y: 0.2, z: 0.3, roll: 0.4, pitch: 0.5, "
       "yaw: 0.6}\n",
       ""},
      {"a key that is an alias of another joint's key, its value empty (block)",
       "kinematics:\n  j1:\n    &kx x: 1\n  j3:\n    *kx :\n    y: 3\n",
       "kinematics:\n  j1:\n    &kx x: 0.1\n    y: 0.2\n    z: 0.3\n    roll: 0.4\n    pitch: 0.5\n"
       "    yaw: 0.6\n  j3:\n    *kx : 7.5\n    y: 8.5\n    z: 9.5\n",
       ""},
      {"an alias key whose empty value follows a comment",
       "kinematics:\n  j1: {&kx x: 1}\n  j3: {*kx : # c\n    , y: 3}\n", "",
       "[j3.x] is an empty value after a key written as an alias, and its place in the text is not "
       "found"},
      {"keys added to block mappings whose first key is explicit",
       "kinematics:\n  j3:\n    ? x\n    : 0\n  j1: !!map\n    ?\n      x\n    : 0\n",
       "kinematics:\n  j3:\n    ? x\n    : 7.5\n    y: 8.5\n    z: 9.5\n  j1: !!map\n    ?\n      x\n    : 0.1\n"
       "    y: 0.2\n    z: 0.3\n    roll: 0.4\n    pitch: 0.5\n    yaw: 0.6\n",
       ""},
      {"a joint whose entry is a plain value", "kinematics:\n  j3: 5\n", "",
       "[j3] is a plain value, not a mapping"},
      {"an empty kinematics entry syncs nothing", "kinematics:  # none yet\n", "kinematics:  # none yet\n", ""},
  };
  ExpectSaves(kCases);
}

// yaml-cpp takes the first of a key written twice, YAML 1.1 readers the last,
// and only those take a merge key's entries, a line separator for a line
// break, or a set from a tagged mapping. Where the save would edit such a
// key or mapping it is refused; keys it does not edit may repeat, and a
// separator in quotes or ending a comment reads alike. A key added after an
// empty value's tag in a flow mapping is set apart from it by a blank, which
// YAML 1.1 readers need.
TEST_F(YamlTemplateTest, TemplatesThatOtherReadersReadOtherwiseAreNotEditedUnseen) {
  const auto twice = [](const std::string& who) {
    return "[" + who + "] is written 2 times in its mapping, and YAML readers differ on which one counts";
  };
  const auto merge = [](const std::string& who) {
    return "[" + who + "] holds a merge key (<<), whose entries YAML 1.1 readers take and yaml-cpp does not";
  };
  const auto tagged = [](const std::string& who, const std::string& tag) {
    return "[" + who + "] is a mapping tagged [" + tag +
           "], which other YAML readers read as other than a plain mapping";
  };
  const auto separated = [](const std::string& what) {
    return "its text holds " + what +
           " with more text after it on its line, which YAML 1.1 readers read as a line of its own";
  };
  const std::string whys[] = {
      twice("j3.x"), twice("j3"), twice("kinematics"), separated("a line separator (U+2028)"),
      separated("a next-line character (U+0085)"), merge("kinematics"), merge("j3"),
      tagged("j3", "tag:yaml.org,2002:set"), tagged("j3", "tag:yaml.org,2002:omap"),
      tagged("j3", "!joint"), tagged("kinematics", "tag:yaml.org,2002:set")};
  std::vector<SaveCase> refused = {
      {"a synced key twice in a block mapping", "kinematics:\n  j3:\n    x: 1\n    y: 2\n    x: 3\n", "",
       whys[0].c_str()},
      {"a joint twice", "kinematics:\n  j3: {x: 1}\n  j1: {x: 0}\n  j3: {x: 2}\n", "", whys[1].c_str()},
      {"kinematics twice", "kinematics:\n  j3: {x: 1}\nother: 1\nkinematics:\n  j3: {x: 2}\n", "",
       whys[2].c_str()},
      {"a second key behind a line separator in a comment",
       "kinematics:\n  j3:\n    x: 1  # was 3\xE2\x80\xA8    x: 3\n", "", whys[3].c_str()},
      {"a second joint behind a next-line character",
       "kinematics:  # \xC2\x85  j3: {x: 1}\n  j3: {x: 0}\n", "", whys[4].c_str()},
      {"a joint that only a merge key in the kinematics gives", "base: &b {j3: {x: 1}}\nkinematics:\n  <<: *b\n",
       "", whys[5].c_str()},
      {"a merge key in a synced joint", "kinematics:\n  j3: {<<: {y: 1}, x: 0}\n", "", whys[6].c_str()},
      {"a key tagged as a merge in a synced joint",
       "kinematics:\n  j3:\n    !!merge m: {y: 1}\n    x: 0\n", "", whys[6].c_str()},
      {"a synced joint tagged as a set", "kinematics:\n  j3: !!set {x, y}\n", "", whys[7].c_str()},
      {"a synced joint tagged as an ordered map", "kinematics:\n  j3: !!omap {x: 0}\n", "",
       whys[8].c_str()},
      {"a synced joint with a tag of its own", "kinematics:\n  j3: !joint {x: 0}\n", "", whys[9].c_str()},
      {"the kinematics tagged as a set", "kinematics: !!set\n  j3: {x: 0}\n", "", whys[10].c_str()},
  };
  // The second x in every form a reader takes for the same key.
  const std::pair<const char*, const char*> kSecondKeys[] = {
      {"plain", "x"}, {"double-quoted", "\"x\""}, {"single-quoted", "'x'"}, {"escaped", "\"\\x78\""},
      {"tagged as a string", "!!str x"}, {"explicit", "? x"}, {"an alias", "*k"}};
  for (const auto& [form, key] : kSecondKeys) {
    refused.push_back({form, "kinematics:\n  j3: {&k x: 1, y: 2, " + std::string(key) + " : 3}\n", "",
                       whys[0].c_str()});
  }
  ExpectSaves(refused);

  ExpectSaves(
      {{"keys the save does not edit repeat, and a joint it does not sync",
        "kinematics:\n  j3: {x: 0, note: 1, note: 2}\n  unsynced: {x: 1}\n  unsynced: {x: 2}\nother: 1\n"
        "other: 2\n",
        "kinematics:\n  j3: {x: 7.5, note: 1, note: 2, y: 8.5, z: 9.5}\n  unsynced: {x: 1}\n  unsynced: {x: 2}\n"
        "other: 1\nother: 2\n",
        ""},
       {"a quoted << is a key like others; a merge key in a joint not synced",
        "kinematics:\n  j3: {\"<<\": 1, x: 0}\n  unsynced: {<<: {x: 1}}\n",
        "kinematics:\n  j3: {\"<<\": 1, x: 7.5, y: 8.5, z: 9.5}\n  unsynced: {<<: {x: 1}}\n", ""},
       {"joints tagged as plain mappings",
        "kinematics:\n  j3: !!map {x: 0}\n  j1: ! {x: 0, y: 0, z: 0, roll: 0, pitch: 0, yaw: 0}\n",
        "kinematics:\n  j3: !!map {x: 7.5, y: 8.5, z: 9.5}\n  j1: ! {x: 0.1, y: 0.2, z: 0.3, roll: 0.4, "
        "pitch: 0.5, yaw: 0.6}\n",
        ""},
       {"line separators in quotes and ending comments",
        "note: \"a\xE2\x80\xA8" "b\"\nkinematics:  # joints\xE2\x80\xA8\n  j3: {x: 0}  # c\xE2\x80\xA8 # more\n",
        "note: \"a\xE2\x80\xA8" "b\"\nkinematics:  # joints\xE2\x80\xA8\n  j3: {x: 7.5, y: 8.5, z: 9.5}  # c\xE2\x80\xA8 # more\n",
        ""},
       {"keys added after an empty value's tag or anchor",
        "kinematics:\n  j3: {note: !!null }\n  j1: {n: !<tag:yaml.org,2002:str>\n    }\n"
        "  j2: {n: &a !!str , m: &b }\n",
        "kinematics:\n  j3: {note: !!null , x: 7.5, y: 8.5, z: 9.5 }\n  j1: {n: !<tag:yaml.org,2002:str> , "
        "x: 0.1, y: 0.2, z: 0.3, roll: 0.4, pitch: 0.5, yaw: 0.6\n    }\n  j2: {n: &a !!str , m: &b , x: 1.0, "
        "y: 2.0, z: 3.0, roll: 4.0, pitch: 5.0, yaw: 6.0 }\n",
        ""}},
      true);
  // The same in the first key of a mapping, which YAML 1.1 readers do not
  // read at all (a key on one line may not break it).
  ExpectSaves({{"a line separator in a mapping's first key, quoted",
                "\"first\xE2\x80\xA8 key\": 1\nkinematics:\n  j3: {x: 0}\n",
                "\"first\xE2\x80\xA8 key\": 1\nkinematics:\n  j3: {x: 7.5, y: 8.5, z: 9.5}\n", ""}});
}

// The read-back check refuses an edited text unless each synced value reads
// as the number written and nothing else changed.
TEST(KinematicsTextEditTest, TheReadBackCheckRefusesAWrongEdit) {
  const std::string source =
      "other: &o {a: 1}\nagain: *o\nkinematics:\n  j:\n    x: &v 0\n    offset: 2\n  k: {y: 0}\n  e:\n---\n"
      "second: 1\n";
  const YAML::Node doc = YAML::Load(source);
  model_detail::KinematicsTextEdit edit(source, doc);
  const YAML::Node kinematics = doc["kinematics"];
  edit.Assign(kinematics, "j", {{"x", 0.5}, {"z", 1}});
  edit.Assign(kinematics, "k", {{"y", 1e-7}});
  edit.Assign(kinematics, "e", {{"x", 2}});
  const std::string right =
      "other: &o {a: 1}\nagain: *o\nkinematics:\n  j:\n    x: &v 0.5\n    offset: 2\n    z: 1.0\n  k: {y: 1.0e-07}\n"
      "  e: {x: 2.0}\n---\nsecond: 1\n";
  ASSERT_EQ(edit.Result(), right);
  EXPECT_NO_THROW(edit.Verify(right));
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string wrong = right;
    wrong.replace(wrong.find(from), from.size(), to);
    return wrong;
  };
  struct Case { const char* name; std::string edited; };
  const Case kCases[] = {
      {"a synced value that reads as text", replace("&v 0.5", "&v 0.5 &a")},
      {"a synced value with another number", replace("0.5", "0.25")},
      {"a synced value in another form of the number", replace("1.0e-07", "1e-07")},
      {"a synced value tagged as text", replace("&v 0.5", "&v !!str 0.5")},
      {"a synced value quoted", replace("1.0e-07", "'1.0e-07'")},
      {"an added value with another number", replace("z: 1.0", "z: 3.0")},
      {"an added key missing", replace("    z: 1.0\n", "")},
      {"a key added twice", replace("    z: 1.0\n", "    z: 1.0\n    w: 1.0\n")},
      {"an added key under another name", replace("z: 1.0", "zz: 1.0")},
      {"an empty joint given another mapping", replace("{x: 2.0}", "{x: 2.0, y: 2.0}")},
      {"another value of a synced joint", replace("offset: 2", "offset: 3")},
      {"a synced key renamed", replace("x: &v", "X: &v")},
      {"a value outside the kinematics", replace("{a: 1}", "{a: 2}")},
      {"an alias of it replaced by a changed copy", replace("again: *o", "again: {a: 2}")},
      {"another document", replace("second: 1", "second: 2")},
      {"a document added", right + "---\nthird: 1\n"},
      {"not YAML", replace("{a: 1}", "{a: 1")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(edit.Verify(c.edited), model_detail::TemplateEditRefused);
  }
}

// Every synced number is written so that YAML 1.1 and 1.2 readers read the
// same double as yaml-cpp, the rule of each version written out here.
TEST(YamlFloatTextTest, SyncedNumbersReadAsTheSameFloatInEitherYamlVersion) {
  struct Rule { const char* text; bool yaml11; bool yaml12; };
  const Rule kRules[] = {
      {"0.1", true, true},       {"1.0e-07", true, true}, {"1.0e+22", true, true},
      {"-0.0", true, true},      {"5.", true, true},      {".5", true, true},
      {"-.inf", true, true},     {".nan", true, true},    {"1_000.5", true, false},
      {"190:20:30.15", true, false},
      {"1e-07", false, true},    {"1.0e22", false, true}, {"5", false, false},
      {"-0", false, false},      {"0x1A", false, false},  {"nan", false, false},
      {".", false, false},       {"1e+22", false, true},  {"-.nan", false, false},
  };
  for (const auto& r : kRules) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(test::Yaml11Float(r.text), r.yaml11);
    EXPECT_EQ(test::Yaml12CoreFloat(r.text), r.yaml12);
  }

  struct Case { double value; const char* text; };
  const Case kCases[] = {
      {0.1, "0.1"},          {1e-7, "1.0e-07"},    {1e22, "1.0e+22"},     {5, "5.0"},
      {0, "0.0"},            {-0.0, "-0.0"},       {-2.5e17, "-2.5e+17"}, {1e21, "1.0e+21"},
      {1e-300, "1.0e-300"},  {5e-324, "5.0e-324"}, {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::nan(""), ".nan"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string text;
    AppendYamlFloat(text, c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(test::Yaml11Float(text));
    EXPECT_TRUE(test::Yaml12CoreFloat(text));
    const double read = YAML::Load(text).as<double>();
    EXPECT_TRUE(std::isnan(c.value) ? std::isnan(read) : std::memcmp(&read, &c.value, sizeof read) == 0);
  }
  // Doubles across the range read back bit for bit.
  std::mt19937_64 bits(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t word = bits();
    double value = 0;
    std::memcpy(&value, &word, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text;
    AppendYamlFloat(text, value);
    double read = 0;
    ASSERT_EQ(ReadNumber(text.data(), text.data() + text.size(), read).ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::memcmp(&read, &value, sizeof read), 0) << text;
    ASSERT_TRUE(test::Yaml11Float(text) && test::Yaml12CoreFloat(text)) << text;
  }
}

// Generated templates (comments, quotes, escapes, Latin-1, BOM, CRLF,
// directives, documents, anchors, tags, properties below empty values, block
// and flow styles, missing keys, shared joints, block scalars, UTF-16): each
// save leaves the source with only the synced values' text changed, as a
// second reading shows, every synced number a float to YAML 1.1 and 1.2
// readers alike; or it is refused with the file unchanged where it must be.
TEST_F(YamlTemplateTest, GeneratedTemplatesSaveOnlyTheirValuesOrAreRefused) {
  test::SampleTemplates samples(20261215);
  std::map<test::SaveOutcome, int> outcomes;
  std::vector<test::Yaml11Case> saves;
  for (int n = 0; n < 400; ++n) {
    const test::SampleTemplate sample = samples.Next();
    const std::string path = Write("kin.yaml", sample.text);
    server_ = sample.server;
    std::string threw;
    try {
      SyncKinematicsYamlTemplate(path, Fetch());
    } catch (const std::exception& e) {
      threw = e.what();
    }
    const std::string saved = Read(path);
    const auto outcome = test::JudgeSave(sample, saved, !threw.empty());
    ++outcomes[outcome];
    if (outcome == test::SaveOutcome::kIntact) saves.push_back({sample.text, saved, sample.synced});
    EXPECT_NE(outcome, test::SaveOutcome::kFault)
        << "sample " << n << (threw.empty() ? " was saved" : " threw " + threw)
        << (sample.refuse ? ", refusal expected" : "") << "\n--- source:\n" << sample.text
        << "\n--- saved:\n" << saved;
  }
  std::cout << "saved intact " << outcomes[test::SaveOutcome::kIntact] << ", refused unchanged "
            << outcomes[test::SaveOutcome::kRefusedUnchanged] << ", faults "
            << outcomes[test::SaveOutcome::kFault] << "\n";
  // Where the system Python has PyYAML, that YAML 1.1 reader reads each
  // saved file as its template with the synced values, where it reads the
  // template at all.
  std::map<std::string, int> yaml11;
  const auto verdicts = test::Yaml11Verdicts(dir_.string(), saves);
  for (std::size_t i = 0; i < saves.size(); ++i) {
    const std::string& verdict = verdicts[i];
    const bool fine = verdict == "same" || verdict == "unavailable" || verdict == "source unreadable";
    ++yaml11[fine ? verdict : "other"];
    EXPECT_TRUE(fine) << "PyYAML: " << verdict << "\n--- source:\n" << saves[i].source
                      << "\n--- saved:\n" << saves[i].saved;
  }
  std::cout << "PyYAML: same " << yaml11["same"] << ", template unreadable "
            << yaml11["source unreadable"] << ", unavailable " << yaml11["unavailable"]
            << ", read otherwise " << yaml11["other"] << "\n";
  // The generator reaches both outcomes.
  EXPECT_GT(outcomes[test::SaveOutcome::kIntact], 200);
  EXPECT_GT(outcomes[test::SaveOutcome::kRefusedUnchanged], 20);
}

TEST_F(YamlTemplateTest, FailuresLeaveTheTemplateAsItWas) {
  const std::string good = Write("good.yaml", "kinematics:\n  j1: {x: 0}\n");
  const std::string empty = Write("empty.yaml", "");
  const std::string no_key = Write("no_key.yaml", "dynamics: {}\n");
  const std::string broken = Write("broken.yaml", "kinematics: [\n");
  const std::string scalar_root = Write("scalar_root.yaml", "just a text\n");
  const std::string scalar_kinematics = Write("scalar.yaml", "kinematics: 5  # joints\nother: 1\n");
  const std::string empty_kinematics = Write("empty_kinematics.yaml", "kinematics: ''\n");
  const std::string tag = "[orvane::zkt::Model::SyncKinematicsYAML] ";
  const std::string missing_root = tag + "Missing <kinematics> root node in the template YAML";
  ExpectFailures({
      {"missing template", (dir_ / "none.yaml").string(), true, kServerUrdf, true,
       tag + "Failed to load template YAML at [" + (dir_ / "none.yaml").string() + "]", 0},
      {"not YAML", broken, true, kServerUrdf, true, tag + "Failed to load template YAML at [" + broken + "]", 0},
      {"empty file", empty, true, kServerUrdf, true, missing_root, 0},
      {"no kinematics", no_key, true, kServerUrdf, true, missing_root, 0},
      {"a plain value at the top", scalar_root, true, kServerUrdf, true, missing_root, 0},
      {"kinematics is a plain value", scalar_kinematics, true, kServerUrdf, true,
       tag + "The <kinematics> root node of the template YAML at [" + scalar_kinematics +
           "] is a plain value, not a mapping", 0},
      {"kinematics is an empty text", empty_kinematics, true, kServerUrdf, true,
       tag + "The <kinematics> root node of the template YAML at [" + empty_kinematics +
           "] is a plain value, not a mapping", 0},
      {"no URDF from the server", good, false, "", false, tag + "Failed to obtain URDF from server", 1},
      {"server text is not XML", good, true, "<robot", false,
       tag + "Failed to parse the URDF obtained from server", 1},
      {"server URDF without robot", good, true, "<model/>", false,
       tag + "Failed to find <robot> element in URDF", 1},
  }, [](const std::string& p, const UrdfFetch& f) { SyncKinematicsYamlTemplate(p, f); });
}

}  // namespace
}  // namespace orvane::zkt::model_detail
