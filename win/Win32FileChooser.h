#pragma once
// The system's open-file dialog, owned by the main dialog.
#include "hid/win32/Win32.h"
#include "ui/WindowOps.h"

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

}  // namespace zarvo
