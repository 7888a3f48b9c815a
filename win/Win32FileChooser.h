#pragma once
// The system's open-file dialog, owned by the main dialog.
#include <string>
#include <vector>

#include "hid/win32/Win32.h"
#include "ui/WindowOps.h"
// After the Windows headers.
#include <commdlg.h>

namespace zarvo {

class CWin32FileChooser final : public IFileChooser {
 public:
  explicit CWin32FileChooser(HWND owner) : m_Owner(owner) {}
  std::string ChooseFile(const std::string& filter, const std::string& initialDirectory) override;

 private:
  HWND m_Owner;
};

// "label(*.dat)|*.dat||" as the system's dialog takes it: the parts separated
// by zero characters, the list ended by two.
std::wstring SystemFilterOf(const std::string& filter);

// The request to the system's dialog: no file name to start with, the filter,
// the initial directory (none when empty). The strings and the buffer for the
// chosen path must outlive the request. The dialog changes the process's
// current directory to the folder the user chose, so the next "Open" (which
// passes the current directory) starts there.
OPENFILENAMEW OpenFileRequest(HWND owner, const std::wstring& systemFilter, const std::wstring& directory,
                              std::vector<wchar_t>& path);

}  // namespace zarvo
