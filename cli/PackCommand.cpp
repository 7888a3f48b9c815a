#include <fstream>
#include <iterator>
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
  const std::vector<std::uint8_t> payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (payload.empty()) {
    output.Err() << "zarvo-update: " << options.payloadPath << " is empty; an image needs a payload\n";
    return kExitImageRefused;
  }
  if (payload.size() > 0xFFFFFFFFu - kHeaderSize) {
    output.Err() << "zarvo-update: " << options.payloadPath << " is too large for an image\n";
    return kExitImageRefused;
  }
  qv_firmware_header header;
  header.version = options.version;
  header.beta = options.beta;
  header.pid = options.pid;
  header.fileContent = static_cast<std::uint32_t>(payload.size());
  // By default the erase starts where the loader for this product code writes.
  header.eraseAddress = options.eraseAddress.value_or(AddressesForProductCode(options.pid).writeBase);
  const auto headerBytes = EncodeHeader(header);

  std::ofstream out(PathFromUtf8(options.outputPath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(headerBytes.data()), static_cast<std::streamsize>(headerBytes.size()));
  out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  out.close();
  if (!out) {
    output.Err() << "zarvo-update: cannot write " << options.outputPath << '\n';
    return kExitCannotCreate;
  }
  if (output.Json())
    output.Out() << JsonText({{"path", options.outputPath}, {"fileContent", header.fileContent}}) << '\n';
  else
    output.Out() << "wrote " << options.outputPath << " (" << header.fileContent << " payload bytes)\n";
  return kExitOk;
}

}  // namespace zarvo::cli
