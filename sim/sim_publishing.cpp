// Simulated arm: real-time states, stream data and robot log.
#include "sim/sim_arm_impl.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace orvane::sim {

using detail::Clock;
using detail::kJointListCount;

// Builds one real-time states sample from the arm's fields. PublishLoop calls it while holding
// mu_. It returns nullopt only when an edit hook is set and Guarded returns false for it;
// PublishLoop then writes no states sample on that tick.
std::optional<zkt_msgs::msg::RealtimeStates> Arm::Impl::MakeStates() {
  zkt_msgs::msg::RealtimeStates s;
  s.system_status().program_running(program_running_);
  s.system_status().timeliness_failures(timeliness_failures_);
  s.system_status().ctrl_mode(ctrl_mode_);
  s.gripper_states().width(gripper_width_);
  s.gripper_states().force(gripper_force_);
  s.gripper_states().is_moving(gripper_moving_);
  // The edit hook runs after every field is set, so it can override any of them. An empty
  // std::function tests false, so clearing the hook with EditStates skips this step.
  if (edit_states_ && !Guarded("states", -1, [&] { edit_states_(s); })) return std::nullopt;
  return s;
}

// Delays states samples by states_lag_. With zero lag the built sample passes straight through.
// Otherwise the sample is queued with its build time, and every queued entry at least states_lag_
// old is taken out. Only the newest of those is returned; older due ones are discarded. Example:
// lag 20 ms, samples queued at 0, 10 and 20 ms, now 30 ms: the entries from 0 and 10 are due, 10
// is returned, and 0 is dropped. A nullopt built adds nothing but still releases due entries.
std::optional<zkt_msgs::msg::RealtimeStates> Arm::Impl::DueStates(
    Clock::time_point now, std::optional<zkt_msgs::msg::RealtimeStates> built) {
  if (states_lag_ == Clock::duration::zero()) return built;
  if (built) lagging_states_.emplace_back(now, std::move(*built));
  std::optional<zkt_msgs::msg::RealtimeStates> due;
  while (!lagging_states_.empty() && lagging_states_.front().first <= now - states_lag_) {
    due = std::move(lagging_states_.front().second);
    lagging_states_.pop_front();
  }
  return due;
}

// Builds one stream sample. `time` is the wall-clock time stamped into server_time. The caller
// holds mu_. Each joint list has position_.size() entries unless SetListLength overrides its
// length.
std::optional<orvane_wpx_msgs::msg::AllBasicStreamData> Arm::Impl::MakeStream(
    std::chrono::system_clock::time_point time) {
  orvane_wpx_msgs::msg::AllBasicStreamData d;
  auto& st = d.system_status();
  st.system_state(system_state_);
  st.safety_state(safety_state_);
  st.safety_inputs(safety_inputs_);
  st.digital_inputs(digital_inputs_);
  const std::size_t n = position_.size();
  auto& j = d.joint();
  // The index into this array is the same index SetListLength casts a JointList to. Reordering it
  // changes which list each JointList value names, and the order must match `sources` below.
  std::array<std::vector<float>*, kJointListCount> lists = {
      &j.link_position(),   &j.motor_position(), &j.link_velocity(),    &j.motor_velocity(),
      &j.torque(),          &j.torque_dot(),     &j.torque_ext(),       &j.torque_interact(),
      &j.torque_des(),      &j.temperature(),    &j.link_contact_force(), &j.link_contact_pos()};
  // The joint state, or n copies of the fill value; no list built per sample to copy from.
  struct Source {
    const std::vector<float>* values;
    float fill;
  };
  // Link and motor positions both copy position_, and link and motor velocities both copy
  // velocity_. Temperature is n copies of 30, and every other list is n zeros.
  const std::array<Source, kJointListCount> sources = {{
      {&position_, 0.0f}, {&position_, 0.0f}, {&velocity_, 0.0f}, {&velocity_, 0.0f},
      {nullptr, 0.0f},    {nullptr, 0.0f},    {nullptr, 0.0f},    {nullptr, 0.0f},
      {nullptr, 0.0f},    {nullptr, 30.0f},   {nullptr, 0.0f},    {nullptr, 0.0f}}};
  for (std::size_t k = 0; k < kJointListCount; ++k) {
    if (sources[k].values != nullptr) {
      *lists[k] = *sources[k].values;
    } else {
      lists[k]->assign(n, sources[k].fill);
    }
    // The override applies after filling. A longer length pads with zeros and a shorter one
    // truncates; nullopt keeps the natural length. Example: 7 joints and an override of 3 keep
    // only the first three values.
    if (list_lengths_[k]) lists[k]->resize(*list_lengths_[k], 0.0f);
  }
  FillCartesian(d.cartesian());
  // Splits the time into whole seconds and a nanosecond remainder. Example: 1.25 s after the epoch
  // gives sec 1 and nanosec 250000000. The seconds are narrowed to int32.
  const auto now = time.time_since_epoch();
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(now);
  d.server_time().sec(static_cast<int32_t>(sec.count()));
  d.server_time().nanosec(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - sec).count()));
  if (edit_stream_ && !Guarded("stream", -1, [&] { edit_stream_(d); })) return std::nullopt;
  return d;
}

// The arm's only publishing thread. Each pass advances the simulation by the real time elapsed,
// runs the program tick, then builds and writes states and stream samples when their periods come
// due. It then sleeps to the next tick. It returns once stop_ is seen under mu_.
void Arm::Impl::PublishLoop() {
  // A rate of zero or below, or NaN (since `hz > 0` is false), yields max(), which the loop treats
  // as never publishing. Example: 500 Hz gives 2 ms.
  const auto period = [](double hz) {
    return hz > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz))
                  : Clock::duration::max();
  };
  // Example for the tick: states at 1000 Hz and stream at 100 Hz give a 1 ms tick; with both
  // disabled the tick is 10 ms.
  const Clock::duration states_period = period(options_.states_rate_hz);
  const Clock::duration stream_period = period(options_.stream_rate_hz);
  // The integrator runs at least every 10 ms even when nothing is published.
  const Clock::duration tick =
      std::min({states_period, stream_period,
                std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10))});
  // All three schedules start at the loop's start, so the first pass publishes both kinds at once.
  // `last` gives Step its elapsed time.
  auto last = Clock::now();
  auto next_states = last, next_stream = last, next_tick = last;
  // The stream's time: the system clock's at the start, run on by the steady
  // clock that times the steps, so that it tells the time of each step's
  // state and never goes back.
  const auto start = last;
  const auto wall_start = std::chrono::system_clock::now();
  while (true) {
    const auto now = Clock::now();
    const auto wall =
        wall_start + std::chrono::duration_cast<std::chrono::system_clock::duration>(now - start);
    std::optional<zkt_msgs::msg::RealtimeStates> states;
    std::optional<orvane_wpx_msgs::msg::AllBasicStreamData> stream;
    // publish_mu_ is held from building the samples until both writes finish. Anything else that
    // takes publish_mu_ therefore waits for an in-flight sample instead of interleaving with it.
    std::unique_lock<std::mutex> publishing(publish_mu_);
    {
      // mu_ guards only the simulated state and is released before the writes, so a slow DDS write
      // does not block the Arm setters.
      std::lock_guard<std::mutex> lock(mu_);
      // Returning here releases publish_mu_ through the unique_lock's destructor.
      if (stop_) return;
      // Elapsed seconds since the previous pass; near zero on the first pass.
      Step(std::chrono::duration<float>(now - last).count());
      ProgramTick(now);
      last = now;
      // Example: period 2 ms and next_states 10 ms, with a stall until now = 17 ms. 12 < 17, so
      // the next sample is due at 19 ms instead of four back-to-back samples.
      if (states_period != Clock::duration::max() && now >= next_states) {
        next_states += states_period;
        if (next_states < now) next_states = now + states_period;  // don't burst after a stall
        // While paused the schedule still advances but nothing is built. DueStates is not called,
        // so the lag queue neither grows nor drains.
        if (!states_paused_) states = DueStates(now, MakeStates());
      }
      if (stream_period != Clock::duration::max() && now >= next_stream) {
        next_stream += stream_period;
        if (next_stream < now) next_stream = now + stream_period;
        // The stream is never lagged; only states pass through DueStates.
        if (!stream_paused_) stream = MakeStream(wall);
      }
    }
    // The counters count only writes the writer reports as successful.
    if (states && states_writer_->Write(*states)) ++states_published_;
    if (stream && stream_writer_->Write(*stream)) ++stream_published_;
    publishing.unlock();
    next_tick += tick;
    // After falling behind, the tick restarts from now instead of running a burst of short
    // catch-up steps.
    if (next_tick < Clock::now()) next_tick = Clock::now();
    // Not on the arm's condition variable, whose waking takes a lock inside
    // it that threads of ordinary priority hold: stop_ is seen at the next
    // step, within one tick.
    std::this_thread::sleep_until(next_tick);
  }
}

// ---------------------------------------------------------------------------
// Arm

void Arm::PauseStates() {
  // Queued lagged samples are dropped, so samples built before the pause are not released after
  // ResumeStates.
  ORV_SIM_PAUSE_LOCKED;
  impl_->states_paused_ = true;
  impl_->lagging_states_.clear();
}
// With a lag set, the first states sample after resuming arrives one lag after it is built.
void Arm::ResumeStates() { ORV_SIM_LOCKED; impl_->states_paused_ = false; }
// A new nonzero lag keeps queued entries and judges them against the new lag. Zero clears the
// queue, because DueStates bypasses it at zero lag; leftover entries would otherwise wait there
// and be released stale once a lag is set again.
void Arm::SetStatesLag(std::chrono::milliseconds lag) {
  ORV_SIM_LOCKED;
  impl_->states_lag_ = lag;
  if (lag == lag.zero()) impl_->lagging_states_.clear();
}
void Arm::SetControlMode(uint16_t mode) { ORV_SIM_LOCKED; impl_->ctrl_mode_ = mode; }
uint16_t Arm::control_mode() const { ORV_SIM_LOCKED; return impl_->ctrl_mode_; }
void Arm::SetProgramRunning(bool running) { ORV_SIM_LOCKED; impl_->program_running_ = running; }
bool Arm::program_running() const { ORV_SIM_LOCKED; return impl_->program_running_; }
void Arm::SetTimelinessFailures(uint64_t count) { ORV_SIM_LOCKED; impl_->timeliness_failures_ = count; }
void Arm::AddTimelinessFailures(uint64_t count) { ORV_SIM_LOCKED; impl_->timeliness_failures_ += count; }
uint64_t Arm::timeliness_failures() const { ORV_SIM_LOCKED; return impl_->timeliness_failures_; }
void Arm::SetGripper(float width, float force, bool is_moving) {
  ORV_SIM_LOCKED;
  impl_->gripper_width_ = width;
  impl_->gripper_force_ = force;
  impl_->gripper_moving_ = is_moving;
  impl_->gripper_motion_.active = false;  // the fingers stay where they are put
}
// The hook runs under mu_ on the publishing thread for every states sample built. Passing an empty
// function removes it.
void Arm::EditStates(std::function<void(zkt_msgs::msg::RealtimeStates&)> edit) {
  ORV_SIM_LOCKED;
  impl_->edit_states_ = std::move(edit);
}
// Reads the atomic counter without taking the arm's lock.
uint64_t Arm::states_published() const { return impl_->states_published_.load(); }

// Nothing is queued for the stream, so pausing has nothing to clear.
void Arm::PauseStream() { ORV_SIM_PAUSE_LOCKED; impl_->stream_paused_ = true; }
void Arm::ResumeStream() { ORV_SIM_LOCKED; impl_->stream_paused_ = false; }
void Arm::SetSystemState(uint16_t state) { ORV_SIM_LOCKED; impl_->system_state_ = state; }
void Arm::SetSafetyState(int16_t state) { ORV_SIM_LOCKED; impl_->safety_state_ = state; }
void Arm::SetSafetyInput(std::size_t index, bool value) {
  ORV_SIM_LOCKED;
  impl_->safety_inputs_.at(index) = value;
}
void Arm::SetDigitalInput(std::size_t index, bool value) {
  ORV_SIM_LOCKED;
  impl_->digital_inputs_.at(index) = value;
}
// The enum value indexes list_lengths_ and, in MakeStream, the matching list. nullopt restores the
// natural length.
void Arm::SetListLength(JointList list, std::optional<std::size_t> length) {
  ORV_SIM_LOCKED;
  impl_->list_lengths_.at(static_cast<std::size_t>(list)) = length;
}
void Arm::EditStream(std::function<void(orvane_wpx_msgs::msg::AllBasicStreamData&)> edit) {
  ORV_SIM_LOCKED;
  impl_->edit_stream_ = std::move(edit);
}
uint64_t Arm::stream_published() const { return impl_->stream_published_.load(); }

// Writes a copy of `event` under log_write_mu_, so concurrent callers write one at a time. Returns
// the writer's result.
bool Arm::PublishEvent(const orvane_wpx_msgs::msg::EventLog& event) {
  orvane_wpx_msgs::msg::EventLog copy = event;
  std::lock_guard<std::mutex> lock(impl_->log_write_mu_);
  return impl_->log_writer_->Write(copy);
}

// Fields not passed keep their defaults in the message.
bool Arm::PublishEvent(uint16_t level, int32_t id, const std::string& description,
                       const std::string& consequences, const std::string& probable_causes,
                       const std::string& recommended_actions) {
  orvane_wpx_msgs::msg::EventLog event;
  event.level(level);
  event.id(id);
  event.description(description);
  event.consequences(consequences);
  event.probable_causes(probable_causes);
  event.recommended_actions(recommended_actions);
  return PublishEvent(event);
}

}  // namespace orvane::sim
