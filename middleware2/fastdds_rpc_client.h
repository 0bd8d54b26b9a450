#pragma once
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <fastdds/rtps/common/Time_t.h>

#include "middleware2/fastdds_publisher.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/fifo_mutex.h"
#include "middleware2/rpc_echo.h"

namespace orvane::middleware2 {

namespace detail {

// Wait limit of a request/reply call, in milliseconds: 0 for timeouts below
// 1 ms and for NaN (the request is written and the call gives up at once);
// finite values beyond the 32-bit count are capped to it. Infinity is handled
// by the caller as an unlimited wait.
uint32_t RpcWaitMilliseconds(double timeout_sec);

}  // namespace detail

// Where a call queues for the channel: behind every call that came before it,
// or ahead of every call not yet on the wire, waiting for at most the one that
// is (and earlier calls of the first turn): a stop's.
enum class Turn { kInOrder, kFirst };

// Blocking remote call over two topics: writes a request on "rt/" + base +
// "_request" and hands the caller the first reply to it (one that echoes its
// id, Answers) that arrives on "rt/" + base + "_reply" while the call waits;
// a reply naming another request is no answer, and the call waits on for its
// own. A reply that reached the reader before the call began is never handed
// over, however late its notification comes, and of replies released
// together the one that reached it first is.
// A request whose call waited in vain is taken back when the next call writes,
// unless it has reached the controller by then, so that it is not carried
// out late and answered while the next call waits. One call at a time,
// callers served in the order they came unless a call asks for the first
// turn (Turn); the caller judges the reply's success flag and contents.
template <typename ReqT, typename RepT>
class FastDDSRpcClient {
 public:
  using RequestType = typename ReqT::type;
  using ReplyType = typename RepT::type;

  FastDDSRpcClient(eprosima::fastdds::dds::DomainParticipant* participant,
                   const std::string& topic_base) {
    request_pub_ = std::make_shared<FastDDSPublisher<ReqT>>(participant, topic_base + "_request");
    request_pub_->InitializeDefaultProfile(10);
    // sleep_for resumes after a signal for the time that remains.
    std::this_thread::sleep_for(kStartupPause);
    reply_sub_ = std::make_shared<FastDDSSubscriber<RepT>>(
        participant, topic_base + "_reply", std::bind(&FastDDSRpcClient::OnServerReply, this),
        &reply_, 1u);
    reply_info_ = &reply_sub_->listener_.sample_info_;  // before the reader exists
    reply_sub_->listener_.batch_end_ = [this] { OnRepliesTaken(); };
    reply_sub_->InitializeDefaultProfile(10);
    std::this_thread::sleep_for(kStartupPause);
  }

  virtual ~FastDDSRpcClient() {
    // The reader goes before the buffers its callback writes.
    reply_sub_.reset();
    request_pub_.reset();
  }

  FastDDSRpcClient(const FastDDSRpcClient&) = delete;
  FastDDSRpcClient& operator=(const FastDDSRpcClient&) = delete;

  // Writes `request` and waits up to `timeout_sec` for a reply, copied into
  // `reply`. False when the write fails or no reply came in time, or when
  // `give_up`, asked once the call holds the channel, says so before the
  // write: a caller that queued behind others may no longer want to send.
  bool SendRequestAndGetReply(RequestType& request, ReplyType& reply, double timeout_sec,
                              const std::function<bool()>& give_up = {},
                              Turn turn = Turn::kInOrder) {
    if (turn == Turn::kFirst) {
      call_mutex_.lock_first();
    } else {
      call_mutex_.lock();
    }
    std::lock_guard<FifoMutex> call_lock(call_mutex_, std::adopt_lock);
    if (timeout_sec < std::numeric_limits<double>::epsilon())
      throw std::invalid_argument("timeout_sec must be greater than 0");
    if (give_up && give_up()) return false;

    std::future<bool> future;
    {
      std::lock_guard<std::mutex> lock(reply_mutex_);
      reply_promise_ = std::promise<bool>();
      future = reply_promise_.get_future();
      reply_ready_ = false;
      have_reply_ = false;
      asked_ = &request;
      eprosima::fastrtps::rtps::Time_t::now(call_began_);
      waiting_.exchange(true);
    }
    if (unanswered_) {
      // A request still unacknowledged would go out with the writer's next
      // repair, after this one's call began.
      std::size_t removed = 0;
      request_pub_->writer_->clear_history(&removed);
      unanswered_ = false;
    }
    if (!request_pub_->writer_->write(&request)) {
      Disarm();
      return false;
    }

    if (!std::isinf(timeout_sec)) {
      const uint32_t ms = detail::RpcWaitMilliseconds(timeout_sec);
      if (ms == 0 || future.wait_until(std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(ms)) != std::future_status::ready) {
        Disarm();
        unanswered_ = ms > 0;
        return false;
      }
    }
    const bool ok = future.get();
    std::lock_guard<std::mutex> lock(reply_mutex_);
    waiting_.exchange(false);
    if (!ok || !reply_ready_) return false;
    reply = received_;
    return true;
  }

  // The reply reader's callback, on a DDS thread right after a reply was taken
  // into reply_. Only that thread touches reply_; a waiting call gets its own
  // copy under reply_mutex_, so a later reply never rewrites what a caller is
  // copying, and the promise is never replaced while it is being fulfilled.
  void OnServerReply() {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    if (!waiting_.load() || reply_ready_) return;  // nobody asked, or a second reply
    // A late reply to an earlier call of another id, or a reply to another
    // client of the arm: this call's own may still come.
    if (!Answers(reply_, *asked_)) return;
    const auto& received_at = reply_info_->reception_timestamp;
    // Received before this call began: it answers an earlier request (one
    // held back behind a lost reply and released only now, for instance).
    if (received_at < call_began_) return;
    // A repaired loss comes out ahead of the replies held back behind it,
    // though it reached the reader last: of one notification's replies the
    // call keeps the one that came first.
    if (have_reply_ && !(received_at < received_at_)) return;
    std::swap(received_, reply_);
    received_at_ = received_at;
    have_reply_ = true;
  }

  // After the replies of one notification: the call gets the one it kept.
  void OnRepliesTaken() {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    if (!waiting_.load() || reply_ready_ || !have_reply_) return;
    reply_ready_ = true;
    try {
      reply_promise_.set_value(true);
    } catch (const std::future_error&) {
    }
  }

  std::shared_ptr<FastDDSPublisher<ReqT>> request_pub_;
  std::shared_ptr<FastDDSSubscriber<RepT>> reply_sub_;
  ReplyType reply_;  // the reader's receive buffer
  std::promise<bool> reply_promise_;
  std::atomic<bool> waiting_{false};
  // In arrival order: a caller waits for at most the calls that came before
  // it, however often another thread calls; a call of the first turn waits
  // for the one on the wire.
  FifoMutex call_mutex_;

 private:
  void Disarm() {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    waiting_.exchange(false);
  }

  bool unanswered_ = false;  // the last call waited for its reply in vain; under call_mutex_
  // Guards received_, received_at_, have_reply_, reply_ready_, reply_promise_,
  // call_began_ and asked_ between the callbacks and the caller.
  std::mutex reply_mutex_;
  ReplyType received_;  // the reply handed to the waiting call
  eprosima::fastrtps::rtps::Time_t received_at_;  // when received_ reached the reader
  bool have_reply_ = false;  // received_ holds a reply for the waiting call
  bool reply_ready_ = false;  // and the call has been given it
  // On the library's clock, which stamps each sample's reception.
  eprosima::fastrtps::rtps::Time_t call_began_;
  // The waiting call's request; read only while waiting_ is true.
  const RequestType* asked_ = nullptr;
  // The listener's information on the reply in reply_; read by the callback only.
  const eprosima::fastdds::dds::SampleInfo* reply_info_ = nullptr;
};

}  // namespace orvane::middleware2
