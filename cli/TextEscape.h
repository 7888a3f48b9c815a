#pragma once
// What the command line writes for people. A file name or device path is
// bytes chosen by someone else: a line break or a terminal escape in it must
// not start a line of its own or recolour the terminal. JSON output has its
// own escaping and takes the names as they are.
#include <string>
#include <string_view>

#include "cli/Output.h"

namespace zarvo::cli {

// Standard output that could not be written (a full disk, a closed pipe).
inline constexpr int kExitCannotWriteOutput = 74;

// The text with control characters as \n, \t, \r or \xNN, bytes that are not
// UTF-8 as \xNN, and (except on Windows, where it separates folders and a
// name cannot hold control characters) a backslash as \\.
std::string Escaped(std::string_view text);

// The columns a text takes on a terminal: Chinese characters and full-width
// signs take two, UTF-8 continuation bytes none, every other character one.
std::size_t TerminalColumns(std::string_view text);
// The longest start of text that takes at most columns.
std::string FitColumns(const std::string& text, std::size_t columns);
// text padded with spaces to width columns.
std::string PadColumns(const std::string& text, std::size_t width);
// One line of a labelled report ("version:       v2.05"), the values of all
// reports in one column.
std::string Labelled(const std::string& label, const std::string& value);

// Flushes standard output; when what was written did not reach it, says so
// and returns kExitCannotWriteOutput instead of exitCode, so that a script
// never takes a result it did not receive for a success.
int FinishOutput(COutput& output, int exitCode);

}  // namespace zarvo::cli
