// System audio end to end against a private PulseAudio daemon: generated kick tracks are played
// into null sinks and counted through the C interface the renderer uses.

#include "audio/system_audio.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pulse/def.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "audio/audio_failure.h"
#include "audio/pulse_server.h"
#include "audio/signals.h"
#include "audio/wav_writer.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using Sample = std::array<float, 6>;
using qd::test::ScopedEnv;

Sample sample() {
  Sample s;
  s.fill(-1.0f);
  quillmere_audio_sample(s.data());
  return s;
}

bool idle(const Sample& s) {
  return s == Sample{0, 0, 0, 0, 0, 0.5f};
}

// A TCP port nobody listens on right now, for a server module to take.
int freeLocalPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

void writeCookie(const std::string& path, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(256, fill);  // PulseAudio's cookie size
}

// How long a start or a stop may take here: the start's own budget against a hung server is
// 800 ms, so this catches a call that waits on the server, not a slow machine. How long the calls
// really take is bench-audio-start's figure.
constexpr auto kCallDeadline = 10s;

std::vector<std::string>* loggedLines = nullptr;
void recordLog(const std::string& line) {
  if (loggedLines) loggedLines->push_back(line);
}

class SystemAudioTest : public testing::Test {
 protected:
  void SetUp() override {
    previousWriter_ = qd::audio::setFailureLogWriter(&recordLog);
    loggedLines = &logged_;
    kicks_ = server_.dir() + "/kicks-120bpm.wav";
    qd::test::writeWav16(kicks_, qd::test::kickTrain(48000, 30.0, 0.2, 0.5), 48000);
  }
  void TearDown() override {
    quillmere_audio_stop();
    loggedLines = nullptr;
    qd::audio::setFailureLogWriter(previousWriter_);
  }

  void startServer() {
    std::string why;
    ASSERT_TRUE(server_.start(&why)) << why;
  }

  // Waits until the tracker holds a 0.5 s tempo and has counted at least `beats` beats. The
  // track plays in real time for 30 s; a few seconds of it lock the tempo.
  bool countsBeats(std::uint32_t beats, std::chrono::milliseconds timeout = 20s) {
    return qd::test::waitUntil(
        [&] {
          const Sample s = sample();
          return s[0] >= static_cast<float>(beats) && std::abs(s[2] - 0.5f) < 0.04f &&
                 s[1] >= 0.45f;
        },
        timeout);
  }

  qd::test::PulseServer server_;
  std::string kicks_;
  std::vector<std::string> logged_;
  qd::audio::FailureLogWriter previousWriter_ = nullptr;
};

TEST_F(SystemAudioTest, StoppedCaptureReadsIdleAndStopTouchesNothing) {
  EXPECT_TRUE(idle(sample()));
  quillmere_audio_stop();
  quillmere_audio_stop();
  quillmere_audio_sample(nullptr);
  EXPECT_TRUE(idle(sample()));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(SystemAudioTest, StartWithoutServerFailsAtTheFirstStageAndLogsIt) {
  // No daemon: the socket PULSE_SERVER names does not exist.
  const auto before = std::chrono::steady_clock::now();
  const int32_t code = quillmere_audio_start();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(code, 0);
  EXPECT_LT(took, kCallDeadline);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0], "Quillmere Dedad audio: 创建系统音频 Tap (" + std::to_string(code) + ")");
  EXPECT_TRUE(idle(sample()));
  EXPECT_EQ(quillmere_audio_status(), 0);  // a failed start is no lost connection

  // The same failure again is not written again until capture is stopped (or runs).
  EXPECT_EQ(quillmere_audio_start(), code);
  EXPECT_EQ(logged_.size(), 1u);
  quillmere_audio_stop();
  EXPECT_EQ(quillmere_audio_start(), code);
  EXPECT_EQ(logged_.size(), 2u);
}

TEST_F(SystemAudioTest, CountsTheBeatsOfAKickTrackPlayedIntoTheDefaultSink) {
  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  // Before 2048 samples have been analysed the sample is idle.
  EXPECT_TRUE(idle(sample()));
  ASSERT_EQ(quillmere_audio_start(), 0);  // already running: nothing new is created
  EXPECT_EQ(server_.recordingSources(),
            std::string(qd::test::PulseServer::kFirstSink) + ".monitor\n");

  auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
  ASSERT_TRUE(countsBeats(2));
  const float earlier = sample()[0];
  ASSERT_TRUE(countsBeats(static_cast<std::uint32_t>(earlier) + 2));

  quillmere_audio_stop();
  EXPECT_TRUE(idle(sample()));
  EXPECT_TRUE(qd::test::waitUntil([&] { return server_.recordingSources().empty(); }, 10s));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(SystemAudioTest, FollowsTheDefaultSinkWhenTheUserSwitchesOutput) {
  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  ASSERT_EQ(
      server_.pactl({"load-module", "module-null-sink", "sink_name=qd_headphones", "rate=44100"}),
      0);
  ASSERT_EQ(server_.pactl({"set-default-sink", "qd_headphones"}), 0);
  EXPECT_TRUE(qd::test::waitUntil(
      [&] { return server_.recordingSources() == "qd_headphones.monitor\n"; }, 10s));

  // Beats played into the new output reach the same capture, without a new start.
  auto player = server_.play("qd_headphones", kicks_);
  EXPECT_TRUE(countsBeats(3));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(SystemAudioTest, KeepsCapturingWhenTheOutputDeviceGoesAway) {
  startServer();
  std::string module;
  ASSERT_EQ(server_.pactl({"load-module", "module-null-sink", "sink_name=qd_bluetooth"}, &module),
            0);
  ASSERT_EQ(server_.pactl({"set-default-sink", "qd_bluetooth"}), 0);
  ASSERT_EQ(quillmere_audio_start(), 0);
  ASSERT_EQ(server_.recordingSources(), "qd_bluetooth.monitor\n");

  // The device disconnects: its sink and monitor vanish and the server picks another default.
  ASSERT_EQ(server_.pactl({"unload-module", module.substr(0, module.find('\n'))}), 0);
  const std::string fallback = std::string(qd::test::PulseServer::kFirstSink) + ".monitor\n";
  EXPECT_TRUE(qd::test::waitUntil([&] { return server_.recordingSources() == fallback; }, 10s));
  auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
  EXPECT_TRUE(countsBeats(3));
  EXPECT_TRUE(logged_.empty());
}

// Servers that drop a stream whose source vanished, instead of moving it, look like this.
TEST_F(SystemAudioTest, RecordsAgainWhenTheServerDropsTheStream) {
  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  std::string outputs;
  ASSERT_EQ(server_.pactl({"list", "short", "source-outputs"}, &outputs), 0);
  ASSERT_TRUE(server_.killSourceOutput(std::stoul(outputs)));
  const std::string monitor = std::string(qd::test::PulseServer::kFirstSink) + ".monitor\n";
  EXPECT_TRUE(qd::test::waitUntil(
      [&] {
        std::string now;
        server_.pactl({"list", "short", "source-outputs"}, &now);
        return now != outputs && server_.recordingSources() == monitor;
      },
      10s));
  auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
  EXPECT_TRUE(countsBeats(3));
}

TEST_F(SystemAudioTest, ServerDeathReturnsToIdleAndALaterStartBeginsAgain) {
  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  {
    auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
    ASSERT_TRUE(countsBeats(1));
    server_.kill();
    // Idle once the last frame is a quarter of a second old.
    EXPECT_TRUE(qd::test::waitUntil([] { return idle(sample()); }, 5s));
  }
  // With the server gone a start writes the loss, then fails at the first stage and says so.
  EXPECT_LT(quillmere_audio_start(), 0);
  ASSERT_EQ(logged_.size(), 2u);
  EXPECT_EQ(logged_[0], "Quillmere Dedad audio: 创建系统音频 Tap (-" +
                            std::to_string(PA_ERR_CONNECTIONTERMINATED) + ")");
  EXPECT_EQ(logged_[1].rfind("Quillmere Dedad audio: 创建系统音频 Tap (", 0), 0u);
  EXPECT_NE(logged_[1], logged_[0]);

  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  EXPECT_TRUE(idle(sample()));  // a new analyser: the count starts again
  auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
  EXPECT_TRUE(countsBeats(2));
}

TEST_F(SystemAudioTest, LostServerIsReportedOnceByStatusAndAStartAfterItsReturnRecords) {
  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  EXPECT_EQ(quillmere_audio_status(), 0);
  server_.kill();
  ASSERT_TRUE(qd::test::waitUntil([] { return quillmere_audio_status() != 0; }, 10s));
  const int32_t lost = quillmere_audio_status();
  EXPECT_EQ(lost, -PA_ERR_CONNECTIONTERMINATED);
  ASSERT_EQ(logged_.size(), 1u);  // however often it is asked
  EXPECT_EQ(logged_[0], "Quillmere Dedad audio: 创建系统音频 Tap (" + std::to_string(lost) + ")");

  quillmere_audio_stop();
  EXPECT_EQ(quillmere_audio_status(), 0);
  EXPECT_EQ(logged_.size(), 1u);
  EXPECT_LT(quillmere_audio_start(), 0);  // nobody there yet
  EXPECT_EQ(quillmere_audio_status(), 0);

  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  EXPECT_EQ(quillmere_audio_status(), 0);
  EXPECT_EQ(server_.recordingSources(),
            std::string(qd::test::PulseServer::kFirstSink) + ".monitor\n");
  auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
  EXPECT_TRUE(countsBeats(2));
  EXPECT_EQ(quillmere_audio_status(), 0);
}

TEST_F(SystemAudioTest, AHungServerHoldsNeitherStartNorStop) {
  startServer();
  server_.freeze();
  auto before = std::chrono::steady_clock::now();
  const int32_t code = quillmere_audio_start();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kCallDeadline);
  EXPECT_EQ(code, -PA_ERR_TIMEOUT);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0], "Quillmere Dedad audio: 创建系统音频 Tap (" + std::to_string(code) + ")");

  server_.thaw();
  ASSERT_EQ(quillmere_audio_start(), 0);
  server_.freeze();
  before = std::chrono::steady_clock::now();
  quillmere_audio_stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kCallDeadline);
  EXPECT_TRUE(idle(sample()));
  server_.thaw();
}

TEST_F(SystemAudioTest, DeadServerIsReconnectedByTheNextStart) {
  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  server_.kill();
  startServer();
  // The policy calls start again (after a resume, say) without a stop in between.
  ASSERT_EQ(quillmere_audio_start(), 0);
  EXPECT_EQ(server_.recordingSources(),
            std::string(qd::test::PulseServer::kFirstSink) + ".monitor\n");
  auto player = server_.play(qd::test::PulseServer::kFirstSink, kicks_);
  EXPECT_TRUE(countsBeats(2));
}

// The codes real failures give, read as the menu reads them: only a server refusing this program is
// about permission; no server, a lost one and a hung one are not.
TEST_F(SystemAudioTest, RealFailuresFallIntoTheirKinds) {
  using qd::audio::AudioFailureKind;
  using qd::audio::audioFailureKind;
  EXPECT_EQ(audioFailureKind(quillmere_audio_start()), AudioFailureKind::NoServer);

  startServer();
  ASSERT_EQ(quillmere_audio_start(), 0);
  server_.kill();
  ASSERT_TRUE(qd::test::waitUntil([] { return quillmere_audio_status() != 0; }, 10s));
  EXPECT_EQ(audioFailureKind(quillmere_audio_status()), AudioFailureKind::NoServer);
  quillmere_audio_stop();

  startServer();
  server_.freeze();
  EXPECT_EQ(audioFailureKind(quillmere_audio_start()), AudioFailureKind::NoServer);
  server_.thaw();

  // Over TCP no socket credentials vouch for the caller, so the server asks for its cookie.
  const int port = freeLocalPort();
  ASSERT_NE(port, 0);
  const std::string serverCookie = server_.dir() + "/server-cookie";
  const std::string strangerCookie = server_.dir() + "/stranger-cookie";
  writeCookie(serverCookie, '\x11');
  writeCookie(strangerCookie, '\x22');
  ASSERT_EQ(server_.pactl({"load-module", "module-native-protocol-tcp",
                           "port=" + std::to_string(port), "listen=127.0.0.1", "auth-anonymous=0",
                           "auth-cookie-enabled=1", "auth-cookie=" + serverCookie}),
            0);
  ScopedEnv tcp("PULSE_SERVER", "tcp:127.0.0.1:" + std::to_string(port));
  {
    ScopedEnv stranger("PULSE_COOKIE", strangerCookie);
    const int32_t refused = quillmere_audio_start();
    EXPECT_EQ(refused, -PA_ERR_ACCESS);
    EXPECT_EQ(audioFailureKind(refused), AudioFailureKind::Permission);
  }
  // The same server with its own cookie: the refusal was the permission and nothing else.
  ScopedEnv member("PULSE_COOKIE", serverCookie);
  EXPECT_EQ(quillmere_audio_start(), 0);
}

}  // namespace
