#include "audio/analyse_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/audio_analyzer.h"
#include "audio/wav_reader.h"

namespace qd::audio {
namespace {

constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 384000;

// Offline, a frame's timestamp is its position in the file rather than a moment of the clock.
struct FilePosition {
  double seconds = 0;
  static double now(const void* self) { return static_cast<const FilePosition*>(self)->seconds; }
};

// The shortest decimal that reads back as the same float, so lines show 0.4992 and not the float's
// exact binary value in double digits.
double asPrinted(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = 0;
  return std::strtod(text, nullptr);
}

}  // namespace

int runAnalyseCommand(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quillmere-dedad analyse FILE.wav\n"
                 "Prints the analyser's frames for a PCM WAV file as JSON lines.\n";
    return 2;
  }
  WavAudio audio;
  std::string error;
  if (!readWavFile(argv[1], &audio, &error)) {
    std::cerr << "analyse: " << error << "\n";
    return 2;
  }
  // The analyser's bands reach 4200 Hz, so lower rates cannot carry what it listens for; higher
  // ones than any recording format uses are a damaged header.
  if (audio.sampleRate < kLowestRate || audio.sampleRate > kHighestRate) {
    std::cerr << "analyse: " << argv[1] << ": sample rate " << audio.sampleRate << " Hz is outside "
              << kLowestRate << " to " << kHighestRate << " Hz\n";
    return 2;
  }
  if (audio.dataCutShort) {
    std::cerr << "analyse: " << argv[1]
              << ": the data chunk runs past the end of the file; analysing the "
              << audio.mono.size() << " whole frames present\n";
  }
  FilePosition position;
  auto analyzer = AudioAnalyzer::create(audio.sampleRate, {&FilePosition::now, &position});
  if (!analyzer) {
    std::cerr << "analyse: cannot analyse at " << audio.sampleRate << " Hz\n";
    return 2;
  }

  std::size_t fed = 0;
  std::uint64_t printed = 0;
  while (fed < audio.mono.size()) {
    // One hop at a time, so each call completes at most one analysis and every frame is printed.
    const std::size_t count = std::min(AudioAnalyzer::kHop, audio.mono.size() - fed);
    position.seconds = static_cast<double>(fed + count) / audio.sampleRate;
    analyzer->process(audio.mono.data() + fed, count);
    fed += count;
    if (analyzer->framesAnalysed() == printed) continue;
    printed = analyzer->framesAnalysed();
    const AudioFrame frame = analyzer->latestFrame();
    const nlohmann::ordered_json line = {
        {"time", frame.timestamp},
        {"sequence", frame.sequence},
        {"strength", asPrinted(frame.strength)},
        {"period", asPrinted(frame.period)},
        {"melodyEnergy", asPrinted(frame.melodyEnergy)},
        {"melodyFlux", asPrinted(frame.melodyFlux)},
        {"melodyPitch", asPrinted(frame.melodyPitch)},
    };
    std::cout << line.dump() << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace qd::audio
