/*
 * Tests that Module loads shared libraries by full path or by bare name from the program folder,
 * resolves exported symbols, and reports each failed load or lookup through GetLastError as a
 * Windows error number. The fixture makes a fresh temporary folder for each test. Its helpers
 * write byte strings or make FIFOs in that folder, so broken or unusual files can be handed to
 * Module::Load. The library built beside the test program serves as the good image and as the base
 * for the malformed ones.
 */
#include "platform/Module.h"

#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/ProgramFolder.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace platform {
namespace {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test, so no later step writes into a folder that was never made.
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path() + "/";
    // good_ is both the library loaded in the success cases and the source of the bytes that the
    // malformed images are derived from.
    good_ = ProgramFolder() + "PlatformTestExport.dll";
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned and loaded.
    std::ofstream(folder_ + name, std::ios::binary) << bytes;
    return folder_ + name;
  }
  std::string ReadGood() { return testing_support::ReadFileText(good_); }

  std::string Fifo(const std::string& name) {
    const std::string path = folder_ + name;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  testing_support::TempFolder temp_{"platform-module-"};
  std::string folder_;
  std::string good_;
};

TEST_F(ModuleTest, LoadsAndResolvesAnExport) {
  SetLastError(0);
  Module module = Module::Load(good_);
  ASSERT_TRUE(module.IsLoaded()) << GetLastError();
  // FindFunction casts the found symbol to the given function pointer type, so the export can be
  // called directly.
  auto answer = module.FindFunction<int (*)()>("PlatformTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  SetLastError(0);
  EXPECT_EQ(module.Find("PlatformTestMissing"), nullptr);
  // A missing symbol gives a null pointer together with kErrorProcNotFound.
  EXPECT_EQ(GetLastError(), kErrorProcNotFound);

  // After the move, moved holds the loaded library and module reports itself unloaded.
  Module moved = std::move(module);
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_NE(moved.Find("PlatformTestAnswer"), nullptr);
  moved.Close();
  // Once closed, the handle is gone, so a lookup fails with kErrorInvalidHandle rather than
  // kErrorProcNotFound.
  EXPECT_EQ(moved.Find("PlatformTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(ModuleTest, BareNameIsFoundInTheProgramFolder) {
  // A name without a folder is resolved against ProgramFolder().
  Module module = Module::Load("PlatformTestExport.dll");
  ASSERT_TRUE(module.IsLoaded()) << GetLastError();
  EXPECT_NE(module.Find("PlatformTestAnswer"), nullptr);
  // Never taken from the library search path: libc is there, but not in our folder.
  EXPECT_FALSE(Module::Load("libc.so.6").IsLoaded());
  // The refusal is reported the same way as a file that does not exist.
  EXPECT_EQ(GetLastError(), kErrorModNotFound);
}

TEST_F(ModuleTest, MissingDependencyIsAMissingLibrary) {
  // First the copy without its dependency (once loaded, the dependency would be reused by name).
  const std::string alone =
      Write("PlatformTestNeedsDependency.dll",
            testing_support::ReadFileText(ProgramFolder() + "PlatformTestNeedsDependency.dll"));
  // The copy sits in the temp folder with nothing beside it, so its dependency cannot be found.
  SetLastError(0);
  EXPECT_FALSE(Module::Load(alone).IsLoaded());
  EXPECT_EQ(GetLastError(), kErrorModNotFound);

  // Loaded from the program folder, where its dependency sits beside it, the library loads and its
  // export can be called.
  Module beside = Module::Load(ProgramFolder() + "PlatformTestNeedsDependency.dll");
  ASSERT_TRUE(beside.IsLoaded()) << GetLastError();
  EXPECT_EQ(beside.FindFunction<int (*)()>("PlatformTestDoubledDependency")(), 14);
}

TEST_F(ModuleTest, FailuresGiveTheWindowsErrorNumbers) {
  std::string wrong_class = ReadGood();
  // The image must be long enough to hold the class byte before that byte is overwritten.
  ASSERT_GT(wrong_class.size(), static_cast<size_t>(EI_CLASS));
  // Only the class byte changes, so the rest of the header still describes a 64-bit image and the
  // class check alone has to reject it.
  wrong_class[EI_CLASS] = ELFCLASS32;
  std::string wrong_machine = ReadGood();
  wrong_machine[18] = static_cast<char>(EM_ARM);  // e_machine, little-endian
  // Clearing the high byte makes e_machine exactly EM_ARM.
  wrong_machine[19] = 0;

  struct Case {
    const char* what;
    std::string path;
    uint32_t error;
  };
  // Missing paths give kErrorModNotFound, and files that are not loadable images give
  // kErrorBadExeFormat. An image whose imports cannot be bound gives kErrorProcNotFound, and paths
  // that are not regular files give kErrorAccessDenied.
  const Case cases[] = {
      {"missing file", folder_ + "Absent.dll", kErrorModNotFound},
      {"missing folder", folder_ + "no/such/Absent.dll", kErrorModNotFound},
      {"empty path", "", kErrorModNotFound},
      {"text file", Write("Text.dll", "this is not a library\n"), kErrorBadExeFormat},
      {"empty file", Write("Empty.dll", ""), kErrorBadExeFormat},
      {"cut header",
       Write("Cut.dll",
             "\x7f"
             "ELF\x02\x01"),
       kErrorBadExeFormat},
      {"32-bit image", Write("Class32.dll", wrong_class), kErrorBadExeFormat},
      {"other machine", Write("Arm.dll", wrong_machine), kErrorBadExeFormat},
      {"a program", "/bin/true", kErrorBadExeFormat},
      {"unresolved import", ProgramFolder() + "PlatformTestUnresolved.dll", kErrorProcNotFound},
      {"a folder", folder_ + ".", kErrorAccessDenied},
      {"a FIFO (opening it for reading would wait for a writer)", Fifo("Pipe.dll"),
       kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a number left behind by an earlier case cannot satisfy the check.
    SetLastError(0);
    Module module = Module::Load(c.path);
    EXPECT_FALSE(module.IsLoaded()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace platform
