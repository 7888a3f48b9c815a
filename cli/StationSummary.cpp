#include "cli/StationSummary.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Utf8Path.h"

namespace zarvo::cli {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

bool CSummaryFile::Open(const std::string& path, std::string* error) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code sizeError;
  const bool fresh = !std::filesystem::exists(file, sizeError) || std::filesystem::file_size(file, sizeError) == 0;
  if (std::filesystem::is_directory(file, sizeError)) {
    *error = "cannot write the summary " + path + ": it is a folder";
    return false;
  }
  errno = 0;
  m_File.open(file, std::ios::binary | std::ios::app);
  if (!m_File) {
    *error = "cannot write the summary " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  if (fresh) {
    m_File << kHeader << "\r\n" << std::flush;
    if (!m_File) {
      *error = "cannot write the summary " + path;
      return false;
    }
  }
  return true;
}

bool CSummaryFile::WriteLine(const std::vector<std::string>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + CsvField(fields[i]);
  // CRLF, as CSV readers expect it on every system.
  m_File << text << "\r\n" << std::flush;
  return static_cast<bool>(m_File);
}

bool CSummaryFile::Append(const SummaryLine& line) {
  return WriteLine({line.time, line.port, line.identity, line.oldVersion, line.newVersion, line.result, line.reason});
}

}  // namespace zarvo::cli
