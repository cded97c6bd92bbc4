// The observer interfaces keep their operations in a fixed slot order with fixed signatures, and
// carry nothing but their table pointer. The signature is checked by the compiler (the pointer to
// the operation must convert to the listed type); the slot is read from the pointer's Itanium C++
// ABI form, where a virtual operation is stored as one plus its byte offset in the table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "server/SarvonServer/AudioCaptureObserver.h"
#include "server/SarvonServer/CommonWindowObserver.h"
#include "server/SarvonServer/ControlStreamObserver.h"
#include "server/SarvonServer/CursorProcessorObserver.h"
#include "server/SarvonServer/InputServiceObserver.h"
#include "server/SarvonServer/SarvonConductorObserver.h"
#include "server/SarvonServer/SarvonManagementObserver.h"
#include "server/SarvonServer/SarvonWindowObserver.h"
#include "server/SarvonServer/VideoProcessorObserver.h"
#include "server/SarvonServer/WebRTCConductorObserver.h"

namespace Sarvon {
namespace {

// The table slot of a virtual operation, -1 for one that is not virtual.
template <typename Signature, typename Interface>
long SlotOf(Signature Interface::*operation) {
  // Under the Itanium C++ ABI a member function pointer is two words: a function address or a
  // table offset plus one, then a this-adjustment.
  struct {
    std::ptrdiff_t pointer;
    std::ptrdiff_t adjustment;
  } form;
  // Fails the build on any other member pointer layout, where the memcpy would read the wrong
  // words.
  static_assert(sizeof(operation) == sizeof(form), "Itanium C++ ABI member pointer");
  std::memcpy(&form, &operation, sizeof form);
  // An even first word is read as a plain function address, so the operation is not virtual.
  if ((form.pointer & 1) == 0)
    return -1;
  // Slot 2 with 8-byte pointers is stored as 17, and (17 - 1) / 8 gives 2.
  return static_cast<long>((form.pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// One expected operation: its name for the failure message and the slot it was found at.
struct Slot {
  const char* operation;
  long slot;
};

// Naming the Signature as the template argument makes &Interface::Operation convert to Signature
// Interface::*. A changed parameter or return type then stops the build, and among overloads the
// one of that type is picked.
#define SLOT(Interface, Operation, Signature)              \
  Slot {                                                   \
#Operation, SlotOf < Signature>(&Interface::Operation) \
  }

// Requires a type that is polymorphic, has no virtual destructor and is one pointer in size. The
// table pointer is then its only member, and no destructor entries take table slots ahead of the
// operations.
template <typename Interface>
constexpr bool kOnlyATablePointer =
    std::is_polymorphic_v<Interface> && !std::has_virtual_destructor_v<Interface> &&
    sizeof(Interface) == sizeof(void*);

// Each interface the slot test covers must pass this check as well.
static_assert(kOnlyATablePointer<ControlStreamObserver>);
static_assert(kOnlyATablePointer<WebRTCConductorObserver>);
static_assert(kOnlyATablePointer<SarvonManagementObserver>);
static_assert(kOnlyATablePointer<SarvonWindowObserver>);
static_assert(kOnlyATablePointer<SarvonConductorObserver>);
static_assert(kOnlyATablePointer<AudioCaptureObserver>);
static_assert(kOnlyATablePointer<VideoProcessorObserver>);
static_assert(kOnlyATablePointer<CursorProcessorObserver>);
static_assert(kOnlyATablePointer<InputServiceObserver>);
static_assert(kOnlyATablePointer<CommonWindowObserver>);

using Text = std::string;

// Each inner list names one interface's operations in the order they must take in its table.
TEST(ObserverSlotsTest, OperationsInSlotOrder) {
  const std::vector<std::vector<Slot>> interfaces = {
      {
          SLOT(ControlStreamObserver, OnClientConnected, void(int, int, int)),
          SLOT(ControlStreamObserver, OnSignalClosed, void(int)),
          SLOT(ControlStreamObserver, OnClientEvent, void(int, int)),
          SLOT(ControlStreamObserver, OnInOutTime, void(Text, Text, Text, int, int)),
          SLOT(ControlStreamObserver, OnRemoteSdp, void(Text, Text, int)),
          SLOT(ControlStreamObserver, OnRemoteCandidate, void(Text, Text, int, int)),
          SLOT(ControlStreamObserver, OnRequestKeyFrame, void()),
          SLOT(ControlStreamObserver, OnRepairApp, int(int, int)),
          SLOT(ControlStreamObserver, OnChangeBitrate, void(int, int)),
          SLOT(ControlStreamObserver, OnSarvonClientConnect, int(ClientConfig)),
          SLOT(ControlStreamObserver, OnZMarlClientConnect, int(ClientConfig)),
          SLOT(ControlStreamObserver, OnChangeFps, void(int)),
          SLOT(ControlStreamObserver, OnTurnServers, void(Text)),
          SLOT(ControlStreamObserver, OnChangeQuality, void(int, int, int, int)),
      },
      {
          SLOT(WebRTCConductorObserver, OnLocalSdp, void(Text, Text)),
          SLOT(WebRTCConductorObserver, OnLocalCandidate, void(Text, int, Text)),
          SLOT(WebRTCConductorObserver, OnIceState, void(int)),
          SLOT(WebRTCConductorObserver, OnClientCommand, void(uint8_t, uint8_t, uint8_t)),
      },
      {
          SLOT(SarvonManagementObserver, OnSessionKey, void(Text)),
          SLOT(SarvonManagementObserver, OnLauncherTurnServers, void(Text)),
          SLOT(SarvonManagementObserver, OnCloseSignal, void()),
      },
      {
          SLOT(SarvonWindowObserver, OnWindowEvent, void(int)),
          SLOT(SarvonWindowObserver, OnProcessStarted, void()),
          SLOT(SarvonWindowObserver, OnMousePosition, void(int, int)),
      },
      {
          SLOT(SarvonConductorObserver, OnPeerTimeout, void()),
          SLOT(SarvonConductorObserver, OnPeerClosed, void()),
      },
      {SLOT(AudioCaptureObserver, OnAudioFrame, void(int, int, const uint8_t*))},
      {SLOT(VideoProcessorObserver, OnVideoFrame, void(int, const uint8_t*, int))},
      {SLOT(CursorProcessorObserver, OnCursorEvent, void(int, int))},
      {
          SLOT(InputServiceObserver, OnInputStatus, void(int, int)),
          SLOT(InputServiceObserver, OnInputFeedback, void(const uint8_t*, int)),
      },
      {SLOT(CommonWindowObserver, OnCopyData, void(const platform::CopyDataMessage&))},
  };
  // The i-th operation of a list must sit at slot i, so each list starts at slot 0. Operations
  // after the listed ones are not checked.
  for (const std::vector<Slot>& operations : interfaces) {
    for (size_t i = 0; i < operations.size(); ++i) {
      // The streamed name tells which operation moved.
      EXPECT_EQ(operations[i].slot, static_cast<long>(i)) << operations[i].operation;
    }
  }
}

#undef SLOT

}  // namespace
}  // namespace Sarvon
