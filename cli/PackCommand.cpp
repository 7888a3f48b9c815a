#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/Commands.h"
#include "image/FirmwareHeader.h"
#include "image/ImageFile.h"
#include "protocol/AddressTable.h"

namespace zarvo::cli {

int RunPack(const PackOptions& options, COutput& output) {
  std::ifstream in(PathFromUtf8(options.payloadPath), std::ios::binary);
  if (!in) {
    output.Err() << "zarvo-update: cannot read " << options.payloadPath << '\n';
    return kExitCannotRead;
  }
  // The payload is copied block by block, so packing a large payload takes no
  // more memory than a small one.
  in.seekg(0, std::ios::end);
  const std::streamoff payloadSize = in.tellg();
  in.seekg(0, std::ios::beg);
  if (payloadSize < 0 || !in) {
    output.Err() << "zarvo-update: cannot read " << options.payloadPath << '\n';
    return kExitCannotRead;
  }
  if (payloadSize == 0) {
    output.Err() << "zarvo-update: " << options.payloadPath << " is empty; an image needs a payload\n";
    return kExitImageRefused;
  }
  if (static_cast<std::uint64_t>(payloadSize) > 0xFFFFFFFFu - kHeaderSize) {
    output.Err() << "zarvo-update: " << options.payloadPath << " is too large for an image\n";
    return kExitImageRefused;
  }
  qv_firmware_header header;
  header.version = options.version;
  header.beta = options.beta;
  header.pid = options.pid;
  header.fileContent = static_cast<std::uint32_t>(payloadSize);
  // By default the erase starts where the loader for this product code writes.
  header.eraseAddress = options.eraseAddress.value_or(AddressesForProductCode(options.pid).writeBase);
  const auto headerBytes = EncodeHeader(header);

  std::ofstream out(PathFromUtf8(options.outputPath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(headerBytes.data()), static_cast<std::streamsize>(headerBytes.size()));
  std::vector<char> block(64 * 1024);
  std::uint64_t copied = 0;
  while (out) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    out.write(block.data(), n);
    copied += static_cast<std::uint64_t>(n);
  }
  out.close();
  if (!out) {
    output.Err() << "zarvo-update: cannot write " << options.outputPath << '\n';
    return kExitCannotCreate;
  }
  if (copied != static_cast<std::uint64_t>(payloadSize)) {
    // The payload changed size while it was copied: the header would lie.
    output.Err() << "zarvo-update: " << options.payloadPath << " changed while it was read\n";
    std::filesystem::remove(PathFromUtf8(options.outputPath));
    return kExitCannotRead;
  }
  if (output.Json())
    output.Out() << JsonText({{"path", options.outputPath}, {"fileContent", header.fileContent}}) << '\n';
  else
    output.Out() << "wrote " << options.outputPath << " (" << header.fileContent << " payload bytes)\n";
  return kExitOk;
}

}  // namespace zarvo::cli
