// A HID keyboard served end to end the way a user-mode device program serves one: it plugs the
// keyboard in with its descriptors in the table, the function driver enumerates it (descriptors,
// strings, configuration, idle rate, report descriptor), the program delivers key reports on
// the interrupt pipe and unplugs.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "support/ServedDevice.h"

namespace vhubtest {
namespace {

const std::vector<uint8_t> kDevice = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x09,
                                      0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 0,  1};
const std::vector<uint8_t> kReport = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
    0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
std::vector<uint8_t> Configuration() {
  return {9,  2,    34,   0,    1, 1, 0,    0xA0,
          50,  // configuration
          9,  4,    0,    0,    1, 3, 1,    1,
          0,  // interface: boot keyboard
          9,  0x21, 0x11, 0x01, 0, 1, 0x22, uint8_t(kReport.size()),
          0,                                // HID
          7,  5,    0x81, 3,    8, 0, 10};  // interrupt IN
}
std::vector<uint8_t> Text(const char* s) {
  std::vector<uint8_t> d = {0, 3};
  for (; *s; ++s)
    d.insert(d.end(), {uint8_t(*s), 0});
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

std::vector<uint8_t> KeyboardTable() {
  std::vector<uint8_t> table;
  for (auto& e :
       {TableEntry(0x80, 6, 0x0100, 0, kDevice), TableEntry(0x80, 6, 0x0200, 0, Configuration()),
        TableEntry(0x80, 6, 0x0300, 0, {4, 3, 0x09, 0x04}),
        TableEntry(0x80, 6, 0x0301, 0x409, Text("Tolvane")),
        TableEntry(0x80, 6, 0x0302, 0x409, Text("Keyboard")),
        TableEntry(0x81, 6, 0x2200, 0, kReport)}) {
    table.insert(table.end(), e.begin(), e.end());
  }
  return table;
}

// The device program's serving loop: selections succeed, LED reports are taken, interrupt
// transfers get the next key report (or wait for one).
class KeyboardProgram {
 public:
  explicit KeyboardProgram(ServingProgram* program) : program_(program) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~KeyboardProgram() {
    stop_ = true;
    thread_.join();
  }
  void Press(std::vector<uint8_t> report) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
  }
  std::vector<uint8_t> leds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return leds_;
  }

 private:
  void Serve() {
    std::deque<VhubRequestHeader> waiting;  // interrupt transfers without a report yet
    while (!stop_) {
      AnswerWaiting(&waiting);
      if (!program_->WaitRequest(5))
        continue;
      Fetched f = program_->Fetch();
      if (f.status != STATUS_SUCCESS)
        continue;
      VhubRequestHeader answer = f.header;
      answer.Status = 0;
      if (f.header.Category == 3 && f.header.SubKind == 2) {
        waiting.push_back(answer);
      } else {
        if (f.header.Category == 2 && f.header.P2 == 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          leds_ = f.data;
        }
        program_->Complete(answer);
      }
    }
  }
  void AnswerWaiting(std::deque<VhubRequestHeader>* waiting) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!waiting->empty() && !reports_.empty()) {
      program_->Complete(waiting->front(), reports_.front());
      waiting->pop_front();
      reports_.pop_front();
    }
  }

  ServingProgram* program_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards reports_ and leds_
  std::deque<std::vector<uint8_t>> reports_;
  std::vector<uint8_t> leds_;
  std::thread thread_;
};

class HidKeyboardTest : public ServedDeviceFixture {};

TEST_F(HidKeyboardTest, EnumeratesAndDeliversKeyReports) {
  PlugDevice(KeyboardTable());
  KeyboardProgram keyboard(&program_);

  auto device = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
  ASSERT_TRUE(device->Wait());
  EXPECT_EQ(device->buffer, kDevice);
  auto head = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 2, 0, 0, 9);
  ASSERT_TRUE(head->Wait());
  USHORT total = head->buffer[2] | (head->buffer[3] << 8);
  auto whole = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 2, 0, 0, total);
  ASSERT_TRUE(whole->Wait());
  EXPECT_EQ(whole->buffer, Configuration());
  auto languages = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 3, 0, 0, 255);
  ASSERT_TRUE(languages->Wait());
  EXPECT_EQ(languages->urb()->UrbControlDescriptorRequest.TransferBufferLength, 4u);
  auto product = GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 3, 2, 0x409, 255);
  ASSERT_TRUE(product->Wait());
  product->buffer.resize(product->urb()->UrbControlDescriptorRequest.TransferBufferLength);
  EXPECT_EQ(product->buffer, Text("Keyboard"));

  // Select the configuration: the program agrees, the bus fills the pipe.
  std::vector<uint8_t> config = Configuration();
  auto select = MakeUrb(URB_FUNCTION_SELECT_CONFIGURATION, sizeof(_URB_SELECT_CONFIGURATION), 0);
  auto& s = select->urb()->UrbSelectConfiguration;
  s.ConfigurationDescriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  s.Interface.Length = sizeof(USBD_INTERFACE_INFORMATION);
  s.Interface.NumberOfPipes = 1;
  Submit(pdo_, select.get());
  ASSERT_TRUE(select->Wait());
  ASSERT_EQ(select->status(), STATUS_SUCCESS);
  USBD_PIPE_HANDLE input = s.Interface.Pipes[0].PipeHandle;
  EXPECT_EQ(s.Interface.Pipes[0].PipeType, UsbdPipeTypeInterrupt);

  // The HID class driver's set-idle, finished in the kernel; then the report descriptor.
  auto idle =
      MakeUrb(URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0);
  idle->urb()->UrbControlVendorClassRequest.Request = 0x0A;
  Submit(pdo_, idle.get());
  ASSERT_TRUE(idle->Wait());
  EXPECT_EQ(idle->status(), STATUS_SUCCESS);
  auto report =
      GetDescriptor(pdo_, URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, 0x22, 0, 0, kReport.size());
  ASSERT_TRUE(report->Wait());
  EXPECT_EQ(report->buffer, kReport);

  // The LEDs: a SET_REPORT with one byte of output.
  auto leds =
      MakeUrb(URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 1);
  leds->buffer[0] = 0x02;  // Caps Lock
  SetTransfer(leds.get(), 0);
  leds->urb()->UrbControlVendorClassRequest.Request = 0x09;
  leds->urb()->UrbControlVendorClassRequest.Value = 0x0200;
  Submit(pdo_, leds.get());
  ASSERT_TRUE(leds->Wait());
  EXPECT_EQ(leds->status(), STATUS_SUCCESS);
  EXPECT_EQ(keyboard.leds(), std::vector<uint8_t>{0x02});

  // Key reports on the interrupt pipe: 'a' down, shift+'b' down, all up.
  const std::vector<std::vector<uint8_t>> presses = {
      {0, 0, 0x04, 0, 0, 0, 0, 0}, {0x02, 0, 0x05, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  for (auto& press : presses) {
    auto in = MakeUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER,
                      sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 8);
    SetTransfer(in.get(), USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    in->urb()->UrbBulkOrInterruptTransfer.PipeHandle = input;
    Submit(pdo_, in.get());
    keyboard.Press(press);
    ASSERT_TRUE(in->Wait());
    EXPECT_EQ(in->status(), STATUS_SUCCESS);
    EXPECT_EQ(in->buffer, press);
  }

  // An interrupt transfer still waiting for a key when the program unplugs is cancelled.
  auto last =
      MakeUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 8);
  SetTransfer(last.get(), USBD_TRANSFER_DIRECTION_IN);
  last->urb()->UrbBulkOrInterruptTransfer.PipeHandle = input;
  ObReferenceObject(pdo_);
  Submit(pdo_, last.get());
  ASSERT_EQ(program_.Unplug(), STATUS_SUCCESS);
  ASSERT_TRUE(last->Wait());
  EXPECT_EQ(last->status(), STATUS_CANCELLED);
  last.reset();
  ObDereferenceObject(pdo_);
  ASSERT_TRUE(pnp_->WaitIdle());
  EXPECT_TRUE(pnp_->Children().empty());
}

}  // namespace
}  // namespace vhubtest
