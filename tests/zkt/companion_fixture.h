#pragma once
// One simulated arm and a Robot connected to it, for the classes built from a
// Robot (Device, Gripper, FileIO).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_arm.h"
#include "support/log_capture.h"
#include "support/test_serial.h"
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
  void SetUp() override {
    robot_ = std::make_unique<Robot>(serial_, std::vector<std::string>{"127.0.0.1"}, false,
                                     false);
    arm_.ClearJournal();
  }

  static sim::OperationFault Refused() {
    sim::OperationFault fault;
    fault.fail = true;
    return fault;
  }

  // Requests of one procedure the controller received so far.
  std::size_t Sent(uint16_t procedure) const { return arm_.OperationRequests(procedure).size(); }

  std::string serial_ = orvane::test::NextTestSerial();
  sim::Arm arm_{serial_};
  std::unique_ptr<Robot> robot_;
  orvane::test::LogCapture log_;
};

}  // namespace orvane::zkt::testing
