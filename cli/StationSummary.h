#pragma once
// `watch --summary FILE`: one CSV line per controller handled, appended and
// flushed as soon as it has ended, so that a station that loses its power
// or is killed keeps the record of every controller before that. A file
// that is new or empty gets the header line first; an earlier station's
// lines stay.
#include <fstream>
#include <string>
#include <vector>

namespace zarvo::cli {

struct SummaryLine {
  std::string time;  // UTC, 2027-01-03T19:30:05Z
  std::string port;
  std::string identity;  // "KindE"; empty when it was never found
  std::string oldVersion, newVersion;
  std::string result;  // the JSON code: ok, image-refused, gone, ...
  std::string reason;  // empty when confirmed
  // The image of a cut-short update this run finished; empty when it wrote
  // the station's own.
  std::string finishedCutShort;
};

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

class CSummaryFile {
 public:
  // Opens the file for appending; on failure says why in *error.
  bool Open(const std::string& path, std::string* error);
  // Writes the line and flushes it; false when it could not be written.
  bool Append(const SummaryLine& line);

  static constexpr const char* kHeader =
      "time,port,identity,old_version,new_version,result,reason,finished_cut_short";

 private:
  bool WriteLine(const std::vector<std::string>& fields);
  std::ofstream m_File;
};

}  // namespace zarvo::cli
