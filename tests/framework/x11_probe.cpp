// A tiny client for the connection tests: opens the framework's X connection (or, given "host",
// only the desktop host's main connection, whose events the main loop reads), says so, and runs the main loop until the server
// goes away. Without a display it prints one line and exits 2, as the program does.
#include <cstdio>
#include <cstring>

#include "desktop/quillmere_desktop.h"
#include "framework/main_loop.h"
#include "framework/x11/x11_connection.h"

int main(int argc, char** argv) {
  qd::framework::MainLoop loop;
  if (argc > 1 && std::strcmp(argv[1], "host") == 0) {
    double x = 0, y = 0, width = 0, height = 0;
    // On the loop's thread this opens the host's main connection at once; no window is found.
    quillmere_wallpaper_bounds(&x, &y, &width, &height);
    std::printf("connected through the host\n");
    std::fflush(stdout);
    return loop.run();
  }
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
