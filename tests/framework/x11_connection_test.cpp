#include "framework/x11/x11_connection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/quillmere_desktop.h"
#include "support/text_file.h"
#include "support/x_server.h"

// After gtest: Xlib defines macros (None, Bool, Status) its templates use as names.
#include <X11/Xlib.h>

namespace qd::framework {
namespace {

using namespace std::chrono_literals;

TEST(X11Connection, NoDisplayIsOneClearLineAndExitStatusTwo) {
  test::ScratchDir scratch;
  struct Case {
    const char* display;
    const char* expected;
  };
  for (const Case c : {Case{"DISPLAY=", "no X display: DISPLAY is not set"},
                       Case{"DISPLAY=:7913", "cannot open the X display :7913"}}) {
    std::string out, err;
    const int status = test::runCommand({QD_X11_PROBE}, &out, {c.display}, &err);
    EXPECT_EQ(status, 2) << c.display;
    EXPECT_EQ(err, std::string(c.expected) + "\n") << c.display;
  }
}

// Every X connection of the program, the framework's and the desktop host's, ends it the same way.
TEST(X11Connection, ServerGoingAwayEndsTheClientWithOneMessage) {
  for (const char* connection : {"framework", "host"}) {
    SCOPED_TRACE(connection);
    test::XServer server;
    std::string why;
    ASSERT_TRUE(server.start({}, &why)) << why;
    test::ScratchDir scratch;
    const std::string log = scratch.path() + "/probe.log";
    auto probe =
        test::ChildProcess::start({QD_X11_PROBE, connection}, {"DISPLAY=" + server.display()}, log);
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::readTextFile(log).find("connected") != std::string::npos; }, 20s))
        << test::readTextFile(log);
    server.stop();
    const int status = probe.wait(20s);
    EXPECT_EQ(status, 1) << "a status of 128 + n is a signal; -1 a hang\n"
                         << test::readTextFile(log);
    const std::string text = test::readTextFile(log);
    EXPECT_NE(text.find("Quillmere Dedad: lost the connection to the X server " + server.display() +
                        "; exiting\n"),
              std::string::npos)
        << text;
  }
}

// A request on a window that is already gone, as a GPU driver's late present can make: Xlib's
// default handler would end the process here.
TEST(X11Connection, AnErrorOnAGoneWindowIsSurvivedAndCounted) {
  test::XServer server;
  std::string why;
  ASSERT_TRUE(server.start({}, &why)) << why;
  X11Connection connection(server.display().c_str());
  Display* x = connection.display();
  const ::Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 8, 8, 0, 0, 0);
  XDestroyWindow(x, window);
  // A second connection of the program, as the desktop host opens its own: one handler keeps
  // each connection's count.
  Display* other = quillmere_open_x_display(server.display().c_str());
  ASSERT_NE(other, nullptr);
  const uint64_t before = connection.errorCount();
  const uint64_t otherBefore = quillmere_x_error_count(other);
  const uint64_t allBefore = quillmere_x_error_count(nullptr);
  XMapWindow(x, window);
  XClearWindow(x, window);
  XSync(x, False);
  XMapWindow(other, window);
  XSync(other, False);
  EXPECT_EQ(connection.errorCount(), before + 2);
  EXPECT_EQ(quillmere_x_error_count(other), otherBefore + 1);
  EXPECT_EQ(quillmere_x_error_count(nullptr), allBefore + 3);
  quillmere_close_x_display(other);
  // The connection still works.
  XWindowAttributes root;
  EXPECT_NE(XGetWindowAttributes(x, DefaultRootWindow(x), &root), 0);
}

}  // namespace
}  // namespace qd::framework
