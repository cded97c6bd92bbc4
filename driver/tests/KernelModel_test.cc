// The kernel model catches what the kernel would stop the machine for.
#include <gtest/gtest.h>

#include <functional>

#include "model/KernelModel.h"
#include "model/ModelInternal.h"

namespace {

// A pool tag from its four characters in memory order.
constexpr ULONG Tag(const char (&t)[5]) {
  // Puts the first character in the low byte and the fourth in the high byte.
  return ULONG(uint8_t(t[0])) | ULONG(uint8_t(t[1])) << 8 | ULONG(uint8_t(t[2])) << 16 |
         ULONG(uint8_t(t[3])) << 24;
}

// A rule break to provoke: run must record exactly one violation whose text contains expected.
struct ViolationCase {
  const char* name;
  std::function<void()> run;
  const char* expected;  // a word of the violation's text
};

TEST(KernelModelTest, RuleBreaksAreRecorded) {
  // Drains violations left by earlier code so each case sees only its own.
  kmodel::TakeViolations();
  kmodel::Process process(false);
  // Sixteen bytes of user memory in that process, read by the user-memory case.
  uint8_t* user = process.AllocUser(16);
  ViolationCase cases[] = {
      {"paged pool at dispatch level",
       [] {
         KSPIN_LOCK lock;
         KIRQL old;
         KeInitializeSpinLock(&lock);
         KeAcquireSpinLock(&lock, &old);
         // A paged allocation while the spin lock holds the level at dispatch; it is freed
         // afterwards so the case leaves no pool behind.
         void* p = ExAllocatePoolWithTag(PagedPool, 8, Tag("Test"));
         KeReleaseSpinLock(&lock, old);
         ExFreePoolWithTag(p, Tag("Test"));
       },
       "paged pool"},
      {"waiting at dispatch level",
       [] {
         KEVENT event;
         KeInitializeEvent(&event, NotificationEvent, TRUE);
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         // The event is already signaled, so the call never blocks; the wait itself at dispatch
         // level is the break.
         KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
         KeLowerIrql(old);
       },
       "KeWaitForSingleObject"},
      {"user memory at dispatch level",
       [&] {
         // Makes the process current so that its user address can be read.
         kmodel::ProcessScope scope(&process);
         uint8_t b[4];
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         KpCopyFromUser(b, user, 4, UserMode);
         KeLowerIrql(old);
       },
       "user memory"},
      {"fast mutex at dispatch level",
       [] {
         FAST_MUTEX m;
         ExInitializeFastMutex(&m);
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         ExAcquireFastMutex(&m);
         ExReleaseFastMutex(&m);
         KeLowerIrql(old);
       },
       "ExAcquireFastMutex"},
      {"semaphore past its limit",
       [] {
         KSEMAPHORE s;
         KeInitializeSemaphore(&s, 1, 1);
         // Adjustment 1 on a count already at its limit of 1 would take it to 2.
         KeReleaseSemaphore(&s, 0, 1, FALSE);
       },
       "limit"},
      {"completed twice",
       [] {
         PIRP irp = kmodel::AllocateIrp(1, nullptr);
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         // The second completion of the same IRP is the break.
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         kmodel::FreeIrp(irp);
       },
       "twice"},
      {"completed with a cancel routine",
       [] {
         PIRP irp = kmodel::AllocateIrp(1, nullptr);
         // Completing while a cancel routine is still set is the break; the routine itself does
         // nothing.
         IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
         IoCompleteRequest(irp, IO_NO_INCREMENT);
         kmodel::FreeIrp(irp);
       },
       "cancel routine"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    auto v = kmodel::TakeViolations();
    // Exactly one violation per case, so a case that breaks more than one rule fails.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find(c.expected), std::string::npos) << v[0];
  }
}

TEST(KernelModelTest, PoolIsReportedPerTagAndFailsOnRequest) {
  kmodel::TakeViolations();
  void* a = ExAllocatePoolWithTag(NonPagedPool, 10, Tag("AAAA"));
  void* b = ExAllocatePoolWithTag(PagedPool, 6, Tag("BBBB"));
  // Outstanding pool is summed in bytes per tag, keyed by the tag's four characters.
  EXPECT_EQ(kmodel::OutstandingPool(), (std::map<std::string, size_t>{{"AAAA", 10}, {"BBBB", 6}}));
  // With these arguments, one more BBBB allocation succeeds (d) and the next fails (e), while AAAA
  // allocations are unaffected.
  kmodel::FailPoolAllocation(1, "BBBB");
  void* c = ExAllocatePoolWithTag(PagedPool, 1, Tag("AAAA"));
  void* d = ExAllocatePoolWithTag(PagedPool, 1, Tag("BBBB"));
  void* e = ExAllocatePoolWithTag(PagedPool, 1, Tag("BBBB"));
  EXPECT_NE(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(e, nullptr);
  // e is null and is not freed; freeing the other four leaves no pool and no violations.
  for (void* p : {a, b, c, d})
    ExFreePool(p);
  EXPECT_TRUE(kmodel::OutstandingPool().empty());
  EXPECT_TRUE(kmodel::TakeViolations().empty());
}

TEST(KernelModelTest, UserBuffersFaultAtTheChosenByte) {
  kmodel::Process process(false);
  kmodel::ProcessScope scope(&process);
  // Eight bytes of user memory where access faults from byte 5 on, so 5 bytes copy and 6 do not.
  uint8_t* user = process.AllocUser(8, 5);
  uint8_t k[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(KpCopyToUser(user, k, 5, UserMode), STATUS_SUCCESS);
  EXPECT_EQ(KpCopyToUser(user, k, 6, UserMode), STATUS_ACCESS_VIOLATION);
  // Bytes 4 to 7 include the faulting byte 5.
  EXPECT_EQ(KpCopyFromUser(k, user + 4, 4, UserMode), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(KpCopyFromUser(k, k + 1, 4, UserMode), STATUS_ACCESS_VIOLATION);  // kernel address
  EXPECT_EQ(KpCopyFromUser(k, user, 9, UserMode), STATUS_ACCESS_VIOLATION);   // runs past
}

}  // namespace
