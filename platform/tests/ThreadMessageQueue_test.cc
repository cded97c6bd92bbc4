/*
 * Tests the per-thread message queue, whose ids equal the kernel thread id; a thread that never
 * called GetCurrentThreadId has no queue. Posts from many threads arrive in order, with tasks
 * interleaved, and each task runs on the receiving thread inside GetMessage, GetMessageFor or
 * PeekMessage. The Receiver helper starts a thread whose queue exists before the test posts to it.
 * When a thread ends, its queue and everything still queued are dropped, and later calls fail at
 * once.
 */
#include "platform/ThreadMessageQueue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/LastError.h"

namespace platform {
namespace {

constexpr uint32_t kBound = 10000;  // ms; a bound for waits that should end at once

// A thread that publishes its id and then runs the given body; joined on destruction.
class Receiver {
 public:
  // The constructor blocks on the future until the new thread has published its id, so id() and
  // native() are ready when it returns; native_ is written before set_value, which orders it
  // before any read here.
  explicit Receiver(std::function<void()> body) {
    std::promise<ThreadId> id;
    std::future<ThreadId> published = id.get_future();
    thread_ = std::thread([this, &id, body = std::move(body)] {
      native_ = std::this_thread::get_id();
      // Calling GetCurrentThreadId gives this thread its queue before the body runs and before any
      // sender learns the id.
      id.set_value(GetCurrentThreadId());
      body();
    });
    id_ = published.get();
  }
  // Joining in the destructor keeps the body's references to test locals valid until it ends.
  ~Receiver() { Join(); }
  void Join() {
    if (thread_.joinable())
      thread_.join();
  }
  ThreadId id() const { return id_; }
  std::thread::id native() const { return native_; }

 private:
  std::thread thread_;
  ThreadId id_ = 0;
  std::thread::id native_;
};

TEST(ThreadMessageQueueTest, ManySendersLoseNothingAndKeepTheirOrder) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 5000;
  std::vector<int> next(kSenders, 0);
  int received = 0;
  bool ordered = true;
  // An ASSERT_* inside the body returns from this lambda only, ending the loop early; the counts
  // checked after the join then report it.
  Receiver receiver([&] {
    ThreadMessage msg;
    // The loop stops after all 8 × 5000 = 40000 messages, or when a wait of kBound ms brings
    // nothing.
    while (received < kSenders * kPerSender && GetMessageFor(&msg, kBound)) {
      ASSERT_EQ(msg.message, kWmUser + 7);
      const auto sender = msg.wParam;
      ASSERT_LT(sender, static_cast<uintptr_t>(kSenders));
      // wParam carries the sender index and lParam that sender's running count, so each sender's
      // messages must arrive as 0, 1, 2 and so on. These plain variables are read only after the
      // join, which orders the writes before the reads.
      if (msg.lParam != next[sender])
        ordered = false;
      next[sender] = static_cast<int>(msg.lParam) + 1;
      ++received;
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, to = receiver.id()] {
      for (int i = 0; i < kPerSender; ++i) {
        ASSERT_TRUE(PostThreadMessage(to, kWmUser + 7, static_cast<uintptr_t>(s), i));
      }
    });
  }
  for (auto& sender : senders)
    sender.join();
  receiver.Join();
  EXPECT_EQ(received, kSenders * kPerSender);
  EXPECT_TRUE(ordered);
  for (int s = 0; s < kSenders; ++s)
    EXPECT_EQ(next[s], kPerSender) << "sender " << s;
}

TEST(ThreadMessageQueueTest, PostsBeforeTheFirstGetMessageAreKept) {
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<uint32_t> got;
  Receiver receiver([&] {
    started.wait();  // the id is out, but this thread has not looked at its queue yet
    ThreadMessage msg;
    while (got.size() < 3 && GetMessageFor(&msg, kBound))
      got.push_back(msg.message);
  });
  ASSERT_NE(receiver.id(), 0u);
  for (uint32_t m : {1124u, 1125u, 1126u})
    ASSERT_TRUE(PostThreadMessage(receiver.id(), m, 0, 0));
  go.set_value();
  receiver.Join();
  EXPECT_EQ(got, (std::vector<uint32_t>{1124, 1125, 1126}));
}

TEST(ThreadMessageQueueTest, TasksRunOnTheReceiverInOrderWithMessages) {
  std::promise<void> go;
  std::shared_future<void> posted = go.get_future().share();
  std::vector<std::string> trace;
  std::thread::id ranOn;
  Receiver receiver([&] {
    posted.wait();
    ThreadMessage msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    trace.push_back("msg " + std::to_string(msg.message));
    ASSERT_EQ(GetMessage(&msg), 1);  // runs the task first
    trace.push_back("msg " + std::to_string(msg.message));
  });
  // The task is posted between messages 1 and 2 and runs inside the second GetMessage, before
  // message 2 is returned; ranOn shows which thread ran it.
  ASSERT_TRUE(PostThreadMessage(receiver.id(), 1, 0, 0));
  ASSERT_TRUE(PostThreadTask(receiver.id(), [&] {
    ranOn = std::this_thread::get_id();
    trace.push_back("task");
  }));
  ASSERT_TRUE(PostThreadMessage(receiver.id(), 2, 0, 0));
  go.set_value();
  receiver.Join();
  EXPECT_EQ(trace, (std::vector<std::string>{"msg 1", "task", "msg 2"}));
  EXPECT_EQ(ranOn, receiver.native());
}

TEST(ThreadMessageQueueTest, TaskPostedWhileTheReceiverWaitsRunsThere) {
  std::atomic<bool> ranOnReceiver{false};
  Receiver receiver([&] {
    ThreadMessage msg;
    // The task runs inside this wait, then posts the message that ends it.
    ASSERT_TRUE(GetMessageFor(&msg, kBound));
    EXPECT_EQ(msg.message, 77u);
  });
  const std::thread::id target = receiver.native();
  const ThreadId to = receiver.id();
  // The post may arrive while GetMessageFor is already blocked, so posting a task has to wake that
  // wait.
  ASSERT_TRUE(PostThreadTask(to, [&ranOnReceiver, target, to] {
    ranOnReceiver = std::this_thread::get_id() == target;
    PostThreadMessage(to, 77, 0, 0);
  }));
  receiver.Join();
  EXPECT_TRUE(ranOnReceiver);
}

TEST(ThreadMessageQueueTest, PeekRunsTasksAheadAndKeepsOrRemoves) {
  std::promise<void> go, emptySeen;
  std::shared_future<void> posted = go.get_future().share();
  std::vector<std::string> trace;
  Receiver receiver([&] {
    ThreadMessage msg;
    EXPECT_FALSE(PeekMessage(&msg, true));  // empty queue: no wait
    emptySeen.set_value();
    posted.wait();
    // Peeking without removal still runs task a, which was queued ahead of message 5, and leaves 5
    // for the next peek.
    ASSERT_TRUE(PeekMessage(&msg, false));
    trace.push_back("kept " + std::to_string(msg.message));
    ASSERT_TRUE(PeekMessage(&msg, true));
    trace.push_back("took " + std::to_string(msg.message));
    ASSERT_TRUE(PeekMessage(&msg, true));  // runs the second task, then gives 6
    trace.push_back("took " + std::to_string(msg.message));
    EXPECT_FALSE(PeekMessage(&msg, true));  // runs the trailing task
  });
  // Posting starts only after the receiver has seen an empty queue, so all five posts are pending
  // when it peeks again.
  emptySeen.get_future().wait();
  const ThreadId to = receiver.id();
  ASSERT_TRUE(PostThreadTask(to, [&] { trace.push_back("task a"); }));
  ASSERT_TRUE(PostThreadMessage(to, 5, 0, 0));
  ASSERT_TRUE(PostThreadTask(to, [&] { trace.push_back("task b"); }));
  ASSERT_TRUE(PostThreadMessage(to, 6, 0, 0));
  ASSERT_TRUE(PostThreadTask(to, [&] { trace.push_back("task c"); }));
  go.set_value();
  receiver.Join();
  EXPECT_EQ(trace,
            (std::vector<std::string>{"task a", "kept 5", "took 5", "task b", "took 6", "task c"}));
}

TEST(ThreadMessageQueueTest, PostingToAThreadWithoutQueueFails) {
  ThreadId ended = 0;
  {
    Receiver receiver([] {});
    ended = receiver.id();
  }
  // A live thread that never asked for its id has made no queue.
  std::promise<ThreadId> bareId;
  std::promise<void> done;
  std::thread bare([&] {
    // The id comes from gettid directly, not from GetCurrentThreadId, so this live thread has no
    // queue; done keeps it alive until every case is checked.
    bareId.set_value(static_cast<ThreadId>(gettid()));
    done.get_future().wait();
  });
  const ThreadId withoutQueue = bareId.get_future().get();
  struct Case {
    const char* what;
    ThreadId id;
  } cases[] = {{"zero", 0},
               {"never handed out", 0xFFFFFFF0u},
               {"ended thread", ended},
               {"thread without queue", withoutQueue}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the error first shows that the failed call itself set kErrorInvalidThreadId.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(c.id, 1124, 0, 0)) << c.what;
    EXPECT_EQ(GetLastError(), kErrorInvalidThreadId) << c.what;
    SetLastError(0);
    bool ran = false;
    EXPECT_FALSE(PostThreadTask(c.id, [&ran] { ran = true; })) << c.what;
    EXPECT_EQ(GetLastError(), kErrorInvalidThreadId) << c.what;
    EXPECT_FALSE(ran);
  }
  done.set_value();
  bare.join();
}

TEST(ThreadMessageQueueTest, QueuedTasksOfAnEndedThreadAreDroppedUnrun) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  std::promise<void> go;
  std::shared_future<void> posted = go.get_future().share();
  bool ran = false;
  {
    Receiver receiver([&] { posted.wait(); });
    // After token.reset the task's captured copy is the only owner left; the receiver ends without
    // reading its queue, so the task never runs and is destroyed with the queue.
    ASSERT_TRUE(PostThreadTask(receiver.id(), [&ran, token] { ran = true; }));
    token.reset();
    go.set_value();
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());  // the task and what it held are released with the queue
}

// What a thread_local destructor that runs after the thread's queue is gone sees.
struct LateCallResults {
  // Most fields start at the opposite of the expected outcome, so a destructor that never ran, or
  // never reached a call, fails the test.
  ThreadId id = 0;
  bool posted = true;
  uint32_t postError = 0;
  bool peeked = true;
  bool gotWithin = true;
  std::chrono::milliseconds gotAfter{0};
  int got = 1;
};

// Made before the thread's queue, so destroyed after it.
struct LateCaller {
  // Stays null on every thread except the one that sets it, so the destructor returns at once
  // elsewhere.
  LateCallResults* results = nullptr;
  ~LateCaller() {
    if (results == nullptr)
      return;
    ThreadMessage msg{};
    results->id = GetCurrentThreadId();
    SetLastError(0);
    results->posted = PostThreadMessage(results->id, kWmUser, 0, 0);
    results->postError = GetLastError();
    results->peeked = PeekMessage(&msg, true);
    const auto start = std::chrono::steady_clock::now();
    results->gotWithin = GetMessageFor(&msg, kBound);
    results->gotAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // GetMessage has no timeout, so it is tried only when the timed call came back early, which
    // shows the gone queue does not wait.
    if (results->gotAfter < std::chrono::milliseconds(kBound))
      results->got = GetMessage(&msg);
  }
};

thread_local LateCaller lateCaller;

TEST(ThreadMessageQueueTest, CallsAfterTheQueueEndedWithItsThreadFailAtOnce) {
  LateCallResults results;
  ThreadId id = 0;
  std::thread([&] {
    lateCaller.results = &results;  // made first, destroyed last
    id = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessage(id, kWmUser, 0, 0));  // left queued: dropped with the queue
  }).join();
  EXPECT_EQ(results.id, id) << "the id stays the kernel's";
  EXPECT_FALSE(results.posted);
  EXPECT_EQ(results.postError, kErrorInvalidThreadId);
  EXPECT_FALSE(results.peeked);
  EXPECT_FALSE(results.gotWithin);
  // Half the bound, 5000 ms, leaves room for a slow machine but fails if the call waited out its
  // full 10000 ms.
  EXPECT_LT(results.gotAfter, std::chrono::milliseconds(kBound / 2)) << "no wait on a gone queue";
  EXPECT_EQ(results.got, -1);
}

TEST(ThreadMessageQueueTest, IdsAreDistinctAndNonZero) {
  std::set<ThreadId> ids{GetCurrentThreadId()};
  EXPECT_EQ(GetCurrentThreadId(), *ids.begin());  // stable for a thread
  EXPECT_EQ(GetCurrentThreadId(), static_cast<ThreadId>(gettid()));
  for (int i = 0; i < 16; ++i) {
    Receiver receiver([] {});
    EXPECT_NE(receiver.id(), 0u);
    EXPECT_TRUE(ids.insert(receiver.id()).second);
  }
}

TEST(ThreadMessageQueueTest, QuitTimeOutAndBadArguments) {
  Receiver receiver([] {
    ThreadMessage msg{};
    // A null message pointer makes GetMessage return -1, the same value as a call after the queue
    // has ended.
    EXPECT_EQ(GetMessage(nullptr), -1);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    EXPECT_FALSE(PeekMessage(nullptr, true));
    EXPECT_FALSE(PostThreadTask(GetCurrentThreadId(), nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

    const auto start = std::chrono::steady_clock::now();
    // With nothing queued, the timed wait returns false after no less than its 50 ms.
    EXPECT_FALSE(GetMessageFor(&msg, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    // PostQuitMessage makes the next GetMessage return 0 with kWmQuit and the exit code in wParam;
    // the queue keeps working afterwards, as the next post shows.
    PostQuitMessage(3);
    EXPECT_EQ(GetMessage(&msg), 0);
    EXPECT_EQ(msg.message, kWmQuit);
    EXPECT_EQ(msg.wParam, 3u);
    PostThreadMessage(GetCurrentThreadId(), 1126, 9, -4);
    EXPECT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.wParam, 9u);
    // lParam is signed, so -4 comes back unchanged.
    EXPECT_EQ(msg.lParam, -4);
  });
}

}  // namespace
}  // namespace platform
