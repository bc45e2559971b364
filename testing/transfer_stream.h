// The host's side of instanceTransfer for tests: a byte stream that a save appends to and a load
// reads from, logging every request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module/host_interface.h"

struct TransferStream {
  struct Request {
    const void* buffer;
    std::int32_t byteCount;
  };
  std::vector<unsigned char> bytes;  // what a save wrote, or what a load reads
  std::size_t readPosition = 0;
  std::vector<Request> requests;

  // Saving: appends the buffer's bytes.
  static int save(void* hostData, void* buffer, std::int32_t byteCount) {
    auto& stream = *static_cast<TransferStream*>(hostData);
    stream.requests.push_back({buffer, byteCount});
    const auto* from = static_cast<const unsigned char*>(buffer);
    stream.bytes.insert(stream.bytes.end(), from, from + byteCount);
    return 0;
  }

  // Loading: fills the buffer from the stream; when the stream runs out, only what is left is
  // written and the rest of the buffer stays as it was (a short or failed read).
  static int load(void* hostData, void* buffer, std::int32_t byteCount) {
    auto& stream = *static_cast<TransferStream*>(hostData);
    stream.requests.push_back({buffer, byteCount});
    const std::size_t left = stream.bytes.size() - stream.readPosition;
    const std::size_t count = static_cast<std::size_t>(byteCount) < left ? byteCount : left;
    if (count > 0) std::memcpy(buffer, stream.bytes.data() + stream.readPosition, count);
    stream.readPosition += count;
    return count == static_cast<std::size_t>(byteCount) ? 0 : -1;
  }

  TransferState state(TransferRoutine routine, std::int32_t mode = 0) { return TransferState{mode, this, routine}; }
};

// The 33-byte stored block of these settings: sample, l_size, use_prefix and the prefix (at most 16
// characters, the rest of its 17 bytes zero), little-endian as on x86.
inline std::vector<unsigned char> settingsBlock(std::int32_t sample, double lSize, std::int32_t usePrefix = 0,
                                                const char* prefix = "") {
  std::vector<unsigned char> block(33, 0);
  std::memcpy(block.data(), &sample, 4);
  std::memcpy(block.data() + 4, &lSize, 8);
  std::memcpy(block.data() + 12, &usePrefix, 4);
  std::memcpy(block.data() + 16, prefix, std::min<std::size_t>(std::strlen(prefix), 16));
  return block;
}
