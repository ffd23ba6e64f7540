// A tiny client for the connection tests: opens the framework's X connection, says so, and runs
// the main loop until the server goes away. Without a display it prints one line and exits 2, as
// the program does.
#include <cstdio>

#include "framework/main_loop.h"
#include "framework/x11_connection.h"

int main() {
  qd::framework::MainLoop loop;
  try {
    qd::framework::X11Connection connection;
    std::printf("connected to %s\n", connection.name().c_str());
    std::fflush(stdout);
    return loop.run();
  } catch (const qd::framework::X11Unavailable& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
