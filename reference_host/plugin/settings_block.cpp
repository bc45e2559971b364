/*
 * Moves a surface's settings between the module and the host as a byte block. Saving and loading
 * each wrap a TransferStream in a TransferState and hand it to the module's routine, which calls
 * transferBytes back for every write or read. toHex and fromHex turn the block into text and back.
 */
#include "reference_host/plugin/settings_block.h"

#include <cctype>
#include <cstring>

#include "reference_host/scene/message_text.h"

namespace {

// The host's side of a transfer: a byte stream that the module's routine reads from or writes to.
struct TransferStream {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
  bool saving = false;
};

// The module calls this for every transfer, reading or writing. It returns byteCount unchanged
// even for reads past the end of the block, so the module never sees a short transfer. A zero or
// negative count, or a null buffer, transfers nothing and returns 0.
int transferBytes(void* hostData, void* buffer, std::int32_t byteCount) {
  auto& stream = *static_cast<TransferStream*>(hostData);
  if (byteCount <= 0 || buffer == nullptr) return 0;
  const auto count = static_cast<std::size_t>(byteCount);
  auto* data = static_cast<std::uint8_t*>(buffer);
  if (stream.saving) {
    stream.bytes.insert(stream.bytes.end(), data, data + count);
  } else {
    // Past the end of the block a reader gets zeros, never stale memory.
    for (std::size_t i = 0; i < count; ++i) {
      data[i] = stream.position < stream.bytes.size() ? stream.bytes[stream.position] : 0;
      ++stream.position;
    }
  }
  return byteCount;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::uint8_t> saveSettingsBlock(const InstanceRoutines& routines, ShaderInstance* instance) {
  TransferStream stream;
  stream.saving = true;
  const TransferState state{0, &stream, transferBytes};
  routines.save(instance, &state);
  return stream.bytes;
}

void loadSettingsBlock(const InstanceRoutines& routines, ShaderInstance* instance,
                       const std::vector<std::uint8_t>& block) {
  // The size is checked before the module is called, so a block of the wrong length never reaches
  // the load routine. For example, 32 bytes (64 hex digits) are refused here.
  if (block.size() != kSavedSettingsBytes) {
    throw SettingsBlockError("a saved settings block has " + std::to_string(kSavedSettingsBytes) + " bytes (" +
                             std::to_string(2 * kSavedSettingsBytes) + " hex digits), this one has " +
                             std::to_string(block.size()));
  }
  TransferStream stream;
  stream.bytes = block;
  const TransferState state{0, &stream, transferBytes};
  routines.load(instance, &state);
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::vector<std::uint8_t> fromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  // i moves on by one over whitespace and by two over each byte. So "0a ff" gives {0x0a, 0xff},
  // while "0 a" fails at character 1 because that byte's second character is a space.
  for (std::size_t i = 0; i < text.size();) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const int high = hexDigit(text[i]);
    const int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      throw SettingsBlockError("not a hexadecimal byte at character " + std::to_string(i + 1) + " of \"" +
                               shownText(text) + "\"");
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return bytes;
}
