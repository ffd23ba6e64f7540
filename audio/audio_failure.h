#pragma once
// Why a start of system audio failed: the stage that failed and its status.

#include <cstdint>
#include <string>

namespace qd::audio {

// Stage texts, shown to the user through the status menu's error line and written to the log.
inline constexpr const char* kStageConnectServer = "创建系统音频 Tap";
inline constexpr const char* kStageReadFormat = "读取音频格式";
inline constexpr const char* kStageUnsupportedFormat = "音频格式不支持";
inline constexpr const char* kStageCreateStream = "创建音频输入";
inline constexpr const char* kStageConnectStream = "连接音频输入";
inline constexpr const char* kStageStartReading = "开始读取系统音频";

struct AudioFailure {
  const char* operation = "";
  std::int32_t status = -1;  // the negated PulseAudio error code, or -1

  // "operation (status)", e.g. "读取音频格式 (-5)".
  std::string description() const {
    return std::string(operation) + " (" + std::to_string(status) + ")";
  }
};

}  // namespace qd::audio
