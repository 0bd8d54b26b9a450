/*
 * Answers one-line text commands against simulated arms; each line is a command word, an arm's
 * serial and the arguments. Run tokenises the line with Words, resolves the arm with Find and
 * dispatches in RunArmCommand. That function either changes the arm and returns an empty value, or
 * reads the arm and returns JSON built by the Json and Object overloads. Any exception, including
 * BadCommand from malformed words, becomes an 'error ...' reply. Success is 'ok' or 'ok <json>'.
 */
#include "sim/server_control.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/program_text.h"
#include "sim/sim_arm.h"

namespace orvane::sim {
namespace {

// ---- JSON text of the values the commands return ----

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::string Json(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));  // exact for float
    return text;
  } else {
    // Other integers print in decimal, so a uint16_t id of 7 gives 7.
    return std::to_string(value);
  }
}

std::string Json(const std::map<std::string, std::string>& texts) {
  std::string out = "{";
  // Keys come out in the map's sorted order.
  for (const auto& [name, text] : texts) {
    if (out.size() > 1) out += ", ";
    out += Json(name) + ": " + Json(text);
  }
  return out + "}";
}

// These are declared before the range template so that its unqualified Json(v) finds them.
// Argument-dependent lookup at instantiation would search only zkt_msgs::msg.
std::string Json(const zkt_msgs::msg::RPCRequest& r);
std::string Json(const zkt_msgs::msg::MotionCommands& m);

template <class Range>
auto Json(const Range& values) -> decltype(std::begin(values), std::string()) {
  std::string out = "[";
  for (const auto& v : values) {
    if (out.size() > 1) out += ", ";
    out += Json(v);
  }
  return out + "]";
}

// {"a": x, "b": y} from name/text pairs already in JSON.
std::string Object(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ", ";
    // Names are escaped but values are inserted as given, so each value must already be valid
    // JSON.
    out += Json(std::string(name)) + ": " + value;
  }
  return out + "}";
}

std::string Json(const zkt_msgs::msg::RPCRequest& r) {
  return Object({{"id", Json(r.procedure_id())},
                 {"ints", Json(r.int_args())},
                 {"floats", Json(r.float_args())},
                 {"strings", Json(r.string_args())},
                 {"long_string", Json(std::string(r.long_string_arg().c_str()))}});
}

std::string Json(const zkt_msgs::msg::MotionCommands& m) {
  const auto& j = m.joint_commands();
  const auto& c = m.cartesian_commands();
  return Object({{"seq", Json(m.sequence_num())},
                 {"joint", Object({{"torque", Json(j.torque())},
                                   {"position", Json(j.position())},
                                   {"velocity", Json(j.velocity())},
                                   {"acceleration", Json(j.acceleration())},
                                   {"max_vel", Json(j.max_vel())},
                                   {"max_acc", Json(j.max_acc())},
                                   {"disable_gravity_comp", Json(j.disable_gravity_comp())},
                                   {"disable_soft_limit", Json(j.disable_soft_limit())}})},
                 {"cartesian", Object({{"pose", Json(c.pose())},
                                       {"wrench", Json(c.wrench())},
                                       {"velocity", Json(c.velocity())},
                                       {"acceleration", Json(c.acceleration())},
                                       {"max_linear_vel", Json(c.max_linear_vel())},
                                       {"max_angular_vel", Json(c.max_angular_vel())},
                                       {"max_linear_acc", Json(c.max_linear_acc())},
                                       {"max_angular_acc", Json(c.max_angular_acc())}})}});
}

// ---- command words ----

struct BadCommand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using program_text::Trim;

class Words {
 public:
  explicit Words(const std::string& line) {
    std::istringstream in(line);
    for (std::string w; in >> w;) words_.push_back(w);
  }
  bool empty() const { return words_.empty(); }
  std::size_t left() const { return words_.size() - next_; }
  std::string Text(const char* what) {
    // Running out of words throws BadCommand, which Run turns into 'error missing <what>'.
    if (next_ >= words_.size()) throw BadCommand(std::string("missing ") + what);
    return words_[next_++];
  }
  long long Number(const char* what, long long lo, long long hi) {
    const std::string w = Text(what);
    long long v = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    // The whole word must be a base-10 integer within [lo, hi]; from_chars accepts '-' but not
    // '+'. '+5', '5x', or 2 for a flag throw 'bad <what> <word>'.
    if (ec != std::errc() || end != w.data() + w.size() || v < lo || v > hi) {
      throw BadCommand(std::string("bad ") + what + " " + w);
    }
    return v;
  }
  std::vector<std::string> Rest() {
    std::vector<std::string> rest(words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
    next_ = words_.size();
    return rest;
  }
  // The original spacing is lost: 'a   b' comes back as 'a b'.
  std::string RestJoined() {
    std::string out;
    for (const auto& w : Rest()) out += (out.empty() ? "" : " ") + w;
    return out;
  }
  // The rest of the line as items separated by '|' (items may hold blanks).
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    const std::string rest = RestJoined();
    if (rest.empty()) return items;
    std::size_t start = 0;
    // Each '|' ends an item, so 'a | | b' gives 'a', '' and 'b', and a trailing '|' adds an empty
    // last item. An empty rest gives no items at all.
    for (std::size_t bar; (bar = rest.find('|', start)) != std::string::npos; start = bar + 1) {
      items.push_back(Trim(rest.substr(start, bar - start)));
    }
    items.push_back(Trim(rest.substr(start)));
    return items;
  }

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

Arm& Find(const std::map<std::string, Arm*>& arms, const std::string& serial) {
  const auto found = arms.find(serial);
  if (found == arms.end()) throw BadCommand("no arm " + serial);
  return *found->second;
}

std::string RunArmCommand(const std::string& command, Arm& arm, Words& w) {
  // Flags accept only 0 or 1.
  const auto flag = [&](const char* what) { return w.Number(what, 0, 1) != 0; };

  if (command == "requests") {
    if (w.left() == 0) return Json(arm.OperationRequests());
    return Json(arm.OperationRequests(static_cast<uint16_t>(w.Number("id", 0, 65535))));
  }
  if (command == "data-requests") {
    std::vector<uint16_t> ids;
    for (const auto& r : arm.DataRequests()) ids.push_back(r.request_id());
    return Json(ids);
  }
  if (command == "motion") {
    const auto commands = arm.motion_commands();
    // last is JSON null when no command has been recorded.
    return Object({{"count", Json(commands.size())},
                   {"last", commands.empty() ? "null" : Json(commands.back())}});
  }
  if (command == "clear") {
    arm.ClearJournal();
    arm.ClearFaults();
    return "";
  }
  if (command == "fail" || command == "lose") {
    const auto id = static_cast<uint16_t>(w.Number("id", 0, 65535));
    OperationFault fault;
    (command == "fail" ? fault.fail : fault.lost_on_wire) = true;
    if (w.left()) fault.times = static_cast<int>(w.Number("times", 1, 1000000));
    arm.InjectOperationFault(id, fault);
    return "";
  }
  if (command == "mode") {
    arm.SetControlMode(static_cast<uint16_t>(w.Number("mode", 0, 65535)));
    return "";
  }
  if (command == "system-state") {
    arm.SetSystemState(static_cast<uint16_t>(w.Number("state", 0, 65535)));
    return "";
  }
  if (command == "safety-state") {
    arm.SetSafetyState(static_cast<int16_t>(w.Number("state", -32768, 32767)));
    return "";
  }
  if (command == "safety-input" || command == "digital-input") {
    const bool digital = command == "digital-input";
    // Safety inputs take index 0 to 7, and digital inputs take 0 to 17.
    const auto index = static_cast<std::size_t>(w.Number("index", 0, digital ? 17 : 7));
    const bool value = flag("value");
    digital ? arm.SetDigitalInput(index, value) : arm.SetSafetyInput(index, value);
    return "";
  }
  if (command == "pause-states") {
    arm.PauseStates();
    return "";
  }
  if (command == "resume-states") {
    arm.ResumeStates();
    return "";
  }
  if (command == "event") {
    const auto level = static_cast<uint16_t>(w.Number("level", 0, 65535));
    const auto id = static_cast<int32_t>(w.Number("id", INT32_MIN, INT32_MAX));
    // The rest of the line, with blanks normalised, is the event text. A failed publish becomes an
    // error reply.
    if (!arm.PublishEvent(level, id, w.RestJoined())) throw BadCommand("event not published");
    return "";
  }
  if (command == "globals") return Json(arm.global_variables());
  if (command == "global") {
    const std::string name = w.Text("name");
    // The value is the rest of the line joined by single blanks, and it may be empty.
    arm.SetGlobalVariable(name, w.RestJoined());
    return "";
  }
  if (command == "primitive") {
    const auto primitive = arm.last_primitive();
    if (!primitive) return "null";
    // Built by hand because Primitive has no Json overload. The params come out as an object
    // sorted by name.
    return "{\"name\": " + Json(primitive->name) + ", \"params\": " + Json(primitive->params) + "}";
  }
  if (command == "plans") {
    arm.SetPlans(w.Items());
    return "";
  }
  if (command == "primitive-states") {
    arm.SetPrimitiveStates(w.Items());
    return "";
  }
  if (command == "plan-info") {
    arm.SetPlanInfo(w.Items());
    return "";
  }
  if (command == "velocity-scale") return Json(arm.velocity_scale());
  if (command == "digital-outputs") return Json(arm.digital_outputs());
  if (command == "tcp-pose") return Json(arm.tcp_pose());
  throw BadCommand("unknown command " + command);
}

}  // namespace

ServerControl::ServerControl(std::map<std::string, Arm*> arms) : arms_(std::move(arms)) {}

ServerControl::~ServerControl() = default;

std::string ServerControl::Run(const std::string& line) {
  Words words(line);
  if (words.empty()) return "error empty command";
  try {
    const std::string command = words.Text("command");
    const std::string serial = words.Text("serial number");
    // The serial is looked up before the command is checked, so an unknown arm is reported even
    // when the command is unknown too.
    Arm& arm = Find(arms_, serial);
    const std::string value = RunArmCommand(command, arm, words);
    // Leftover words give an error reply, but by then the command has already acted on the arm.
    if (words.left()) return "error unexpected " + words.Rest().front();
    return value.empty() ? "ok" : "ok " + value;
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace orvane::sim
