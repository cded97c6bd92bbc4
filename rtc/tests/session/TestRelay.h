// The test's relay between the server side and the client page: an HTTP server for the page's
// two files and a WebSocket for its JSON messages, on the private namespace's address. Messages
// from the page are posted as tasks to the thread that made the relay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TestRelay {
 public:
  // pageDir: the folder of index.html and client.js. onMessage runs on the creating thread, never
  // after the relay is destroyed (messages still queued then are dropped).
  TestRelay(std::string pageDir, std::function<void(const std::string&)> onMessage);
  ~TestRelay();
  // Listens on address:port; false when it cannot.
  bool Start(const std::string& address, uint16_t port);
  // Sends a text message to the connected page; false without one.
  bool Send(const std::string& text);
  bool connected() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // its posted tasks hold it weakly
};
