#pragma once
// The program itself: the start-up sequence from the parsed command line to the wallpaper windows,
// the quit path, and the constants the framework is handed.

#include "lib/version.h"

namespace qd {

// Handed to the framework's run entry unchanged (framework/application.h). The version is the
// project's own, from the build.
inline constexpr char kManifest[] =
    R"({"id":"sh.quillmere.dezaz","name":"Quillmere Dedad","version":")" QD_VERSION
    R"(","build":1,"development":false})";
// Handed over with the manifest; the framework refuses any window kind or level not granted here.
inline constexpr char kCapabilities[] =
    R"({"network":{"hosts":[],"http":[]},"process":{"execute":[],"exit":false,"env":[]},"fs":{"read":[],"write":[]},"statusBar":false,"clipboard":false,"picker":false,"application":true,"openUrl":false,"windows":{"kinds":["overlay","normal"],"levels":["desktopIcon","normal"],"overlay":true}})";
inline constexpr char kApplicationKey[] = "quillmere/dezaz";
inline constexpr char kRootComponent[] = "quillmere_dezaz_native::App";
// One wallpaper per login: a normal run owns this name on the session bus.
inline constexpr char kInstanceBusName[] = "sh.quillmere.dezaz";

// Runs the wallpaper (no subcommand). Returns the exit status: 0 after a quit, 1 for a bad
// argument or another instance, 2 without an X display.
int runApp(int argc, char** argv);

}  // namespace qd
