// Serving a child's requests through FETCH and COMPLETE: the queue, its identities, overflow,
// cancellation and draining, the semaphore, and answers that try to do harm.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "support/ServedDevice.h"

namespace vhubtest {
namespace {

class QueueTest : public ServedDeviceFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    PlugDevice();
  }
};

// The bulk OUT of 512 bytes of 0x5A on endpoint 0x02 stays pending until the program both fetches
// and completes it, so the first check needs STATUS_PENDING before anything is fetched.
TEST_F(QueueTest, ABulkOutTransferIsFetchedWithItsDataAndCompletedWithTheAcceptedLength) {
  auto out = BulkTransfer(pdo_, 0x02, 512, 0x5A);
  ASSERT_EQ(out->pending->returned(), STATUS_PENDING);
  ASSERT_TRUE(program_.WaitRequest());
  Fetched f = program_.Fetch(4096);
  ASSERT_EQ(f.status, STATUS_SUCCESS);
  // FETCH returns the 64-byte header followed at once by the OUT data, so 64 + 512 = 576 bytes
  // come back.
  EXPECT_EQ(f.returned, 64u + 512u);
  EXPECT_EQ(f.header.DataLength, 512u);
  EXPECT_EQ(f.header.Category, 3u);
  EXPECT_EQ(f.header.SubKind, 2u);
  EXPECT_EQ(f.header.P1, 0x02u);
  EXPECT_EQ(f.header.P2, 0u);
  EXPECT_EQ(f.data, std::vector<uint8_t>(512, 0x5A));
  EXPECT_NE(f.header.Tag, 0u);
  // The test requires the Tag the program sees to differ from the address of the pending request
  // object.
  EXPECT_NE(f.header.Tag, reinterpret_cast<uintptr_t>(out->pending.get()));
  // Fetching alone does not finish the request; it stays in progress until a COMPLETE carrying its
  // header arrives.
  EXPECT_FALSE(out->pending->Done());

  VhubRequestHeader answer = f.header;
  answer.DataLength = 4096;  // more than was sent: the length reported stays 512
  EXPECT_EQ(program_.Complete(answer), STATUS_SUCCESS);
  ASSERT_TRUE(out->Wait());
  EXPECT_EQ(out->status(), STATUS_SUCCESS);
  // The reported length is capped at what was sent: the answer claims 4096, the URB keeps 512.
  EXPECT_EQ(out->urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 512u);
  EXPECT_EQ(out->urb()->UrbHeader.Status, 0);
  // Answered once only.
  EXPECT_EQ(program_.Complete(answer), STATUS_NOT_FOUND);
}

// Two requests are queued: a 16-byte bulk IN, then a control OUT whose 8 data bytes are checked
// below as 1 through 8.
TEST_F(QueueTest, OutDataThatDoesNotFitIsFetchedAgainWithANewSequenceNumber) {
  auto other = BulkTransfer(pdo_, 0x81, 16);
  auto control = ControlTransfer(pdo_, false, {0x21, 0x09, 0, 2, 0, 0, 8, 0}, 8);
  Fetched first = program_.Fetch(4096);  // the bulk transfer, left in progress
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  Fetched small = program_.Fetch(64);
  // A 64-byte buffer holds only the header. FETCH reports BUFFER_OVERFLOW with DataLength 8 as the
  // size still needed, and leaves the request queued.
  EXPECT_EQ(small.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(small.returned, 64u);
  EXPECT_EQ(small.header.DataLength, 8u);
  Fetched large = program_.Fetch(4096);
  ASSERT_EQ(large.status, STATUS_SUCCESS);
  EXPECT_EQ(large.header.Tag, small.header.Tag);
  // The refetch keeps the Tag but raises Sequence, so the stale header from the overflowed fetch
  // is refused with NOT_FOUND while the new one succeeds.
  EXPECT_GT(large.header.Sequence, small.header.Sequence);
  EXPECT_EQ(large.data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(program_.Complete(small.header), STATUS_NOT_FOUND);
  EXPECT_EQ(program_.Complete(large.header), STATUS_SUCCESS);
  ASSERT_TRUE(control->Wait());
  EXPECT_EQ(control->status(), STATUS_SUCCESS);
  // The bulk IN fetched first is still answerable after the others finish, and its 16 data bytes
  // set TransferBufferLength to 16.
  EXPECT_EQ(program_.Complete(first.header, std::vector<uint8_t>(16, 1)), STATUS_SUCCESS);
  ASSERT_TRUE(other->Wait());
  EXPECT_EQ(other->urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 16u);
}

TEST_F(QueueTest, FetchAndCompleteCheckTheirHandleAndBuffers) {
  // A second handle that only opened, with no device of its own, gets DEVICE_NOT_READY from both
  // FETCH and COMPLETE.
  ServingProgram stranger;
  ASSERT_EQ(stranger.Open(), STATUS_SUCCESS);
  EXPECT_EQ(stranger.Fetch().status, STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(stranger.Complete(VhubRequestHeader{}), STATUS_DEVICE_NOT_READY);
  stranger.Close();

  // With nothing queued, FETCH answers NOT_FOUND rather than waiting.
  EXPECT_EQ(program_.Fetch().status, STATUS_NOT_FOUND);
  auto r = BulkTransfer(pdo_, 0x81, 8);
  // 63 bytes is one short of the header, so a FETCH output buffer or COMPLETE input of that size
  // is refused before any request is touched.
  EXPECT_EQ(program_.Fetch(63).status, STATUS_INVALID_PARAMETER);
  std::vector<uint8_t> shortHeader(63);
  EXPECT_EQ(program_.Control(IOCTL_VHUB_COMPLETE_REQUEST, shortHeader, 0, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  // A control code this handle does not serve is refused with INVALID_PARAMETER.
  EXPECT_EQ(program_.Control(0x22200C, {}, 0, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  // Fields the translation does not name keep the caller's bytes.
  Fetched f = program_.Fetch(4096, 0xCD);
  ASSERT_EQ(f.status, STATUS_SUCCESS);
  EXPECT_EQ(f.header.Unused1[0], 0xCD);
  EXPECT_EQ(f.header.P3, 0xCDCDCDCDu);
  // The buffer is prefilled with 0xCD. For a bulk transfer, Unused1 and P3 keep that fill, while
  // byte 60 is overwritten with 0.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&f.header)[60], 0);  // byte 60 is named
}

TEST_F(QueueTest, HostileAnswersFailOnlyTheirRequest) {
  auto in = BulkTransfer(pdo_, 0x81, 64);
  Fetched f = program_.Fetch();
  ASSERT_EQ(f.status, STATUS_SUCCESS);

  // Faults while COMPLETE reads the caller's memory leave the request waiting.
  EXPECT_EQ(program_.Complete(f.header, std::vector<uint8_t>(8, 1), 10), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(program_.Complete(f.header, std::vector<uint8_t>(8, 1), 64 + 3),
            STATUS_ACCESS_VIOLATION);
  EXPECT_FALSE(in->pending->Done());

  // More data than the transfer holds: too small, and the driver read no more than it needed.
  EXPECT_EQ(program_.Complete(f.header, std::vector<uint8_t>(65, 1), 64 + 64), STATUS_SUCCESS);
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(in->urb()->UrbHeader.Status, kVhubUsbdError);
  EXPECT_EQ(in->buffer, std::vector<uint8_t>(64, 0));

  auto denied = BulkTransfer(pdo_, 0x81, 8);
  f = program_.Fetch();
  VhubRequestHeader h = f.header;
  // A nonzero header Status of 1 turns into ACCESS_DENIED for the request, even though COMPLETE
  // itself succeeds.
  h.Status = 1;
  EXPECT_EQ(program_.Complete(h, {1, 2}), STATUS_SUCCESS);
  ASSERT_TRUE(denied->Wait());
  EXPECT_EQ(denied->status(), STATUS_ACCESS_DENIED);

  // A FETCH into memory that faults puts the request back.
  auto again = BulkTransfer(pdo_, 0x02, 16, 7);
  // Faults at 64 + 5 (inside the 16 data bytes) and at 3 (inside the header) each fail the FETCH,
  // yet the OUT request returns to the queue and the third fetch gets it whole.
  EXPECT_EQ(program_.Fetch(256, 0, 64 + 5).status, STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(program_.Fetch(256, 0, 3).status, STATUS_ACCESS_VIOLATION);
  f = program_.Fetch();
  ASSERT_EQ(f.status, STATUS_SUCCESS);
  EXPECT_EQ(f.data, std::vector<uint8_t>(16, 7));
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  ASSERT_TRUE(again->Wait());
  EXPECT_EQ(again->status(), STATUS_SUCCESS);
}

TEST_F(QueueTest, TheSemaphoreIsNeverReleasedPastItsLimit) {
  // This program plugs its own device numbered 5 on a separate handle. The check below needs the
  // semaphore state to stay at 1 with three requests queued.
  ServingProgram bounded(true, 1);
  ASSERT_EQ(bounded.Open(), STATUS_SUCCESS);
  ULONG n = 0;
  ASSERT_EQ(bounded.Plug(5, {}, &n), STATUS_SUCCESS);
  ASSERT_TRUE(pnp_->WaitIdle());
  PDEVICE_OBJECT pdo = nullptr;
  // The new child is found among the bus's children by the DeviceNumber in its extension.
  for (auto& c : pnp_->Children()) {
    if (static_cast<VhubChild*>(c.pdo->DeviceExtension)->DeviceNumber == 5)
      pdo = c.pdo;
  }
  ASSERT_NE(pdo, nullptr);
  auto a = BulkTransfer(pdo, 0x81, 8);
  auto b = BulkTransfer(pdo, 0x81, 8);
  auto c = BulkTransfer(pdo, 0x81, 8);
  // Three queued requests leave the semaphore at 1, not 3, so a waiting program must keep fetching
  // after one wake-up.
  EXPECT_EQ(KeReadStateSemaphore(bounded.semaphoreObject()), 1);
  // All three can still be fetched: the program fetches until NOT_FOUND.
  int fetched = 0;
  // Fetching stops at the first non-success status, which NOT_FOUND gives once the queue is empty.
  while (bounded.Fetch().status == STATUS_SUCCESS)
    ++fetched;
  EXPECT_EQ(fetched, 3);
  bounded.Close();  // cancels the three
  for (auto* r : {a.get(), b.get(), c.get()}) {
    ASSERT_TRUE(r->Wait());
    EXPECT_EQ(r->status(), STATUS_CANCELLED);
  }
}

// Closing the handle cancels the fetched request and the queued one alike, setting each URB status
// to kVhubUsbdError. Once the bus goes idle, the child is gone.
TEST_F(QueueTest, ClosingTheHandleCancelsRequestsInProgressAndQueued) {
  auto inProgress = BulkTransfer(pdo_, 0x81, 8);
  auto queued = BulkTransfer(pdo_, 0x81, 8);
  ASSERT_EQ(program_.Fetch().status, STATUS_SUCCESS);
  program_.Close();
  for (auto* r : {inProgress.get(), queued.get()}) {
    ASSERT_TRUE(r->Wait());
    EXPECT_EQ(r->status(), STATUS_CANCELLED);
    EXPECT_EQ(r->urb()->UrbHeader.Status, kVhubUsbdError);
  }
  ASSERT_TRUE(pnp_->WaitIdle());
  EXPECT_TRUE(pnp_->Children().empty());
}

TEST_F(QueueTest, ServingThreadsAndCancellationsRaceWithoutLosingARequest) {
  constexpr int kRequests = 400;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  // Each server waits at most 20 ms so it can notice stop. It skips a FETCH that lost the race to
  // another thread, and counts only the COMPLETEs that succeed, since cancellation may have taken
  // the request first.
  auto serve = [&] {
    while (!stop) {
      if (!program_.WaitRequest(20))
        continue;
      Fetched f = program_.Fetch();
      if (f.status != STATUS_SUCCESS)
        continue;
      if (program_.Complete(f.header, std::vector<uint8_t>(4, 9)) == STATUS_SUCCESS)
        ++answered;
    }
  };
  std::vector<std::thread> servers;
  for (int i = 0; i < 3; ++i)
    servers.emplace_back(serve);

  // The fixed seed makes the cancellation pattern repeat from run to run. Each cancel picks any
  // request submitted so far, including ones already finished.
  std::mt19937 random(7);
  std::vector<std::unique_ptr<UsbRequest>> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back(BulkTransfer(pdo_, 0x81, 4));
    if (random() % 3 == 0)
      requests[random() % requests.size()]->pending->Cancel();
  }
  int cancelled = 0;
  int succeeded = 0;
  for (auto& r : requests) {
    // Every request must end within 10 seconds. The sums below require each to end as either
    // cancelled or succeeded, and successes must match the successful COMPLETEs one for one.
    ASSERT_TRUE(r->Wait(10000));
    if (r->status() == STATUS_CANCELLED)
      ++cancelled;
    if (r->status() == STATUS_SUCCESS)
      ++succeeded;
  }
  stop = true;
  for (auto& t : servers)
    t.join();
  EXPECT_EQ(cancelled + succeeded, kRequests);
  EXPECT_EQ(succeeded, answered.load());
  EXPECT_GT(cancelled, 0);
  // No request may still be counted as outstanding on the child after all have finished.
  EXPECT_EQ(child_->Outstanding, 0);
}

}  // namespace
}  // namespace vhubtest
