#include "win/Win32FileChooser.h"

#include <algorithm>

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

OPENFILENAMEW OpenFileRequest(HWND owner, const std::wstring& systemFilter, const std::wstring& directory,
                              std::vector<wchar_t>& path) {
  std::fill(path.begin(), path.end(), L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = systemFilter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
  // The extension the program always gave; the system takes it as it is.
  dialog.lpstrDefExt = L"*.*";
  // No OFN_NOCHANGEDIR: the current directory follows the user's choice.
  dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
  return dialog;
}

std::string CWin32FileChooser::ChooseFile(const std::string& filter, const std::string& initialDirectory) {
  const std::wstring systemFilter = SystemFilterOf(filter);
  const std::wstring directory = WideFromUtf8(initialDirectory);
  std::vector<wchar_t> path(32768);
  OPENFILENAMEW dialog = OpenFileRequest(m_Owner, systemFilter, directory, path);
  if (!GetOpenFileNameW(&dialog)) return {};
  return Utf8FromWide(path.data());
}

}  // namespace zarvo
