// orvane_sim_server: serves simulated arms until SIGINT or SIGTERM.
// Command line and ready line: see sim/sim_arm.h.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include "sim/server_control.h"
#include "sim/sim_arm.h"

namespace {

// Builds the help text from a default-constructed ArmOptions, so the defaults it prints always
// match the options' own initial values; the default whitelist entries are joined with single
// spaces.
std::string UsageText() {
  const orvane::sim::ArmOptions defaults;
  // Formats a double with the stream's default format, so a rate of 1000 prints as "1000" and not
  // as std::to_string's "1000.000000".
  auto number = [](double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  };
  std::string whitelist;
  for (const auto& a : defaults.whitelist) whitelist += (whitelist.empty() ? "" : " ") + a;
  return "usage: orvane_sim_server [options] SERIAL [SERIAL...]\n"
         "Serves one simulated arm per serial number (each serial once) on DDS domain " +
         std::to_string(defaults.domain_id) +
         " until SIGINT or SIGTERM;\nprints \"orvane_sim_server: ready SERIAL\" once an arm "
         "serves.\n"
         "  --joints N          joints per arm, 1 to 100 (default " +
         std::to_string(defaults.joint_count) +
         ")\n"
         "  --states-rate HZ    real-time states rate, 0 = off (default " +
         number(defaults.states_rate_hz) +
         ")\n"
         "  --stream-rate HZ    stream data rate, 0 = off (default " +
         number(defaults.stream_rate_hz) +
         ")\n"
         "  --whitelist IPV4    an IPv4 address of this machine to serve on; repeatable;\n"
         "                      '' for every interface (default " +
         whitelist +
         ")\n"
         "  --not-enabled       arms start not enabled (default: enabled)\n"
         "  --held-object K,L0[,X1,Y1,Z1,X2,Y2,Z2]\n"
         "                      a spring of stiffness K (N/m) and rest length L0 (m) between the\n"
         "                      tool points of the first two arms, whose bases sit at (X1,Y1,Z1)\n"
         "                      and (X2,Y2,Z2) (default 0) in one world frame; the first arm\n"
         "                      feels it until a gripper that holds it opens (default: none)\n"
         "  --control           commands on standard input drive the arms\n"
         "  --help              this text\n";
}

// Writes the reason and then the help text to standard error. Exit status 2 marks a command-line
// mistake, apart from status 1 for a failure while building the arms.
int Usage(const std::string& why) {
  std::cerr << "orvane_sim_server: " << why << "\n" << UsageText();
  return 2;
}

// The IPv4 addresses of this machine's interfaces. Fast DDS serves only on
// interfaces whose address is on the whitelist: any other entry filters every
// interface out and the server would be unreachable while claiming to be ready.
std::vector<std::string> LocalIpv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // If getifaddrs fails the list stays empty, so every non-empty --whitelist value is then refused
  // as not local.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Entries without an address and non-IPv4 families, such as AF_INET6, are skipped.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

// The whole text as one number.
bool ParseDouble(const std::string& text, double& out) {
  // stod skips leading blanks and throws on an empty or non-numeric text, which yields false.
  // Comparing the used count with the size refuses trailing text: "5x" stops at one of two
  // characters.
  try {
    std::size_t used = 0;
    out = std::stod(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Comma-separated numbers of any sign.
bool ParseList(const std::string& text, std::vector<double>& out) {
  // The bound includes text.size() so that a trailing comma yields an empty last field, which
  // fails. "2,0.5" gives {2, 0.5}; an empty text is one empty field and gives false. Values
  // already pushed stay in out on failure.
  std::size_t start = 0;
  while (start <= text.size()) {
    // find returns npos when no comma is left, so min ends the field at the text's end; start then
    // becomes size + 1 and the loop ends.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    double value = 0;
    if (!ParseDouble(text.substr(start, comma - start), value)) return false;
    out.push_back(value);
    start = comma + 1;
  }
  return true;
}

// The whole text as one number not below zero.
bool ParseNumber(const std::string& text, double& out) { return ParseDouble(text, out) && out >= 0; }

// The control commands' state; destroyed under the lock before the arms, so
// a command never reaches a destroyed arm.
struct ControlState {
  // Serialises each Run with main's reset of control, so a command never runs while the arms are
  // being torn down.
  std::mutex mutex;
  std::unique_ptr<orvane::sim::ServerControl> control;
};

// Reads control commands from standard input until its end, which stops the
// server. Detached: it may be blocked in a read when the server exits.
void StartControlThread(ControlState& state) {
  // The lambda holds state by reference, so state must outlive the detached thread; main makes it
  // a function-local static.
  std::thread([&state] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> lock(state.mutex);
      // Once main has reset control, a line still read gets "error stopping" instead of reaching
      // an arm.
      const std::string answer = state.control ? state.control->Run(line) : "error stopping";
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
  std::vector<double> held;  // --held-object values
  // Options and serials may be interleaved. An argument starting with a single '-' other than -h
  // falls through to the serial branches.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances i past it; false when the option
    // is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    double number = 0;
    if (arg == "--joints") {
      // The range check runs before the int cast, so the cast stays in range. The round trip
      // refuses fractions: "2.5" casts to 2, which differs from 2.5.
      if (!value(text) || !ParseNumber(text, number) || number < 1 || number > 100 ||
          number != static_cast<double>(static_cast<int>(number))) {
        return Usage("--joints needs a whole number from 1 to 100");
      }
      options.joint_count = static_cast<std::size_t>(number);
    } else if (arg == "--states-rate" || arg == "--stream-rate") {
      // ParseNumber already refuses negatives, so the accepted range is 0 to 100000 inclusive.
      if (!value(text) || !ParseNumber(text, number) || number > 100000) {
        return Usage("a rate needs a number of hertz from 0 to 100000");
      }
      (arg == "--states-rate" ? options.states_rate_hz : options.stream_rate_hz) = number;
    } else if (arg == "--whitelist") {
      if (!value(text)) return Usage("--whitelist needs an address");
      // The first --whitelist replaces the default list and later ones append to it. An empty
      // value adds nothing, so "--whitelist ''" alone leaves the list empty.
      if (!whitelist_given) options.whitelist.clear();
      whitelist_given = true;
      if (!text.empty()) {
        // An address is checked against this machine's interfaces at parse time and refused with
        // the list of known ones, or "none".
        const auto local = LocalIpv4Addresses();
        if (std::find(local.begin(), local.end(), text) == local.end()) {
          std::string known;
          for (const auto& a : local) known += (known.empty() ? "" : ", ") + a;
          return Usage("--whitelist " + text + " is not an IPv4 address of this machine (its " +
                       "addresses: " + (known.empty() ? "none" : known) + ")");
        }
        options.whitelist.push_back(text);
      }
    } else if (arg == "--not-enabled") {
      options.start_enabled = false;
    } else if (arg == "--held-object") {
      // A repeated --held-object replaces the earlier values instead of appending to them.
      held.clear();
      if (!value(text) || !ParseList(text, held) || (held.size() != 2 && held.size() != 8)) {
        return Usage("--held-object needs K,L0 or K,L0,X1,Y1,Z1,X2,Y2,Z2");
      }
    } else if (arg == "--control") {
      control = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << UsageText();
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg.size() > 1 && arg[1] == '-') {
      return Usage("unknown option " + arg);
    } else if (std::find(serials.begin(), serials.end(), arg) != serials.end()) {
      return Usage("serial " + arg + " given twice: each arm is served once");
    } else {
      serials.push_back(arg);
    }
  }
  if (serials.empty()) return Usage("no serial number given");

  // Each arm prints its ready line as soon as its constructor returns, so a test can start on the
  // first arm while later ones are still being built.
  std::vector<std::unique_ptr<orvane::sim::Arm>> arms;
  try {
    for (const auto& serial : serials) {
      arms.push_back(std::make_unique<orvane::sim::Arm>(serial, options));
      // The priority note is printed once, judged by the first arm alone.
      if (arms.size() == 1 && !arms[0]->real_time()) {
        std::printf(
            "orvane_sim_server: real-time priority not available (it needs root or an rtprio "
            "limit): the arms step at ordinary priority, and on a busy machine their samples can "
            "come late\n");
      }
      std::printf("orvane_sim_server: ready %s\n", serial.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    // Any constructor failure, such as a serial already claimed in the process or an endpoint that
    // cannot be made, exits with 1. Ready lines already printed for earlier arms stay printed, and
    // the vector destroys those arms.
    std::cerr << "orvane_sim_server: " << e.what() << "\n";
    return 1;
  }

  std::unique_ptr<orvane::sim::HeldObject> held_object;  // released before the arms
  if (!held.empty()) {
    // Checked only after every arm has been built, so their ready lines are already out when this
    // refuses.
    if (arms.size() < 2) return Usage("--held-object needs two serial numbers");
    // A two-value list gets zero base positions: "100,0.2" becomes K = 100 and L0 = 0.2, with both
    // bases at the origin.
    held.resize(8, 0.0);
    held_object = std::make_unique<orvane::sim::HeldObject>(
        *arms[0], *arms[1], std::array<double, 3>{held[2], held[3], held[4]},
        std::array<double, 3>{held[5], held[6], held[7]}, held[0], held[1]);
  }

  static ControlState control_state;  // outlives the detached control thread
  if (control) {
    std::map<std::string, orvane::sim::Arm*> served;
    // Keyed by each arm's serial; the pointers stay valid until arms.clear(), which runs only
    // after control has been reset.
    for (const auto& arm : arms) served[arm->serial()] = arm.get();
    control_state.control = std::make_unique<orvane::sim::ServerControl>(std::move(served));
    StartControlThread(control_state);
  }

  int signal = 0;
  // Returns for SIGINT or SIGTERM, including the SIGTERM the control thread sends at end of input.
  sigwait(&stop_signals, &signal);
  {
    // Taking the lock waits for any command in progress to finish before ServerControl is
    // destroyed.
    std::lock_guard<std::mutex> lock(control_state.mutex);
    control_state.control.reset();
  }
  // The held object refers to the first two arms, so it goes before them.
  held_object.reset();
  arms.clear();
  return 0;
}
