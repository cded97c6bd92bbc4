// UpDate.exe: stages the updater window into a private per-user folder and starts it there
// (UpdateLauncher.h). Every argument is passed on to it.
#include <string>
#include <vector>

#include "updater/launcher/UpdateLauncher.h"

int main(int argc, char** argv) {
  return updater::UpdateLauncher(std::vector<std::string>(argv + 1, argv + argc)).Run();
}
