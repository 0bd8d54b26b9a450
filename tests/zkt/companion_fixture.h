#pragma once
// One simulated arm and a Robot connected to it, for the classes built from a
// Robot (Device, Gripper, FileIO).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/sim_arm.h"
#include "support/log_capture.h"
#include "tests/zkt/robot_fixture.h"
#include "zkt/robot.h"

namespace orvane::zkt::testing {

// A fresh directory of the test's own, removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("orvane_" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override { arm_.ClearJournal(); }

  static sim::OperationFault Refused() {
    sim::OperationFault fault;
    fault.fail = true;
    return fault;
  }

  // Requests of one procedure the controller received so far.
  std::size_t Sent(uint16_t procedure) const { return arm_.OperationRequests(procedure).size(); }

  SimRobot sim_;
  sim::Arm& arm_ = sim_.arm();
  Robot& robot_ = sim_.robot();
  const std::string serial_ = arm_.serial();
  orvane::test::LogCapture log_;
};

}  // namespace orvane::zkt::testing
