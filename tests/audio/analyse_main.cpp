// Stand-alone form of the analyse subcommand for developers: qd-audio-analyse FILE.wav
#include <string>

#include "audio/analyse_command.h"

int main(int argc, char** argv) {
  std::string name = "analyse";
  argv[0] = name.data();
  return qd::audio::runAnalyseCommand(argc, argv);
}
