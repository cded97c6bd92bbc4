// The client page's layout in headless Chromium: the picture and the status line fill the window
// and no more, so the page shows no scroll bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/support/FileText.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(ClientPageTest, FillsTheWindowWithoutAScrollBar) {
  if (access("/usr/bin/chromium", X_OK) != 0)
    GTEST_SKIP() << "no chromium";
  // The page itself, with a script in place of client.js that writes the page's and the
  // window's sizes into the status line (no agent is needed for the layout).
  std::string page =
      testing_support::ReadFileText(std::string(TOLVANE_CLIENT_PAGE_DIR) + "/index.html");
  const std::string script = "<script src=\"client.js\"></script>";
  const size_t at = page.find(script);
  ASSERT_NE(at, std::string::npos);
  page.replace(at, script.size(),
               "<script>window.onload = () => { const d = document.documentElement; "
               "document.getElementById('status').textContent = 'page ' + d.scrollWidth + 'x' + "
               "d.scrollHeight + ' window ' + innerWidth + 'x' + innerHeight; };</script>");
  testing_support::TempFolder folder("client-page-");
  std::ofstream(folder.path() + "/index.html") << page;
  for (const char* size : {"1280,760", "640,400"}) {
    SCOPED_TRACE(size);
    const testing_support::ProgramResult result = testing_support::RunProgram(
        "/usr/bin/chromium",
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--user-data-dir=" + folder.path() + "/profile",
         std::string("--window-size=") + size, "--dump-dom",
         "file://" + folder.path() + "/index.html"},
        45000);
    std::smatch sizes;
    ASSERT_TRUE(
        std::regex_search(result.out, sizes, std::regex("page (\\d+)x(\\d+) window (\\d+)x(\\d+)")))
        << result.out.substr(0, 2000) << result.err.substr(0, 2000);
    EXPECT_EQ(sizes[1], sizes[3]) << sizes[0];
    EXPECT_EQ(sizes[2], sizes[4]) << sizes[0];
  }
}

}  // namespace
