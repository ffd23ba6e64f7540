#pragma once
// Why a start of system audio failed: the stage that failed and its status; and what the status
// of a failed start or of a lost capture means to the user.

#include <pulse/def.h>

#include <cstdint>
#include <string>

namespace qd::audio {

// Stage texts, written to the log with the failure's status.
inline constexpr const char* kStageConnectServer = "创建系统音频 Tap";
inline constexpr const char* kStageReadFormat = "读取音频格式";
inline constexpr const char* kStageUnsupportedFormat = "音频格式不支持";
inline constexpr const char* kStageCreateStream = "创建音频输入";
inline constexpr const char* kStageConnectStream = "连接音频输入";
inline constexpr const char* kStageStartReading = "开始读取系统音频";

struct AudioFailure {
  const char* operation = "";
  std::int32_t status = -PA_ERR_UNKNOWN;  // always a negated PulseAudio error code

  // "operation (status)", e.g. "读取音频格式 (-5)".
  std::string description() const {
    return std::string(operation) + " (" + std::to_string(status) + ")";
  }
};

// What the user can do about a failure, which decides what the menu says and whether trying again
// by itself can help.
enum class AudioFailureKind {
  None,        // status 0
  Permission,  // the server refused this program; only the user's settings change that
  NoServer,    // no server answers: none runs, it went away, or it hangs; it may come back
  Other,       // the server answers but capture could not be set up on it
};

inline AudioFailureKind audioFailureKind(std::int32_t status) {
  switch (status) {
    case 0:
      return AudioFailureKind::None;
    case -PA_ERR_ACCESS:
    case -PA_ERR_AUTHKEY:
      return AudioFailureKind::Permission;
    case -PA_ERR_CONNECTIONREFUSED:
    case -PA_ERR_CONNECTIONTERMINATED:
    case -PA_ERR_KILLED:
    case -PA_ERR_INVALIDSERVER:
    case -PA_ERR_TIMEOUT:
      return AudioFailureKind::NoServer;
    default:
      return AudioFailureKind::Other;
  }
}

}  // namespace qd::audio
