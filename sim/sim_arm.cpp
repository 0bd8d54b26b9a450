// Simulated arm: construction, DDS endpoints, request channels, journal.
#include "sim/sim_arm_impl.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

namespace orvane::sim {

using detail::Clock;
using detail::FaultState;
using detail::Plan;
using detail::IdOf;
using detail::Echo;
using detail::WaitFor;

namespace {

// Builds the byte-wise lookup table of the standard reflected CRC-32: one entry per byte value,
// each from eight shift-and-xor steps.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Decides the next reply for id. While fewer than drop_first requests have been dropped, the
// request is dropped. A times of zero removes the entry and applies nothing. Otherwise the fault
// applies; a positive times counts down and erases the entry at zero, while any value failing
// times > 0 keeps it for every later reply. With drop_first 1 and times 2, the first request is
// dropped, the next two are faulted, and later ones are normal.
template <class Reply>
Plan<Reply> TakeFault(std::map<uint16_t, FaultState<Reply>>& faults, uint16_t id) {
  Plan<Reply> plan;
  auto it = faults.find(id);
  if (it == faults.end()) return plan;
  auto& state = it->second;
  if (state.dropped < state.fault.drop_first) {
    ++state.dropped;
    plan.drop = true;
    return plan;
  }
  if (state.fault.times == 0) {
    faults.erase(it);
    return plan;
  }
  plan.fault = state.fault;
  if (state.fault.times > 0 && --state.fault.times == 0) faults.erase(it);
  return plan;
}

}  // namespace

// The table is built once, on the first call. The register starts at all ones and is inverted at
// the end, so an empty input gives 0.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// construction

namespace detail {

namespace {
// Guards Served(), the serials claimed by live arms in this process.
std::mutex served_mutex;
std::set<std::string>& Served() {
  static auto* served = new std::set<std::string>();  // outlives static destruction
  return *served;
}
}  // namespace

// A second claim for a serial still held throws invalid_argument. The destructor releases the
// serial so a later arm may claim it again.
ServedSerial::ServedSerial(const std::string& serial) : serial_(serial) {
  std::lock_guard<std::mutex> lock(served_mutex);
  if (!Served().insert(serial_).second) {
    throw std::invalid_argument("[orvane::sim::Arm] serial " + serial_ +
                                " is already served in this process");
  }
}

ServedSerial::~ServedSerial() {
  std::lock_guard<std::mutex> lock(served_mutex);
  Served().erase(serial_);
}

}  // namespace detail

// serial is moved into serial_ after claim_ is built from it, which needs claim_ to be declared
// before serial_, as members initialise in declaration order. The claim comes first, so a
// duplicate throws before any endpoint or thread exists.
Arm::Impl::Impl(std::string serial, ArmOptions options)
    : claim_(serial), serial_(std::move(serial)), options_(std::move(options)) {
  suffix_ = serial_;
  // Topic names take the serial with '-' replaced by '_': "AB-12" becomes "AB_12".
  std::replace(suffix_.begin(), suffix_.end(), '-', '_');
  const std::size_t n = dof();
  position_.assign(n, 0.0f);
  velocity_.assign(n, 0.0f);
  target_.assign(n, 0.0f);
  // A wrong count of configured limits is for the client to refuse (the
  // robot information reports them as configured); the arm keeps the defaults
  // where none is given.
  const auto limits = [&](const std::vector<float>& configured, float detail::JointLimit::*field) {
    std::vector<float> kept(n, detail::kDefaultJointLimit.*field);
    std::copy_n(configured.begin(), std::min(configured.size(), n), kept.begin());
    return kept;
  };
  q_min_ = limits(options_.q_min, &detail::JointLimit::lower);
  q_max_ = limits(options_.q_max, &detail::JointLimit::upper);
  dq_max_ = limits(options_.dq_max, &detail::JointLimit::velocity);
  tau_max_ = limits(options_.tau_max, &detail::JointLimit::effort);
  speed_limit_ = dq_max_;
  beyond_limit_.assign(n, false);
  // The stepping and the planning each get their own kinematics instance, built from the same
  // joint count and limits.
  kinematics_ = std::make_unique<detail::ArmKinematics>(options_.joint_count,
                                                        options_.external_axes, q_min_, q_max_);
  plan_kinematics_ = std::make_unique<detail::ArmKinematics>(
      options_.joint_count, options_.external_axes, q_min_, q_max_);
  tcp_pose_ = kinematics_->Forward(position_);
  if (!options_.start_enabled) safety_state_ = 72;

  // Each area fills its contents and default handlers.
  InstallOperations();
  InstallData();
  InstallStores();
  InstallModes();
  InstallGripper();
  InstallProjects();
  InstallPrograms();
  InstallParams();
  // Publishes everything above to the DDS threads, which lock mu_ before use.
  { std::lock_guard<std::mutex> lock(mu_); }
  // Endpoints come after every table is filled and before any thread starts. A request that
  // arrives early only waits in the queue. If CreateEndpoints throws, no std::thread has started,
  // so the failed constructor leaves no joinable thread behind.
  CreateEndpoints();
  plan_thread_ = std::thread([this] { PlanLoop(); });
  publish_thread_ = std::thread([this] { PublishLoop(); });
  op_.thread = std::thread([this] { ServeLoop(op_); });
  data_.thread = std::thread([this] { ServeLoop(data_); });
  base::NameThread(plan_thread_.native_handle(), "orvsim-plan");
  base::NameThread(publish_thread_.native_handle(), "orvsim-step");
  base::NameThread(op_.thread.native_handle(), "orvsim-op");
  base::NameThread(data_.thread.native_handle(), "orvsim-data");
  // The samples, and a stop's answer and effect (operation requests), ahead
  // of the machine's other work; planning, which may take long, and the data
  // channel, which no stop needs, stay behind. Both do bounded work: a step
  // waits for no planner (it only tries the way's lock), no journal copy and
  // no lock held over a sleep; an operation's handler works on one request
  // (a file of at most a few megabytes).
  real_time_ = base::RunAtRealTime(publish_thread_.native_handle());
  real_time_ = base::RunAtRealTime(op_.thread.native_handle()) && real_time_;
}

// stop_ and plan_stop_ are set under their own locks before notifying, so no waiter misses the
// flag. All four threads are joined before DestroyEndpoints, so no loop writes to a writer that
// has been destroyed.
Arm::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    move_.reset();  // its planning stops
  }
  {
    std::lock_guard<std::mutex> lock(plan_mu_);
    plan_stop_ = true;
  }
  cv_.notify_all();
  plan_cv_.notify_all();
  plan_thread_.join();
  publish_thread_.join();
  op_.thread.join();
  data_.thread.join();
  DestroyEndpoints();
}

// Gives a channel a reliable reply writer and request reader of depth 10 on the default node. Each
// request is journalled, then queued under mu_, and cv_ wakes the channel's ServeLoop.
template <class Ch>
void Arm::Impl::OpenChannel(Ch& ch, const std::string& base) {
  using detail::Reliability;
  const auto topics = middleware2::RequestReplyTopics(base);
  ch.reply_writer = std::make_unique<typename decltype(ch.reply_writer)::element_type>(
      default_node_->participant_, topics.reply,
      detail::WriterQos(Reliability::kReliable, 10, true));
  ch.request_reader = std::make_unique<typename decltype(ch.request_reader)::element_type>(
      default_node_->participant_, topics.request,
      detail::ReaderQos(Reliability::kReliable, 10, true),
      [this, &ch](const typename Ch::Request& r) {
        ch.journal.Add(r);
        {
          std::lock_guard<std::mutex> lock(mu_);
          ch.queue.push_back(r);
        }
        cv_.notify_all();
      });
}

void Arm::Impl::CreateEndpoints() {
  using detail::Reliability;
  using detail::ReaderQos;
  using detail::WriterQos;
  // If any endpoint fails, those already made are released before the exception goes on.
  try {
    // Shared memory off, as on the robot link's default node.
    default_node_ = std::make_unique<middleware2::DefaultNode>(
        "orvane_sim_default_node", 0, options_.domain_id,
        wire_loss_.Transport(options_.whitelist));
    rt_node_ = std::make_unique<middleware2::RealtimeUdpNode>(
        "orvane_sim_rt_udp_node", options_.domain_id, options_.whitelist);
    auto* rt = rt_node_->participant_;
    // Each real-time topic is the base name plus this arm's suffix, passed through PrefixedTopic.
    auto Topic = [this](const std::string& base) {
      return middleware2::PrefixedTopic(base + suffix_);
    };
    // Best-effort readers a little deeper than the client's writers keep, so a
    // burst of commands is not thinned out before it is recorded.
    states_writer_ = std::make_unique<detail::Writer<zkt_msgs::msg::RealtimeStatesPubSubType>>(
        rt, Topic(middleware2::kRtStatesTopic), WriterQos(Reliability::kBestEffort, 1, false));
    stream_writer_ =
        std::make_unique<detail::Writer<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>>(
            rt, Topic(middleware2::kBasicStreamDataTopic),
            WriterQos(Reliability::kBestEffort, 1, false));
    heartbeat_reader_ = std::make_unique<detail::Reader<std_msgs::msg::BoolPubSubType>>(
        rt, Topic(middleware2::kHeartbeatTopic), ReaderQos(Reliability::kBestEffort, 16, false),
        [this](const std_msgs::msg::Bool&) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            ++heartbeats_;
          }
          cv_.notify_all();
        },
        /*at_real_time=*/true);
    motion_reader_ = std::make_unique<detail::Reader<zkt_msgs::msg::MotionCommandsPubSubType>>(
        rt, Topic(middleware2::kMotionCommandsTopic),
        ReaderQos(Reliability::kBestEffort, 64, false),
        [this](const zkt_msgs::msg::MotionCommands& m) { OnMotionCommand(m); },
        /*at_real_time=*/true);
    OpenChannel(op_, middleware2::kRpcTopic + suffix_);
    OpenChannel(data_, middleware2::kNonStreamRpcTopic + suffix_);
    log_writer_ = std::make_unique<detail::Writer<orvane_wpx_msgs::msg::EventLogPubSubType>>(
        default_node_->participant_, Topic(middleware2::kRobotLogTopic),
        WriterQos(Reliability::kReliable, 10, false));
  } catch (...) {
    DestroyEndpoints();
    throw;
  }
}

// Each reset is harmless on a null pointer, so this also serves a partly built set from
// CreateEndpoints.
void Arm::Impl::DestroyEndpoints() {
  // Readers first: their callbacks use the rest of the object.
  data_.request_reader.reset();
  op_.request_reader.reset();
  motion_reader_.reset();
  heartbeat_reader_.reset();
  log_writer_.reset();
  data_.reply_writer.reset();
  op_.reply_writer.reset();
  stream_writer_.reset();
  states_writer_.reset();
  rt_node_.reset();
  default_node_.reset();
}

// Returns true after the full wait and false as soon as stop_ is set, so callers end their loop on
// false.
bool Arm::Impl::SleepUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_until(lock, until, [this] { return stop_; });
}

// Counts the error and logs it; id < 0 marks an edit function without a procedure id. Logging
// errors are swallowed, so a handler's failure never escapes.
void Arm::Impl::ReportCallbackError(const char* what, long id, const char* text) noexcept {
  ++callback_errors_;
  try {
    if (id < 0) {
      spdlog::error("[orvane::sim::Arm] {} edit function threw: {}", what, text);
    } else {
      spdlog::error("[orvane::sim::Arm] {} handler or fault edit for {} threw: {}", what, id, text);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// request channels

template <class Writer>
void Arm::Impl::AwaitReader(Writer& writer) {
  // A reply written before the client's reader matched would be lost.
  const auto until = Clock::now() + options_.match_wait;
  // Polls every 5 ms until a reader matches or match_wait passes, then the caller writes
  // regardless. A stop returns at once.
  while (writer.matched() == 0 && Clock::now() < until) {
    if (!SleepUntil(Clock::now() + std::chrono::milliseconds(5))) return;
  }
}

template <class Ch>
typename Ch::Reply Arm::Impl::Serve(Ch& ch, const typename Ch::Request& req, bool& drop,
                                    std::optional<Fault<typename Ch::Reply>>& fault) {
  // The fault and the handler are taken under one lock. The handler found in handlers takes
  // precedence over the one in defaults, and it is copied so it runs after mu_ is released; a
  // SetHandler meanwhile does not affect this request.
  const uint16_t id = IdOf(req);
  typename Ch::Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto plan = TakeFault(ch.faults, id);
    drop = plan.drop;
    fault = std::move(plan.fault);
    auto it = ch.handlers.find(id);
    if (it != ch.handlers.end()) {
      handler = it->second;
    } else if ((it = ch.defaults.find(id)) != ch.defaults.end()) {
      handler = it->second;
    }
  }
  typename Ch::Reply rep;
  // Every reply starts echoing the request's id with success set. A dropped request returns this
  // reply unused.
  Echo(rep, id);
  rep.success(true);
  if (drop) return rep;
  // The channel's name for the log is chosen by comparing its address with op_.
  const char* channel = &ch == static_cast<void*>(&op_) ? "operation" : "data";
  // A throwing handler must not end the serving thread; it refuses instead.
  if (!handler || !Guarded(channel, id, [&] { handler(req, rep); })) rep.success(false);
  // A fault acts after the handler: fail overrides success, echo_id replaces the echoed id, and
  // edit runs last, refusing the reply if it throws.
  if (fault) {
    if (fault->fail) rep.success(false);
    if (fault->echo_id) Echo(rep, *fault->echo_id);
    if (fault->edit && !Guarded(channel, id, [&] { fault->edit(rep); })) rep.success(false);
  }
  return rep;
}

template <class Ch>
void Arm::Impl::ServeLoop(Ch& ch) {
  while (true) {
    typename Ch::Request req;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this, &ch] { return stop_ || !ch.queue.empty(); });
      // stop_ is checked before the queue, so requests still queued at shutdown get no reply.
      if (stop_) return;
      req = std::move(ch.queue.front());
      ch.queue.pop_front();
    }
    bool drop = false;
    std::optional<Fault<typename Ch::Reply>> fault;
    auto rep = Serve(ch, req, drop, fault);
    // A dropped request is journalled but gets no reply and is not counted in replies.
    if (drop) continue;
    // The delay ends early on a stop, and the loop then returns without writing.
    if (fault && fault->delay.count() > 0 && !SleepUntil(Clock::now() + fault->delay)) return;
    AwaitReader(*ch.reply_writer);
    const int copies = (fault && fault->reply_twice) ? 2 : 1;
    if (fault && fault->lost_on_wire) wire_loss_.LoseNext(ch.reply_writer->writer());
    for (int i = 0; i < copies; ++i) {
      // replies counts only writes that succeed, so reply_twice can add two per request.
      if (ch.reply_writer->Write(rep)) ++ch.replies;
    }
  }
}

template <class Ch>
std::vector<typename Ch::Request> Arm::Impl::Journal(const Ch& ch,
                                                     std::optional<uint16_t> id) const {
  if (!id) return ch.journal.Copy();
  // Returns a copy, with only the requests whose id matches when an id is given.
  return ch.journal.Copy([&](const typename Ch::Request& r) { return IdOf(r) == *id; });
}

template <class Ch>
void Arm::Impl::SetHandler(Ch& ch, uint16_t id, typename Ch::Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty handler removes the override, so Serve falls back to the channel's default handler.
  if (handler) {
    ch.handlers[id] = std::move(handler);
  } else {
    ch.handlers.erase(id);
  }
}

template <class Ch>
void Arm::Impl::InjectFault(Ch& ch, uint16_t id, Fault<typename Ch::Reply> fault) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier fault for id and restarts its drop count at zero.
  ch.faults[id] = FaultState<typename Ch::Reply>{std::move(fault), 0};
}

bool Arm::Impl::MatchedGroup(unsigned group) const {
  switch (group) {
    case kStates: return states_writer_->matched() > 0;
    case kStream: return stream_writer_->matched() > 0;
    case kRobotLog: return log_writer_->matched() > 0;
    case kHeartbeat: return heartbeat_reader_->matched() > 0;
    case kMotionCommands: return motion_reader_->matched() > 0;
    // A request channel counts as matched only when both its request reader and its reply writer
    // have matched.
    case kOperations: return op_.request_reader->matched() > 0 && op_.reply_writer->matched() > 0;
    case kData: return data_.request_reader->matched() > 0 && data_.reply_writer->matched() > 0;
    // Bits naming no group count as matched.
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Arm

Arm::Arm(std::string serial, ArmOptions options)
    : impl_(std::make_unique<Impl>(std::move(serial), std::move(options))) {}
Arm::~Arm() = default;

const std::string& Arm::serial() const { return impl_->serial_; }
const std::string& Arm::topic_suffix() const { return impl_->suffix_; }
const ArmOptions& Arm::options() const { return impl_->options_; }
bool Arm::real_time() const { return impl_->real_time_; }

bool Arm::IsMatched(unsigned endpoints) const {
  // Walks single bits from 1 up to kData, so bits above kData are never checked. For
  // kStates|kOperations only those two groups are tested.
  for (unsigned bit = 1; bit <= kData; bit <<= 1) {
    if ((endpoints & bit) && !impl_->MatchedGroup(bit)) return false;
  }
  return true;
}

bool Arm::WaitMatched(unsigned endpoints, std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  while (true) {
    // The match is tested before the deadline, so a zero timeout still checks once.
    if (IsMatched(endpoints)) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<zkt_msgs::msg::RPCRequest> Arm::OperationRequests() const {
  return impl_->Journal(impl_->op_, std::nullopt);
}
std::vector<zkt_msgs::msg::RPCRequest> Arm::OperationRequests(uint16_t procedure_id) const {
  return impl_->Journal(impl_->op_, procedure_id);
}
std::vector<orvane_wpx_msgs::msg::RPCRequest> Arm::DataRequests() const {
  return impl_->Journal(impl_->data_, std::nullopt);
}
std::vector<orvane_wpx_msgs::msg::RPCRequest> Arm::DataRequests(uint16_t request_id) const {
  return impl_->Journal(impl_->data_, request_id);
}
uint64_t Arm::operation_replies_sent() const { return impl_->op_.replies.load(); }
uint64_t Arm::data_replies_sent() const { return impl_->data_.replies.load(); }
uint64_t Arm::callback_errors() const { return impl_->callback_errors_.load(); }
// A request is journalled before the reader's callback takes the arm's lock
// to queue it and wake the waiters, so no waiter misses it.
bool Arm::WaitForOperationRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  // Woken by the notify that follows each request's queueing, and otherwise by the timeout.
  return WaitFor(impl_->mu_, impl_->cv_, timeout,
                 [&] { return impl_->op_.journal.size() >= count; });
}
bool Arm::WaitForDataRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout,
                 [&] { return impl_->data_.journal.size() >= count; });
}
void Arm::ClearJournal() {
  // Only the journals are cleared; handlers and injected faults stay.
  impl_->op_.journal.Clear();
  impl_->data_.journal.Clear();
}

void Arm::SetOperationHandler(uint16_t procedure_id, OperationHandler handler) {
  impl_->SetHandler(impl_->op_, procedure_id, std::move(handler));
}
void Arm::SetDataHandler(uint16_t request_id, DataHandler handler) {
  impl_->SetHandler(impl_->data_, request_id, std::move(handler));
}
void Arm::InjectOperationFault(uint16_t procedure_id, OperationFault fault) {
  impl_->InjectFault(impl_->op_, procedure_id, std::move(fault));
}
void Arm::InjectDataFault(uint16_t request_id, DataFault fault) {
  impl_->InjectFault(impl_->data_, request_id, std::move(fault));
}
void Arm::ClearFaults() {
  ORV_SIM_LOCKED;
  // Faults on both channels are removed; handlers stay.
  impl_->op_.faults.clear();
  impl_->data_.faults.clear();
}

}  // namespace orvane::sim
