// TolvaneServer: the streaming server's console program.
#include <unistd.h>

#include "common/Log.h"
#include "platform/ProcessHeap.h"
#include "server/program/ConductorFactory.h"
#include "server/program/ServerMain.h"

int main(int argc, char* argv[]) {
  // Each client brings media threads of its own and takes them away again; sharing the heap
  // keeps their freed memory from staying resident client after client.
  platform::ShareProcessHeap();
  int code = Sarvon::ServerMain(argc, argv, &Sarvon::CreateConductor);
  // Detached threads may still use the Conductor and the loaded libraries, so nothing is
  // destroyed: the log is flushed and the process ends here.
  Sarvon::FlushLog();
  _exit(code);
}
