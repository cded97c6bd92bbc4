// The designated application of the app-mode tests: notes its start in its working folder
// ("started.txt", one line per start with its process id) and runs until it is ended.
#include <unistd.h>

#include <fstream>

int main() {
  std::ofstream("started.txt", std::ios::app) << getpid() << std::endl;
  for (;;)
    pause();
}
