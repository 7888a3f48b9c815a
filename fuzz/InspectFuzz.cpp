// Fuzzes the inspection of an image file as the command line runs it
// ("zarvo-update inspect FILE", as text and with --json): the file is opened
// and streamed through CImageFile, its header decoded and checked, its CRC-32
// computed block by block, and the report, which names the file, written.
//
// Input: byte 0 gives the length (modulo 32) of a part of the file's name, the
// bytes after it are that part (any bytes but '/' and NUL, which become '_'),
// the rest is the file. Each run writes the file into a scratch folder of its
// process in the temporary folder (TMPDIR) and removes it again.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

class CScratchFolder {
 public:
  CScratchFolder()
      : m_Path(std::filesystem::temp_directory_path() / ("zarvo-fuzz-inspect-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_Path);
  }
  ~CScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
  }
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CScratchFolder folder;
  if (size < 1) return 0;
  const std::size_t nameLength = std::min<std::size_t>(data[0] % 32, size - 1);
  std::string name = "image-";
  for (std::size_t i = 1; i <= nameLength; ++i) name += (data[i] == '/' || data[i] == 0) ? '_' : static_cast<char>(data[i]);
  name += ".dat";
  const ByteSpan contents(data + 1 + nameLength, size - 1 - nameLength);
  // The tool keeps paths as the bytes the system gives it; so does the file here.
  const std::string path = folder.Path().string() + "/" + name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    if (!out) std::abort();  // the scratch folder is not writable: no run would mean anything
  }

  // The file exists, so the only outcomes are a fit image and a refused one.
  std::ostringstream textOut, textErr;
  cli::COutput text(textOut, textErr, false, false);
  const int code = cli::RunInspect(path, text);
  if (code != cli::kExitOk && code != cli::kExitImageRefused) std::abort();

  // --json: one object that parses back, with the same verdict, and the CRC-32
  // that the streamed read of the file gave equals that of the bytes at once.
  std::ostringstream jsonOut, jsonErr;
  cli::COutput json(jsonOut, jsonErr, true, false);
  if (cli::RunInspect(path, json) != code) std::abort();
  const auto object = nlohmann::json::parse(jsonOut.str(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) std::abort();
  if (object.value("crc32", std::string()) != FormatCrc32(ComputeCrc32(contents))) std::abort();
  if (object.value("problems", nlohmann::json::array()).empty() != (code == cli::kExitOk)) std::abort();
  std::remove(path.c_str());
  return 0;
}
