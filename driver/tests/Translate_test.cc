// Each kind of USB request to its request header and back, the descriptor table's answers in the
// kernel, and the configuration and interface selections.
#include <cstring>
#include <functional>

#include "support/ServedDevice.h"

namespace vhubtest {
namespace {

using Build = std::function<std::unique_ptr<UsbRequest>(PDEVICE_OBJECT)>;

// Builds a URB of the given function and size with a length-byte buffer filled 0x10, 0x11, and so
// on, then submits it to pdo. The fill callback runs after SetTransfer, so it can overwrite the
// transfer flags or fields that SetTransfer set.
std::unique_ptr<UsbRequest> Urb(PDEVICE_OBJECT pdo,
                                USHORT function,
                                size_t size,
                                size_t length,
                                const std::function<void(UsbRequest*)>& fill,
                                ULONG flags = 0) {
  auto r = MakeUrb(function, size, length);
  for (size_t i = 0; i < length; ++i)
    r->buffer[i] = static_cast<uint8_t>(0x10 + i);
  SetTransfer(r.get(), flags);
  if (fill)
    fill(r.get());
  Submit(pdo, r.get());
  return r;
}

std::unique_ptr<UsbRequest> ClassOrVendor(PDEVICE_OBJECT pdo,
                                          USHORT function,
                                          bool in,
                                          UCHAR request,
                                          USHORT value,
                                          USHORT index,
                                          size_t length) {
  return Urb(
      pdo, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), length,
      [&](UsbRequest* r) {
        auto& c = r->urb()->UrbControlVendorClassRequest;
        c.Request = request;
        c.Value = value;
        c.Index = index;
      },
      in ? USBD_TRANSFER_DIRECTION_IN : 0);
}

std::unique_ptr<UsbRequest> Isoch(PDEVICE_OBJECT pdo,
                                  UCHAR endpoint,
                                  const std::vector<std::pair<ULONG, ULONG>>& packets,
                                  size_t length) {
  // The URB size is the offset of IsoPacket plus one descriptor per packet, so two packets take
  // exactly two descriptors.
  size_t size = __builtin_offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                packets.size() * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
  return Urb(pdo, URB_FUNCTION_ISOCH_TRANSFER, size, length, [&](UsbRequest* r) {
    auto& t = r->urb()->UrbIsochronousTransfer;
    t.PipeHandle = Pipe(endpoint, UsbdPipeTypeIsochronous);
    // StartFrame 77 is the first word of the block the isochronous cases expect to fetch.
    t.StartFrame = 77;
    t.NumberOfPackets = static_cast<ULONG>(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      t.IsoPacket[i].Offset = packets[i].first;
      t.IsoPacket[i].Length = packets[i].second;
    }
    // Bit 0x80 of the endpoint address marks IN, and it sets the direction flag here because Urb
    // is given no flags.
    if (endpoint & 0x80)
      t.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
  });
}

// Packs each value as 4 bytes in host byte order, so Words({1234}) is 4 bytes long.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  std::memcpy(out.data(), std::data(words), out.size());
  return out;
}

// Counts up from first and wraps past 255, so Bytes(9, 0x40) is 0x40 through 0x48.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// A request kind traced one full round: submitted, fetched, answered, and checked.
struct Case {
  const char* name;
  // Submits the request and returns it so the loop can wait on it.
  Build submit;
  std::function<void(VhubRequestHeader&)> expected;  // the named fields
  // The bytes expected after the fetched header; empty when nothing follows it.
  std::vector<uint8_t> fetchedData;
  // Edits the answer header after Status is set to 0; null leaves the fetched header as it is.
  std::function<void(VhubRequestHeader&)> answerHeader;
  // The data sent after the answer header.
  std::vector<uint8_t> answer;
  // The status the finished request must carry.
  NTSTATUS status;
  // Extra checks on the finished URB; may be null.
  std::function<void(UsbRequest&)> check;
};

// Each test starts with a plugged device at pdo_ and program_ ready to fetch.
class TranslateTest : public ServedDeviceFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    PlugDevice();
  }
};

TEST_F(TranslateTest, EveryRequestKindToItsHeaderAndBack) {
  // The setup packet the extended control transfer sends; the expected header carries these 8
  // bytes at offset 52.
  const std::vector<uint8_t> setup = {0xC0, 0x33, 0x01, 0x02, 0x03, 0x04, 0x06, 0x00};
  Case cases[] = {
      {"select configuration, none",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_SELECT_CONFIGURATION, sizeof(_URB_SELECT_CONFIGURATION), 0,
                    nullptr);
       },
       [](VhubRequestHeader& h) {
         // With no configuration descriptor given, P3 and P4 come out as 0xFFFFFFFF.
         h.Category = 1, h.SubKind = 2, h.P1 = 1, h.P3 = 0xFFFFFFFF, h.P4 = 0xFFFFFFFF;
       },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"select interface, nothing selected before",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_SELECT_INTERFACE, sizeof(_URB_SELECT_INTERFACE), 0,
                    [](UsbRequest* r) {
                      r->urb()->UrbSelectInterface.Interface.InterfaceNumber = 1;
                      r->urb()->UrbSelectInterface.Interface.AlternateSetting = 2;
                    });
       },
       [](VhubRequestHeader& h) { h.Category = 1, h.SubKind = 2, h.P1 = 2, h.P3 = 1, h.P4 = 2; },
       {},
       nullptr,
       {},
       STATUS_DEVICE_NOT_READY,
       nullptr},
      {"device descriptor",
       [](PDEVICE_OBJECT p) {
         return GetDescriptor(p, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 2, 0, 0, 9);
       },
       [](VhubRequestHeader& h) {
         // In these cases P2 is 1 for IN and 0 for OUT. P1 carries the descriptor type, P3 the
         // index and P4 the language, here all from GetDescriptor(..., 2, 0, 0, 9).
         h.Category = 1, h.SubKind = 1, h.P1 = 2, h.P2 = 1, h.P3 = 0, h.P4 = 0, h.DataLength = 9;
       },
       {},
       nullptr,
       Bytes(9, 0x40),
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         EXPECT_EQ(r.urb()->UrbControlDescriptorRequest.TransferBufferLength, 9u);
         EXPECT_EQ(r.buffer, Bytes(9, 0x40));
       }},
      {"interface descriptor",
       [](PDEVICE_OBJECT p) {
         return GetDescriptor(p, URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, 0x22, 1, 0x409, 63);
       },
       [](VhubRequestHeader& h) {
         h.Category = 1, h.SubKind = 3, h.P1 = 0x22, h.P2 = 1, h.P3 = 1, h.P4 = 0x409;
         h.DataLength = 63;
       },
       {},
       nullptr,
       Bytes(50, 1),
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         // A 50-byte answer to a 63-byte request shortens TransferBufferLength to 50.
         EXPECT_EQ(r.urb()->UrbControlDescriptorRequest.TransferBufferLength, 50u);
       }},
      {"set descriptor",
       [](PDEVICE_OBJECT p) {
         return GetDescriptor(p, URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT, 5, 2, 0, 4);
       },
       [](VhubRequestHeader& h) {
         // For an OUT descriptor, the 4 sent bytes (0x10 to 0x13) are fetched. The answer's
         // DataLength of 3 then becomes the accepted length, with no data sent back.
         h.Category = 1, h.SubKind = 4, h.P1 = 5, h.P2 = 0, h.P3 = 2, h.P4 = 0, h.DataLength = 4;
       },
       Bytes(4, 0x10),
       [](VhubRequestHeader& h) { h.DataLength = 3; },
       {},
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         EXPECT_EQ(r.urb()->UrbControlDescriptorRequest.TransferBufferLength, 3u);
       }},
      {"class interface in",
       [](PDEVICE_OBJECT p) {
         return ClassOrVendor(p, URB_FUNCTION_CLASS_INTERFACE, true, 1, 0x0100, 0, 8);
       },
       [](VhubRequestHeader& h) {
         // SubKind 1 is class and 2 is vendor. P3 takes the request, P4 the index and P5 the
         // value: request 1, index 0 and value 0x0100 give P3 1, P4 0, P5 0x100.
         h.Category = 2, h.SubKind = 1, h.P1 = 2, h.P2 = 1, h.P3 = 1, h.P4 = 0, h.P5 = 0x100;
         h.DataLength = 8;
       },
       {},
       nullptr,
       Bytes(8, 0x70),
       STATUS_SUCCESS,
       [](UsbRequest& r) { EXPECT_EQ(r.buffer, Bytes(8, 0x70)); }},
      {"vendor other out",
       [](PDEVICE_OBJECT p) {
         return ClassOrVendor(p, URB_FUNCTION_VENDOR_OTHER, false, 9, 7, 3, 3);
       },
       [](VhubRequestHeader& h) {
         // Request 9, index 3 and value 7 land in P3, P4 and P5. P1 is 4 here against 2 for the
         // class interface request.
         h.Category = 2, h.SubKind = 2, h.P1 = 4, h.P2 = 0, h.P3 = 9, h.P4 = 3, h.P5 = 7;
         h.DataLength = 3;
       },
       Bytes(3, 0x10),
       [](VhubRequestHeader& h) { h.DataLength = 3; },
       {},
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         EXPECT_EQ(r.urb()->UrbControlVendorClassRequest.TransferBufferLength, 3u);
       }},
      {"control transfer, extended",
       [&](PDEVICE_OBJECT p) {
         return Urb(
             p, URB_FUNCTION_CONTROL_TRANSFER_EX, sizeof(_URB_CONTROL_TRANSFER_EX), 6,
             [&](UsbRequest* r) {
               std::memcpy(r->urb()->UrbControlTransferEx.SetupPacket, setup.data(), 8);
               r->urb()->UrbControlTransferEx.Timeout = 500;
             },
             USBD_TRANSFER_DIRECTION_IN);
       },
       [&](VhubRequestHeader& h) {
         // The extended control transfer carries its timeout of 500 in P5 and its raw setup packet
         // at byte 52.
         h.Category = 3, h.SubKind = 1, h.P1 = 0, h.P2 = 1, h.P5 = 500, h.DataLength = 6;
         std::memcpy(reinterpret_cast<uint8_t*>(&h) + 52, setup.data(), 8);
       },
       {},
       nullptr,
       Bytes(6, 0xA0),
       STATUS_SUCCESS,
       [](UsbRequest& r) { EXPECT_EQ(r.urb()->UrbControlTransferEx.TransferBufferLength, 6u); }},
      {"bulk in",
       [](PDEVICE_OBJECT p) { return BulkTransfer(p, 0x81, 32); },
       [](VhubRequestHeader& h) {
         // Byte 60 is named, so it is written as 0 even though the rest of the 0xCD fill stays.
         h.Category = 3, h.SubKind = 2, h.P1 = 0x81, h.P2 = 1, h.DataLength = 32;
         reinterpret_cast<uint8_t*>(&h)[60] = 0;
       },
       {},
       nullptr,
       Bytes(20, 0),
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         EXPECT_EQ(r.urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 20u);
       }},
      {"isochronous out",
       [](PDEVICE_OBJECT p) {
         return Isoch(p, 0x03, {{0, 4}, {4, 4}}, 8);
       },
       [](VhubRequestHeader& h) {
         // The 48 bytes are a 16-byte block (StartFrame, flags, error count, packet count), then
         // 12 bytes per packet (offset, length, status) for two packets, then the 8 data bytes.
         h.Category = 3, h.SubKind = 3, h.P1 = 3, h.P2 = 0, h.P3 = 2, h.DataLength = 16 + 24 + 8;
         reinterpret_cast<uint8_t*>(&h)[60] = 0;
       },
       [] {
         auto d = Words({77, 0, 0, 2, 0, 4, 0, 4, 4, 0});
         auto b = Bytes(8, 0x10);
         d.insert(d.end(), b.begin(), b.end());
         return d;
       }(),
       [](VhubRequestHeader& h) { h.DataLength = 16 + 24 + 7; },
       Words({0, 0, 0, 2, 0, 4, 0, 4, 3, 1}), STATUS_SUCCESS,
       [](UsbRequest& r) {
         auto& t = r.urb()->UrbIsochronousTransfer;
         EXPECT_EQ(t.TransferBufferLength, 7u);
         EXPECT_EQ(t.IsoPacket[1].Length, 3u);
         EXPECT_EQ(t.IsoPacket[0].Status, 0);
         EXPECT_EQ(t.IsoPacket[1].Status, kVhubUsbdError);
       }},
      {"isochronous in",
       [](PDEVICE_OBJECT p) {
         return Isoch(p, 0x83, {{0, 4}, {4, 4}}, 8);
       },
       [](VhubRequestHeader& h) {
         // For IN, the fetch carries only the 40-byte block. DataLength 48 still counts the room
         // for 8 data bytes.
         h.Category = 3, h.SubKind = 3, h.P1 = 0x83, h.P2 = 1, h.P3 = 2, h.DataLength = 48;
         reinterpret_cast<uint8_t*>(&h)[60] = 0;
       },
       Words({77, USBD_TRANSFER_DIRECTION_IN, 0, 2, 0, 4, 0, 4, 4, 0}), nullptr,
       [] {
         // The answer sets StartFrame 900 and an error count of 1, and sends packets of 4 and 2
         // bytes, so 6 data bytes follow and packet 1's status 5 becomes kVhubUsbdError.
         auto d = Words({900, 0, 1, 2, 0, 4, 0, 4, 2, 5});
         auto b = Bytes(6, 0x60);
         d.insert(d.end(), b.begin(), b.end());
         return d;
       }(),
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         auto& t = r.urb()->UrbIsochronousTransfer;
         EXPECT_EQ(t.StartFrame, 900u);
         EXPECT_EQ(t.ErrorCount, 1u);
         EXPECT_EQ(t.TransferBufferLength, 6u);
         EXPECT_EQ(t.IsoPacket[1].Status, kVhubUsbdError);
         EXPECT_EQ(std::vector<uint8_t>(r.buffer.begin(), r.buffer.begin() + 6),
                   (std::vector<uint8_t>{0x60, 0x61, 0x62, 0x63, 0x64, 0x65}));
       }},
      {"reset port",
       [](PDEVICE_OBJECT p) { return SubmitControl(p, IOCTL_INTERNAL_USB_RESET_PORT, nullptr); },
       [](VhubRequestHeader& h) { h.Category = 4, h.SubKind = 1; },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"cycle port",
       [](PDEVICE_OBJECT p) { return SubmitControl(p, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr); },
       [](VhubRequestHeader& h) { h.Category = 4, h.SubKind = 2; },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"reset pipe",
       [](PDEVICE_OBJECT p) {
         // The reset pipe and abort pipe requests put the endpoint from the pipe handle into P1.
         return Urb(p, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, sizeof(_URB_PIPE_REQUEST), 0,
                    [](UsbRequest* r) {
                      r->urb()->UrbPipeRequest.PipeHandle = Pipe(0x81, UsbdPipeTypeBulk);
                    });
       },
       [](VhubRequestHeader& h) { h.Category = 4, h.SubKind = 3, h.P1 = 0x81; },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"abort pipe",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_ABORT_PIPE, sizeof(_URB_PIPE_REQUEST), 0, [](UsbRequest* r) {
           r->urb()->UrbPipeRequest.PipeHandle = Pipe(0x02, UsbdPipeTypeBulk);
         });
       },
       [](VhubRequestHeader& h) { h.Category = 4, h.SubKind = 4, h.P1 = 0x02; },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"other status",
       [](PDEVICE_OBJECT p) {
         // Index 5 of the status request goes to P1, with 2 bytes of status expected back.
         return Urb(p, URB_FUNCTION_GET_STATUS_FROM_OTHER, sizeof(_URB_CONTROL_GET_STATUS_REQUEST),
                    2, [](UsbRequest* r) { r->urb()->UrbControlGetStatusRequest.Index = 5; });
       },
       [](VhubRequestHeader& h) { h.Category = 5, h.SubKind = 4, h.P1 = 5, h.DataLength = 2; },
       {},
       nullptr,
       {3, 0},
       STATUS_SUCCESS,
       nullptr},
      {"endpoint status",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_GET_STATUS_FROM_ENDPOINT,
                    sizeof(_URB_CONTROL_GET_STATUS_REQUEST), 2,
                    [](UsbRequest* r) { r->urb()->UrbControlGetStatusRequest.Index = 0x81; });
       },
       [](VhubRequestHeader& h) { h.Category = 5, h.SubKind = 3, h.P1 = 0x81, h.DataLength = 2; },
       {},
       nullptr,
       {1, 0},
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         EXPECT_EQ(r.buffer, (std::vector<uint8_t>{1, 0}));
       }},
      {"configuration",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_GET_CONFIGURATION,
                    sizeof(_URB_CONTROL_GET_CONFIGURATION_REQUEST), 1, nullptr);
       },
       [](VhubRequestHeader& h) { h.Category = 5, h.SubKind = 5, h.P1 = 0, h.DataLength = 1; },
       {},
       nullptr,
       {1},
       STATUS_SUCCESS,
       nullptr},
      {"interface",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_GET_INTERFACE, sizeof(_URB_CONTROL_GET_INTERFACE_REQUEST), 1,
                    [](UsbRequest* r) { r->urb()->UrbControlGetInterfaceRequest.Interface = 2; });
       },
       [](VhubRequestHeader& h) { h.Category = 5, h.SubKind = 6, h.P1 = 2, h.DataLength = 1; },
       {},
       nullptr,
       {0},
       STATUS_SUCCESS,
       nullptr},
      {"frame number",
       [](PDEVICE_OBJECT p) {
         // The frame number URB has no buffer, yet the header asks for 4 bytes, and the 4-byte
         // answer becomes FrameNumber 1234.
         return Urb(p, URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, sizeof(_URB_GET_CURRENT_FRAME_NUMBER),
                    0, nullptr);
       },
       [](VhubRequestHeader& h) { h.Category = 5, h.SubKind = 7, h.P1 = 0, h.DataLength = 4; },
       {},
       nullptr,
       Words({1234}),
       STATUS_SUCCESS,
       [](UsbRequest& r) { EXPECT_EQ(r.urb()->UrbGetCurrentFrameNumber.FrameNumber, 1234u); }},
      {"set feature",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_SET_FEATURE_TO_ENDPOINT, sizeof(_URB_CONTROL_FEATURE_REQUEST),
                    0, [](UsbRequest* r) {
                      r->urb()->UrbControlFeatureRequest.Index = 0x81;
                      r->urb()->UrbControlFeatureRequest.FeatureSelector = 0;
                    });
       },
       [](VhubRequestHeader& h) { h.Category = 6, h.SubKind = 1, h.P1 = 3, h.P2 = 0x81, h.P3 = 0; },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"clear feature",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE, sizeof(_URB_CONTROL_FEATURE_REQUEST),
                    0,
                    [](UsbRequest* r) { r->urb()->UrbControlFeatureRequest.FeatureSelector = 1; });
       },
       [](VhubRequestHeader& h) { h.Category = 6, h.SubKind = 2, h.P1 = 1, h.P2 = 0, h.P3 = 1; },
       {},
       nullptr,
       {},
       STATUS_SUCCESS,
       nullptr},
      {"microsoft feature descriptor",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_GET_MS_FEATURE_DESCRIPTOR,
                    sizeof(_URB_OS_FEATURE_DESCRIPTOR_REQUEST), 16, [](UsbRequest* r) {
                      auto& f = r->urb()->UrbOSFeatureDescriptorRequest;
                      f.Recipient = 1;
                      f.InterfaceNumber = 2;
                      f.MS_FeatureDescriptorIndex = 4;
                    });
       },
       [](VhubRequestHeader& h) {
         // P3 combines Recipient and InterfaceNumber: (1 << 8) | 2 = 0x102. P4 takes the feature
         // descriptor index, 4.
         h.Category = 1, h.SubKind = 5, h.P1 = 0, h.P2 = 1, h.P3 = 0x102, h.P4 = 4;
         h.DataLength = 16;
       },
       {},
       nullptr,
       Bytes(10, 1),
       STATUS_SUCCESS,
       [](UsbRequest& r) {
         EXPECT_EQ(r.urb()->UrbOSFeatureDescriptorRequest.TransferBufferLength, 10u);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.submit(pdo_);
    // Fetching into a buffer prefilled with 0xCD lets the memcmp below catch any byte the
    // translation writes that the case did not name.
    Fetched f = program_.Fetch(4096, 0xCD);
    ASSERT_EQ(f.status, STATUS_SUCCESS);
    VhubRequestHeader expected;
    std::memset(&expected, 0xCD, sizeof(expected));
    expected.Tag = f.header.Tag;
    expected.Sequence = f.header.Sequence;
    // Tag and Sequence vary per fetch, so they are copied. DataLength starts at 0 for cases that
    // move no data.
    expected.DataLength = 0;
    c.expected(expected);
    EXPECT_EQ(0, std::memcmp(&expected, &f.header, sizeof(expected)))
        << "category " << f.header.Category << "/" << f.header.SubKind << " p1 " << f.header.P1
        << " p2 " << f.header.P2 << " p3 " << f.header.P3 << " p4 " << f.header.P4 << " p5 "
        << f.header.P5 << " length " << f.header.DataLength;
    EXPECT_EQ(f.data, c.fetchedData);
    VhubRequestHeader answer = f.header;
    answer.Status = 0;  // the device answered
    if (c.answerHeader)
      c.answerHeader(answer);
    EXPECT_EQ(program_.Complete(answer, c.answer), STATUS_SUCCESS);
    ASSERT_TRUE(request->Wait());
    EXPECT_EQ(request->status(), c.status);
    if (c.check)
      c.check(*request);
  }
}

// Each of these requests fails when the program fetches it: FETCH returns the same status the
// request finishes with, and the URB status becomes kVhubUsbdError.
TEST_F(TranslateTest, RequestsTheProgramCannotTakeFailAtFetch) {
  struct Failing {
    const char* name;
    Build submit;
    NTSTATUS status;
  } cases[] = {
      {"frame length",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_GET_FRAME_LENGTH, sizeof(_URB_PIPE_REQUEST), 0, nullptr);
       },
       STATUS_NOT_SUPPORTED},
      {"bulk on an isochronous pipe",
       [](PDEVICE_OBJECT p) {
         // A bulk transfer submitted on a pipe handle typed isochronous.
         auto r = MakeUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER,
                          sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 4);
         SetTransfer(r.get(), 0);
         r->urb()->UrbBulkOrInterruptTransfer.PipeHandle = Pipe(0x01, UsbdPipeTypeIsochronous);
         Submit(p, r.get());
         return r;
       },
       STATUS_INVALID_PARAMETER},
      {"abort without a pipe",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_ABORT_PIPE, sizeof(_URB_PIPE_REQUEST), 0, nullptr);
       },
       STATUS_INVALID_PARAMETER},
      {"out data without a buffer",
       [](PDEVICE_OBJECT p) {
         // TransferBufferLength claims 16 bytes, but no buffer was made.
         auto r = MakeUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER,
                          sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 0);
         r->urb()->UrbBulkOrInterruptTransfer.TransferBufferLength = 16;
         r->urb()->UrbBulkOrInterruptTransfer.PipeHandle = Pipe(0x02, UsbdPipeTypeBulk);
         Submit(p, r.get());
         return r;
       },
       STATUS_INVALID_PARAMETER},
      {"isochronous packets past the block",
       [](PDEVICE_OBJECT p) {
         return Urb(p, URB_FUNCTION_ISOCH_TRANSFER, sizeof(_URB_ISOCH_TRANSFER), 4,
                    [](UsbRequest* r) {
                      auto& t = r->urb()->UrbIsochronousTransfer;
                      t.PipeHandle = Pipe(0x03, UsbdPipeTypeIsochronous);
                      // 100000 packets against a URB sized for the packet descriptors the
                      // structure itself declares.
                      t.NumberOfPackets = 100000;
                    });
       },
       STATUS_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.submit(pdo_);
    EXPECT_EQ(program_.Fetch().status, c.status);
    ASSERT_TRUE(request->Wait());
    EXPECT_EQ(request->status(), c.status);
    EXPECT_EQ(request->urb()->UrbHeader.Status, kVhubUsbdError);
  }
  // Finished in the kernel: a class OUT request without data (a HID set-idle).
  auto idle = ClassOrVendor(pdo_, URB_FUNCTION_CLASS_INTERFACE, false, 0x0A, 0, 0, 0);
  // FETCH reports UNSUCCESSFUL while the request itself finishes with SUCCESS, and nothing is left
  // queued behind it.
  EXPECT_EQ(program_.Fetch().status, STATUS_UNSUCCESSFUL);
  ASSERT_TRUE(idle->Wait());
  EXPECT_EQ(idle->status(), STATUS_SUCCESS);
  EXPECT_EQ(program_.Fetch().status, STATUS_NOT_FOUND);
}

TEST_F(TranslateTest, AnswersThatDoNotMatchTheRequestFailIt) {
  // The device descriptor answer must be 18 bytes or the full 64 requested.
  auto device = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 64);
  Fetched f = program_.Fetch();
  EXPECT_EQ(program_.Complete(f.header, Bytes(17, 0)), STATUS_SUCCESS);  // neither 18 nor 64
  ASSERT_TRUE(device->Wait());
  EXPECT_EQ(device->status(), STATUS_INVALID_PARAMETER);

  auto other = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 3, 2, 0x409, 64);
  f = program_.Fetch();
  VhubRequestHeader wrong = f.header;
  // The answer header must echo the request's fields; a different P3 fails the request with
  // INVALID_PARAMETER.
  wrong.P3 = 1;  // another string index
  EXPECT_EQ(program_.Complete(wrong, Bytes(4, 0)), STATUS_SUCCESS);
  ASSERT_TRUE(other->Wait());
  EXPECT_EQ(other->status(), STATUS_INVALID_PARAMETER);

  auto frame = Urb(pdo_, URB_FUNCTION_GET_CURRENT_FRAME_NUMBER,
                   sizeof(_URB_GET_CURRENT_FRAME_NUMBER), 0, nullptr);
  f = program_.Fetch();
  // A frame number answer needs exactly 4 bytes; 3 fails the request.
  EXPECT_EQ(program_.Complete(f.header, {1, 2, 3}), STATUS_SUCCESS);
  ASSERT_TRUE(frame->Wait());
  EXPECT_EQ(frame->status(), STATUS_INVALID_PARAMETER);
}

// The abort on endpoint 0x81 finishes a with its own status and leaves b on 0x82 in progress. The
// port reset then ends with UNSUCCESSFUL both b and the request queued after the reset.
TEST_F(TranslateTest, APortResetCancelsTheOtherRequestsAndAnAbortThoseOfItsPipe) {
  auto a = BulkTransfer(pdo_, 0x81, 8);
  auto b = BulkTransfer(pdo_, 0x82, 8);
  auto abort = Urb(pdo_, URB_FUNCTION_ABORT_PIPE, sizeof(_URB_PIPE_REQUEST), 0, [](UsbRequest* r) {
    r->urb()->UrbPipeRequest.PipeHandle = Pipe(0x81, UsbdPipeTypeBulk);
  });
  // Fetch order follows submission: a, then b, then the abort.
  ASSERT_EQ(program_.Fetch().status, STATUS_SUCCESS);  // a, now in progress
  ASSERT_EQ(program_.Fetch().status, STATUS_SUCCESS);  // b
  Fetched f = program_.Fetch();
  ASSERT_EQ(f.header.Category, 4u);
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  ASSERT_TRUE(a->Wait());
  EXPECT_EQ(a->status(), static_cast<NTSTATUS>(0xC0010000));
  EXPECT_FALSE(b->pending->Done());

  auto reset = SubmitControl(pdo_, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
  auto queued = BulkTransfer(pdo_, 0x81, 8);
  f = program_.Fetch();
  ASSERT_EQ(f.header.Category, 4u);
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  for (auto* r : {b.get(), queued.get()}) {
    ASSERT_TRUE(r->Wait());
    EXPECT_EQ(r->status(), STATUS_UNSUCCESSFUL);
  }
  ASSERT_TRUE(reset->Wait());
  EXPECT_EQ(reset->status(), STATUS_SUCCESS);
}

// A configuration of one interface with an interrupt IN endpoint and a high-bandwidth
// isochronous one.
std::vector<uint8_t> Configuration() {
  // The total length of 32 is 9 + 9 + 7 + 7. The isochronous wMaxPacketSize 0x1400 holds a
  // 1024-byte base (bits 0 to 10) and 2 in bits 11 to 12, which gives 3 × 1024.
  return {9, 2, 32,   0, 1,    1,    0,  0x80, 50,  // configuration
          9, 4, 0,    0, 2,    3,    1,  1,    0,   // interface 0: HID boot keyboard
          7, 5, 0x81, 3, 8,    0,    10,            // interrupt IN, 8 bytes, every 10
          7, 5, 0x02, 1, 0x00, 0x14, 1};            // isochronous OUT, 0x1400
}

std::unique_ptr<UsbRequest> SelectConfiguration(PDEVICE_OBJECT pdo,
                                                std::vector<uint8_t>* config,
                                                ULONG pipes) {
  // The structure already holds one pipe, so each further pipe adds one USBD_PIPE_INFORMATION.
  // pipes must be at least 1, since the ULONG subtraction would wrap at 0.
  size_t size = sizeof(_URB_SELECT_CONFIGURATION) + (pipes - 1) * sizeof(USBD_PIPE_INFORMATION);
  auto r = MakeUrb(URB_FUNCTION_SELECT_CONFIGURATION, size, 0);
  auto& s = r->urb()->UrbSelectConfiguration;
  // The URB points into config, so that vector must outlive the request.
  s.ConfigurationDescriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config->data());
  s.Interface.Length = static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                                           (pipes - 1) * sizeof(USBD_PIPE_INFORMATION));
  s.Interface.NumberOfPipes = pipes;
  Submit(pdo, r.get());
  return r;
}

TEST_F(TranslateTest, SelectingAConfigurationFillsThePipesFromItsDescriptors) {
  auto config = Configuration();
  auto select = SelectConfiguration(pdo_, &config, 2);
  Fetched f = program_.Fetch();
  // P4 carries bConfigurationValue, 1 from byte 5 of the descriptor.
  EXPECT_EQ(f.header.P4, 1u);  // bConfigurationValue
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  ASSERT_TRUE(select->Wait());
  ASSERT_EQ(select->status(), STATUS_SUCCESS);
  auto& s = select->urb()->UrbSelectConfiguration;
  // After COMPLETE, the driver itself fills in the handles, the class and each pipe from the
  // endpoint descriptors, including the interrupt interval of 10 inside the pipe handle.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.ConfigurationHandle), 1u);
  EXPECT_EQ(s.Interface.Class, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.Interface.InterfaceHandle), 1u);
  EXPECT_EQ(s.Interface.Pipes[0].MaximumPacketSize, 8);
  EXPECT_EQ(s.Interface.Pipes[0].PipeType, UsbdPipeTypeInterrupt);
  EXPECT_EQ(s.Interface.Pipes[0].PipeHandle, Pipe(0x81, UsbdPipeTypeInterrupt, 10));
  // The isochronous pipe's packet size is the 3 × 1024 derived from 0x1400.
  EXPECT_EQ(s.Interface.Pipes[1].MaximumPacketSize, 3 * 1024);
  EXPECT_EQ(s.Interface.Pipes[1].PipeHandle, Pipe(0x02, UsbdPipeTypeIsochronous, 1));

  // The kept copy answers a later interface selection.
  size_t size = sizeof(_URB_SELECT_INTERFACE) + sizeof(USBD_PIPE_INFORMATION);
  // No descriptor is given here; the pipes come from the configuration kept by the earlier
  // selection.
  auto again = MakeUrb(URB_FUNCTION_SELECT_INTERFACE, size, 0);
  again->urb()->UrbSelectInterface.Interface.NumberOfPipes = 2;
  Submit(pdo_, again.get());
  f = program_.Fetch();
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  ASSERT_TRUE(again->Wait());
  EXPECT_EQ(again->status(), STATUS_SUCCESS);
  EXPECT_EQ(again->urb()->UrbSelectInterface.Interface.Pipes[1].MaximumPacketSize, 3 * 1024);
  auto missing = MakeUrb(URB_FUNCTION_SELECT_INTERFACE, size, 0);
  // Alternate setting 1 is not in the kept configuration, so the selection fails with NOT_FOUND.
  missing->urb()->UrbSelectInterface.Interface.AlternateSetting = 1;
  Submit(pdo_, missing.get());
  f = program_.Fetch();
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  ASSERT_TRUE(missing->Wait());
  EXPECT_EQ(missing->status(), STATUS_NOT_FOUND);
}

TEST_F(TranslateTest, AConfigurationWithBrokenDescriptorsIsRefused) {
  struct Broken {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    ULONG pipes;
  } cases[] = {
      {"zero-length descriptor", [](std::vector<uint8_t>& c) { c[18] = 0; }, 2},
      {"descriptor past the total", [](std::vector<uint8_t>& c) { c[25] = 9; }, 2},
      {"short endpoint", [](std::vector<uint8_t>& c) { c[2] = 31; }, 2},
      {"pipes miscounted", [](std::vector<uint8_t>&) {}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Configuration();
    c.damage(config);
    auto select = SelectConfiguration(pdo_, &config, c.pipes);
    Fetched f = program_.Fetch();
    EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
    ASSERT_TRUE(select->Wait());
    EXPECT_EQ(select->status(), STATUS_INVALID_PARAMETER);
  }
  // Nothing was kept: an interface selection has no configuration to look in.
  auto select = MakeUrb(URB_FUNCTION_SELECT_INTERFACE, sizeof(_URB_SELECT_INTERFACE), 0);
  Submit(pdo_, select.get());
  Fetched f = program_.Fetch();
  EXPECT_EQ(program_.Complete(f.header), STATUS_SUCCESS);
  ASSERT_TRUE(select->Wait());
  EXPECT_EQ(select->status(), STATUS_DEVICE_NOT_READY);
}

// No SetUp override: each test plugs its own device, with the descriptor table it builds.
class DescriptorTableTest : public ServedDeviceFixture {};

const std::vector<uint8_t> kDeviceDescriptor = {18,   1,    0,    2, 0, 0, 0, 64, 0x09,
                                                0x12, 0x01, 0x00, 0, 1, 1, 2, 0,  1};

TEST_F(DescriptorTableTest, DescriptorsInTheTableAreAnsweredWithoutTheProgram) {
  std::vector<uint8_t> config(34, 0);
  // Only the first three header bytes are set, giving a 34-byte configuration whose total length
  // matches the entry.
  config[0] = 9, config[1] = 2, config[2] = 34;
  auto table = TableEntry(0x80, 6, 0x0100, 0, kDeviceDescriptor);
  auto second = TableEntry(0x80, 6, 0x0200, 0, config);
  table.insert(table.end(), second.begin(), second.end());
  // Descriptors found in the table are answered in the kernel. A 9-byte request gets only the
  // first 9 bytes of the 34-byte entry, and the program sees nothing.
  PlugDevice(table);

  auto device = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
  ASSERT_TRUE(device->Wait());
  EXPECT_EQ(device->status(), STATUS_SUCCESS);
  EXPECT_EQ(device->buffer, kDeviceDescriptor);
  EXPECT_EQ(device->urb()->UrbHeader.Status, 0);
  auto head = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 2, 0, 0, 9);
  ASSERT_TRUE(head->Wait());
  EXPECT_EQ(head->urb()->UrbControlDescriptorRequest.TransferBufferLength, 9u);
  EXPECT_EQ(program_.Fetch().status, STATUS_NOT_FOUND);
  // Asking for nothing goes to the program.
  auto empty = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 0);
  EXPECT_EQ(program_.Fetch().status, STATUS_SUCCESS);
}

TEST_F(DescriptorTableTest, AHostToDeviceEntryDiscardsTheWholeTable) {
  auto table = TableEntry(0x80, 6, 0x0100, 0, kDeviceDescriptor);
  // An entry whose first byte has bit 0x80 clear is host-to-device; one such entry discards the
  // whole table, so even the device descriptor goes to the program.
  auto bad = TableEntry(0x21, 0x0A, 0, 0, {});
  table.insert(table.end(), bad.begin(), bad.end());
  table.push_back(0);  // keeps more than 8 bytes after the first entry
  PlugDevice(table);
  auto device = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
  Fetched f = program_.Fetch();
  EXPECT_EQ(f.status, STATUS_SUCCESS);
  EXPECT_EQ(program_.Complete(f.header, kDeviceDescriptor), STATUS_SUCCESS);
  ASSERT_TRUE(device->Wait());
  EXPECT_EQ(device->status(), STATUS_SUCCESS);
}

TEST_F(DescriptorTableTest, ATruncatedEntryEndsTheTableAndKeepsTheOnesBefore) {
  auto table = TableEntry(0x80, 6, 0x0100, 0, kDeviceDescriptor);
  auto cut = TableEntry(0x81, 6, 0x2200, 0, std::vector<uint8_t>(40, 1));
  // Cutting the entry to 20 bytes ends the table there. The device descriptor before it is still
  // answered in the kernel, while the request for the cut entry reaches the program.
  cut.resize(20);
  table.insert(table.end(), cut.begin(), cut.end());
  PlugDevice(table);
  auto device = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
  ASSERT_TRUE(device->Wait());
  EXPECT_EQ(device->status(), STATUS_SUCCESS);
  auto report = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, 0x22, 0, 0, 40);
  EXPECT_EQ(program_.Fetch().status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace vhubtest
