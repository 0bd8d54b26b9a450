#pragma once
// Control interface of orvane_sim_server for tests that drive the server from
// another process (for example the Python tests). With --control the server
// reads one command per line on its standard input and answers each with one
// line on its standard output:
//
//   orvane_sim_server: ok [JSON]        the command ran; some return a value
//   orvane_sim_server: error TEXT       unknown command, serial or argument
//
// End of input stops the server as SIGTERM does, so a test that dies takes its
// server with it. Commands (SERIAL is one of the served serial numbers):
//
//   requests SERIAL [ID]        operation requests received, in arrival order:
//                               [{"id", "ints", "floats", "strings", "long_string"}]
//   data-requests SERIAL [ID]   data requests received: [ID, ...]
//   motion SERIAL               {"count": N, "last": {"seq", "joint": {...},
//                               "cartesian": {...}}} (fields named as in the
//                               MotionCommands message; "last" null before any)
//   clear SERIAL                forget the request journal, remove injected faults
//   fail SERIAL ID [TIMES]      refuse procedure ID (TIMES replies, default all)
//   lose SERIAL ID [TIMES]      lose the first datagram of each reply to procedure
//                               ID on the wire (OperationFault::lost_on_wire)
//   mode SERIAL N               control mode of the real-time states
//   system-state SERIAL N       system state of the stream (default 4)
//   safety-state SERIAL N       safety board state of the stream (default 12)
//   safety-input SERIAL I 0|1   safety input I (0..7)
//   digital-input SERIAL I 0|1  digital input I (0..17)
//   pause-states SERIAL / resume-states SERIAL
//   event SERIAL LEVEL ID TEXT  publish a robot-log event described by TEXT
//   globals SERIAL              global variables as stored: {"name": "value"}
//   global SERIAL NAME TEXT     store TEXT as the variable NAME, as another client
//                               might (any bytes, no check of the client's)
//   primitive SERIAL            the last primitive started, as the arm read it:
//                               {"name", "params": {"name": "value"}}; null before one
//   plans SERIAL A|B|...        the plan list (items separated by '|')
//   primitive-states SERIAL A|B|...  entries of the primitive-states reply
//   plan-info SERIAL A|B|...    the items of the plan-info reply
//   velocity-scale SERIAL       last velocity scale set
//   digital-outputs SERIAL      last digital outputs set: [18 flags]
//   tcp-pose SERIAL             [x, y, z, qw, qx, qy, qz] in the arm's base frame
#include <map>
#include <string>

namespace orvane::sim {

class Arm;

// Runs the commands on the served arms. Destroy it before the arms.
class ServerControl {
 public:
  explicit ServerControl(std::map<std::string, Arm*> arms);
  ~ServerControl();
  ServerControl(const ServerControl&) = delete;
  ServerControl& operator=(const ServerControl&) = delete;

  // Runs one command line and returns the answer line without the
  // "orvane_sim_server: " prefix.
  std::string Run(const std::string& line);

 private:
  std::map<std::string, Arm*> arms_;
};

}  // namespace orvane::sim
