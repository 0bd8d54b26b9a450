// orvane_sim_server: serves simulated arms until SIGINT or SIGTERM.
// Command line and ready line: see sim/sim_arm.h.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "sim/server_control.h"
#include "sim/sim_arm.h"

namespace {

int Usage(const char* why) {
  std::cerr << "orvane_sim_server: " << why << "\n"
            << "usage: orvane_sim_server [--joints N] [--states-rate HZ] [--stream-rate HZ]"
               " [--whitelist IPV4]... [--control] SERIAL [SERIAL...]\n";
  return 2;
}

bool ParseNumber(const std::string& text, double& out) {
  try {
    std::size_t used = 0;
    out = std::stod(text, &used);
    return used == text.size() && out >= 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The served arms as the control thread sees them; emptied under the lock
// before the arms are destroyed, so a command never reaches a destroyed arm.
struct ControlState {
  std::mutex mutex;
  std::map<std::string, orvane::sim::Arm*> arms;
};

// Reads control commands from standard input until its end, which stops the
// server. Detached: it may be blocked in a read when the server exits.
void StartControlThread(ControlState& state) {
  std::thread([&state] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> lock(state.mutex);
      const std::string answer = orvane::sim::RunControlCommand(line, state.arms);
      std::printf("orvane_sim_server: %s\n", answer.c_str());
      std::fflush(stdout);
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread exists, so every DDS thread
  // inherits the mask and the main thread alone takes them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  orvane::sim::ArmOptions options;
  std::vector<std::string> serials;
  bool whitelist_given = false;
  bool control = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    double number = 0;
    if (arg == "--joints") {
      if (!value(text) || !ParseNumber(text, number) || number < 1 || number > 100 ||
          number != static_cast<double>(static_cast<int>(number))) {
        return Usage("--joints needs a whole number from 1 to 100");
      }
      options.joint_count = static_cast<std::size_t>(number);
    } else if (arg == "--states-rate" || arg == "--stream-rate") {
      if (!value(text) || !ParseNumber(text, number) || number > 100000) {
        return Usage("a rate needs a number of hertz from 0 to 100000");
      }
      (arg == "--states-rate" ? options.states_rate_hz : options.stream_rate_hz) = number;
    } else if (arg == "--whitelist") {
      if (!value(text)) return Usage("--whitelist needs an address");
      if (!whitelist_given) options.whitelist.clear();
      whitelist_given = true;
      if (!text.empty()) options.whitelist.push_back(text);
    } else if (arg == "--control") {
      control = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage("simulated arm controllers");
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg.size() > 1 && arg[1] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else {
      serials.push_back(arg);
    }
  }
  if (serials.empty()) return Usage("no serial number given");

  std::vector<std::unique_ptr<orvane::sim::Arm>> arms;
  try {
    for (const auto& serial : serials) {
      arms.push_back(std::make_unique<orvane::sim::Arm>(serial, options));
      std::printf("orvane_sim_server: ready %s\n", serial.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::cerr << "orvane_sim_server: " << e.what() << "\n";
    return 1;
  }

  static ControlState control_state;  // outlives the detached control thread
  if (control) {
    for (const auto& arm : arms) control_state.arms[arm->serial()] = arm.get();
    StartControlThread(control_state);
  }

  int signal = 0;
  sigwait(&stop_signals, &signal);
  {
    std::lock_guard<std::mutex> lock(control_state.mutex);
    control_state.arms.clear();
  }
  arms.clear();
  return 0;
}
