#pragma once
// The transfer of an image's payload, shared by both update sequences: chunks
// of at most 46 bytes in file order, each read from the image once, each sent
// with WriteMemory (image data) and confirmed before the next goes.
#include <cstdint>
#include <string>

#include "ui/Catalogue.h"

namespace zarvo {

// How often one chunk goes out before the run ends, the first sending
// included. A chunk that the controller refuses, answers wrongly or leaves
// unanswered goes again at the same address with the same bytes while tries
// are left; once the controller has gone, nothing goes again.
struct ChunkRetry {
  int attempts;
};
// A standard loader takes the same chunk again: a lost answer costs a resend.
inline constexpr ChunkRetry kChunkedUpdateRetry{5};
// The UFW loader gets each chunk once; the first one not confirmed ends the run.
inline constexpr ChunkRetry kBlockUpdateRetry{1};

struct ChunkNames {
  TrMessage chunk;
  TrMessage writing;
};

struct PayloadTransfer {
  std::uint64_t fileOffset;    // where the first byte sent lies in the image file
  std::uint32_t length;        // the bytes to send; also the size each frame states
  std::uint32_t firstAddress;  // where the first byte goes on the controller
  std::uint32_t skipped;       // payload bytes before the first one sent
  ChunkRetry retry;
  // A chunk as a run's reason names it, "chunk 2 at 0x0801405C", and as the
  // step of writing it, "writing chunk 2 at 0x0801405C".
  ChunkNames (*nameChunk)(int chunk, std::uint32_t address);
};

}  // namespace zarvo
