#pragma once
// Writes test signals as WAV files for players and for the analyse command.

#include <string>
#include <vector>

namespace qd::test {

// 16-bit mono PCM WAV.
void writeWav16(const std::string& path, const std::vector<float>& samples, unsigned rate);

}  // namespace qd::test
