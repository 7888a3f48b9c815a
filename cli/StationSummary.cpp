/*
 * Appends lines to a CSV summary that may already hold earlier ones. Open has to succeed first;
 * Append then hands the fields to WriteLine, which quotes each with CsvField. The order of the
 * fields in Append must stay that of the columns in kHeader.
 */
#include "cli/StationSummary.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Utf8Path.h"
#include "ui/Catalogue.h"

namespace zarvo::cli {

// Quotes only where a comma, quote or line break requires it, and doubles inner quotes: a,"b"
// becomes "a,""b""".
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
  // Must be found out before opening, which creates a missing file. An existing empty file gets
  // the header too.
  const bool fresh = !std::filesystem::exists(file, sizeError) || std::filesystem::file_size(file, sizeError) == 0;
  if (std::filesystem::is_directory(file, sizeError)) {
    *error = Tr("cannot write the summary {path}: it is a folder", {{"path", path}});
    return false;
  }
  // Cleared so that an error left by an earlier call is not given as the reason.
  errno = 0;
  m_File.open(file, std::ios::binary | std::ios::app);
  if (!m_File) {
    *error = errno ? Tr("cannot write the summary {path}: {reason}", {{"path", path}, {"reason", std::strerror(errno)}})
                   : Tr("cannot write the summary {path}", {{"path", path}});
    return false;
  }
  if (fresh) {
    m_File << kHeader << "\r\n" << std::flush;
    if (!m_File) {
      *error = Tr("cannot write the summary {path}", {{"path", path}});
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
  // The flush above brings a write error, such as a full disk, to light for this line instead of a
  // later one.
  return static_cast<bool>(m_File);
}

bool CSummaryFile::Append(const SummaryLine& line) {
  return WriteLine({line.time, line.port, line.identity, line.oldVersion, line.newVersion, line.result, line.reason,
                    line.finishedCutShort});
}

}  // namespace zarvo::cli
