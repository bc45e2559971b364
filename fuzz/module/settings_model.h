// What an instance's settings must be after a load and panel edits, worked out from the rules of the
// 33-byte settings block and of the panel alone, never from the module's code. Kept as the block a
// save must then write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SettingsModel {
 public:
  static constexpr std::size_t kBlockBytes = 33;
  using Block = std::array<std::uint8_t, kBlockBytes>;
  // Where each setting lies in the block.
  static constexpr std::size_t kSampleAt = 0, kEdgeLengthAt = 4, kUsePrefixAt = 12, kPrefixAt = 16;
  static constexpr std::size_t kPrefixBytes = 17, kPrefixCharacters = 16;
  // The panel's control of each setting.
  static constexpr std::uint32_t kSampleControl = 0x8001, kEdgeLengthControl = 0x8002, kUsePrefixControl = 0x8003,
                                 kPrefixControl = 0x8004;

  // A new instance: sample 6, l_size 1.0, use_prefix 0, an empty prefix whose other bytes are zero.
  SettingsModel();

  // A load whose transfer routine reads from `stream` in four reads, of 4, 8, 4 and 17 bytes, into
  // the four fields; a read past the stream's end takes what is left and leaves the rest of its field
  // as it was. The prefix's last byte then ends the text.
  void load(const std::vector<std::uint8_t>& stream);

  // What the panel's set callback must answer for `id`, having done to the settings what it must:
  // `value` holds 4 bytes for the sample and the use-prefix switch, 8 for the edge length, a
  // NUL-terminated text for the prefix.
  int panelSet(std::uint32_t id, const void* value);

  const Block& block() const { return block_; }
  std::int32_t sample() const;
  double edgeLength() const;
  std::int32_t usePrefix() const;
  std::string prefix() const;  // up to its first NUL

 private:
  Block block_{};
};

// Whether a light named `name` (null: the host gave no name) passes the prefix filter: the prefix
// without its leading spaces is not empty and the name begins with it, character for character.
bool prefixAdmits(const std::string& prefix, const char* name);
