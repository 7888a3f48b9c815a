#include "win/Win32FileChooser.h"

#include <commdlg.h>

#include <vector>

#include "hid/win32/WideText.h"

namespace zarvo {

std::wstring SystemFilterOf(const std::string& filter) {
  std::wstring wide = WideFromUtf8(filter);
  for (wchar_t& c : wide)
    if (c == L'|') c = L'\0';
  // Two zeros end the list even when the text lacks its closing bars.
  wide.append(2, L'\0');
  return wide;
}

std::string CWin32FileChooser::ChooseFile(const std::string& filter, const std::string& initialDirectory) {
  const std::wstring systemFilter = SystemFilterOf(filter);
  const std::wstring directory = WideFromUtf8(initialDirectory);
  std::vector<wchar_t> path(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = m_Owner;
  dialog.lpstrFilter = systemFilter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetOpenFileNameW(&dialog)) return {};
  return Utf8FromWide(path.data());
}

}  // namespace zarvo
