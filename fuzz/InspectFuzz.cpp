// Fuzzes the inspection of an image file as the command line runs it
// ("zarvo-update inspect FILE", as text and with --json): the file is opened
// and streamed through ImageFile, its header decoded and checked, its CRC-32
// computed block by block, and the report written. The input is the file; each
// run writes it to one file per process in the temporary folder (TMPDIR).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/Commands.h"
#include "image/VersionText.h"
#include "wire/Crc.h"

using namespace zarvo;

namespace {

class ScratchFile {
 public:
  ScratchFile()
      : m_Path(std::filesystem::temp_directory_path() / ("zarvo-fuzz-inspect-" + std::to_string(::getpid()) + ".dat")) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(m_Path, ignored);
  }
  std::string Path() const { return m_Path.string(); }

 private:
  std::filesystem::path m_Path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile file;
  {
    std::ofstream out(file.Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();  // the scratch folder is not writable: no run would mean anything
  }

  // The file exists, so the only outcomes are a fit image and a refused one.
  std::ostringstream textOut, textErr;
  cli::COutput text(textOut, textErr, false, false);
  const int code = cli::RunInspect(file.Path(), text);
  if (code != cli::kExitOk && code != cli::kExitImageRefused) std::abort();

  // --json: one object that parses back, with the same verdict, and the CRC-32
  // that the streamed read of the file gave equals that of the bytes at once.
  std::ostringstream jsonOut, jsonErr;
  cli::COutput json(jsonOut, jsonErr, true, false);
  if (cli::RunInspect(file.Path(), json) != code) std::abort();
  const auto object = nlohmann::json::parse(jsonOut.str(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) std::abort();
  if (object.value("crc32", std::string()) != FormatCrc32(ComputeCrc32(ByteSpan(data, size)))) std::abort();
  if (object.value("problems", nlohmann::json::array()).empty() != (code == cli::kExitOk)) std::abort();
  return 0;
}
