/*
 * Keeps the 33-byte settings block that a save must write, worked out from the stored stream and
 * the panel edits. A target calls load, then panelSet once per edit, in the host's order, then
 * compares the module's saved bytes and panel fields with block().
 */
#include "fuzz/module/settings_model.h"

#include <cstring>

// Every byte but these starts at zero from block_{}, which gives use_prefix 0 and an empty prefix.
SettingsModel::SettingsModel() {
  block_[kSampleAt] = 6;
  const double one = 1.0;
  std::memcpy(&block_[kEdgeLengthAt], &one, sizeof one);
}

void SettingsModel::load(const std::vector<std::uint8_t>& stream) {
  std::size_t read = 0;
  for (const auto& [at, size] : {std::pair{kSampleAt, std::size_t{4}}, std::pair{kEdgeLengthAt, std::size_t{8}},
                                 std::pair{kUsePrefixAt, std::size_t{4}}, std::pair{kPrefixAt, kPrefixBytes}}) {
    // Takes what is left of the stream, never more. A 10-byte stream fills the sample (4), then 6
    // of the 8 edge-length bytes, and then nothing.
    const std::size_t count = std::min(size, stream.size() - read);
    if (count > 0) std::memcpy(&block_[at], &stream[read], count);
    read += count;
  }
  // Byte 32 ends even a full 17-byte prefix read.
  block_[kPrefixAt + kPrefixCharacters] = 0;
}

int SettingsModel::panelSet(std::uint32_t id, const void* value) {
  switch (id) {
    case kSampleControl:
      std::memcpy(&block_[kSampleAt], value, 4);
      return 1;
    case kEdgeLengthControl:
      std::memcpy(&block_[kEdgeLengthAt], value, 8);
      return 1;
    case kUsePrefixControl:
      std::memcpy(&block_[kUsePrefixAt], value, 4);
      return 1;
    case kPrefixControl: {
      const char* text = static_cast<const char*>(value);
      // Clearing first keeps byte 32 at zero, since at most 16 characters follow.
      std::memset(&block_[kPrefixAt], 0, kPrefixBytes);
      std::memcpy(&block_[kPrefixAt], text, std::min(std::strlen(text), kPrefixCharacters));
      return 1;
    }
    default:
      return 0;
  }
}

std::int32_t SettingsModel::sample() const {
  std::int32_t sample = 0;
  std::memcpy(&sample, &block_[kSampleAt], sizeof sample);
  return sample;
}

double SettingsModel::edgeLength() const {
  double edgeLength = 0.0;
  std::memcpy(&edgeLength, &block_[kEdgeLengthAt], sizeof edgeLength);
  return edgeLength;
}

std::int32_t SettingsModel::usePrefix() const {
  std::int32_t usePrefix = 0;
  std::memcpy(&usePrefix, &block_[kUsePrefixAt], sizeof usePrefix);
  return usePrefix;
}

std::string SettingsModel::prefix() const {
  return std::string(reinterpret_cast<const char*>(&block_[kPrefixAt]));  // the last byte is always 0
}

// A prefix "  Key" admits "Key Spot" but not " Fill". An empty or all-space prefix admits no
// light.
bool prefixAdmits(const std::string& prefix, const char* name) {
  const std::size_t first = prefix.find_first_not_of(' ');
  if (first == std::string::npos || name == nullptr) return false;
  const std::string significant = prefix.substr(first);
  return std::strncmp(name, significant.c_str(), significant.size()) == 0;
}
