/*
 * Fixes the wire numbers of the remote calls as 16-bit constants, one namespace per request
 * channel. A reply is tied to its request only by echoing this number, so two calls sharing a
 * value within one namespace could not be told apart by their replies. Values in different
 * namespaces may coincide, as 2 does here, because each channel has its own request and reply
 * topics.
 */
#pragma once
// Numbers of the remote procedures, in one place for the client and the
// simulated controller: `procedure` on the operations channel
// (zkt_msgs RPCRequest::procedure_id), `data_query` on the data channel
// (orvane_wpx_msgs RPCRequest::request_id).
#include <cstdint>

namespace orvane::procedure {

// The values are sparse wire numbers, not a dense enumeration. Changing one changes what the
// client sends and what the simulated controller expects, and the two agree only while both are
// built from this same header.
inline constexpr std::uint16_t kEnable = 1;
inline constexpr std::uint16_t kClearFault = 2;
inline constexpr std::uint16_t kServerVersion = 3;
inline constexpr std::uint16_t kDownloadUrdf = 5;
inline constexpr std::uint16_t kRobotInfo = 6;
inline constexpr std::uint16_t kSwitchCtrlMode = 7;
inline constexpr std::uint16_t kSetDigitalOutputs = 8;
inline constexpr std::uint16_t kBrake = 9;
inline constexpr std::uint16_t kReachability = 10;
inline constexpr std::uint16_t kGlobalVariables = 11;
inline constexpr std::uint16_t kSetGlobalVariables = 12;
inline constexpr std::uint16_t kLockExternalAxes = 13;
inline constexpr std::uint16_t kSyncWithPositioner = 14;
inline constexpr std::uint16_t kVelocityScale = 20;
inline constexpr std::uint16_t kExecutePrimitive = 21;
inline constexpr std::uint16_t kExecutePlan = 22;
inline constexpr std::uint16_t kPlanList = 23;
inline constexpr std::uint16_t kPausePlan = 24;
inline constexpr std::uint16_t kResumePlan = 25;
inline constexpr std::uint16_t kStopPlan = 26;
inline constexpr std::uint16_t kBreakpointMode = 27;
inline constexpr std::uint16_t kStepBreakpoint = 28;
inline constexpr std::uint16_t kActiveToolParams = 34;
inline constexpr std::uint16_t kNamedToolParams = 35;
inline constexpr std::uint16_t kToolPayloadCaliResult = 37;
inline constexpr std::uint16_t kDeviceList = 40;
inline constexpr std::uint16_t kEnableDevice = 41;
inline constexpr std::uint16_t kDeviceCommands = 42;
inline constexpr std::uint16_t kDeviceParamNames = 43;
inline constexpr std::uint16_t kDeviceParamValue = 44;
inline constexpr std::uint16_t kDeviceStatus = 45;
inline constexpr std::uint16_t kWorkCoordPose = 53;
inline constexpr std::uint16_t kTrajFileList = 60;
inline constexpr std::uint16_t kUploadTrajFile = 61;
inline constexpr std::uint16_t kDownloadTrajFile = 62;
inline constexpr std::uint16_t kProjectList = 63;
inline constexpr std::uint16_t kUploadProject = 64;
inline constexpr std::uint16_t kDownloadProject = 65;
inline constexpr std::uint16_t kDownloadCollisionMesh = 66;
inline constexpr std::uint16_t kCartesianImpedance = 70;
inline constexpr std::uint16_t kJointImpedance = 71;
inline constexpr std::uint16_t kMaxContactWrench = 72;
inline constexpr std::uint16_t kNullSpacePosture = 73;
inline constexpr std::uint16_t kNullSpaceObjectives = 74;
inline constexpr std::uint16_t kJointInertiaScale = 75;
inline constexpr std::uint16_t kMaxContactTorque = 76;
inline constexpr std::uint16_t kForceControlAxis = 80;
inline constexpr std::uint16_t kForceControlFrame = 81;
inline constexpr std::uint16_t kPassiveForceControl = 82;

}  // namespace orvane::procedure

namespace orvane::data_query {

// The data channel's RPCRequest::request_id is a uint16_t, the same width as these constants, so
// each one goes on the wire unconverted and its reply echoes the same value back in
// RPCReply::request_id.
inline constexpr std::uint16_t kPrimitiveStates = 2;
inline constexpr std::uint16_t kPlanInfo = 3;
inline constexpr std::uint16_t kManipulability = 8;

}  // namespace orvane::data_query
