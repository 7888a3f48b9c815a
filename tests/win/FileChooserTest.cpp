// The system's open-file dialog as "Open" asks for it: the request, and the
// current directory following the folder that the user chose.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hid/win32/WideText.h"
#include "tests/win/DialogRig.h"
#include "win/Win32FileChooser.h"
// After the Windows headers.
#include <dlgs.h>

namespace zarvo::test {
namespace {

TEST(WinFileChooser, Request) {
  const std::wstring filter = SystemFilterOf("UFW File(*.dat)|*.dat||");
  const std::wstring directory = L"C:\\images";
  std::vector<wchar_t> path(260, L'x');  // a name left from before is not offered
  const OPENFILENAMEW request = OpenFileRequest(nullptr, filter, directory, path);
  EXPECT_EQ(request.lStructSize, sizeof(OPENFILENAMEW));
  // Without OFN_NOCHANGEDIR and OFN_FILEMUSTEXIST.
  EXPECT_EQ(request.Flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER));
  EXPECT_EQ(std::wstring(request.lpstrDefExt), L"*.*");
  EXPECT_EQ(request.lpstrFile, path.data());
  EXPECT_EQ(request.nMaxFile, path.size());
  EXPECT_EQ(path[0], L'\0');
  EXPECT_EQ(std::wstring(request.lpstrFilter, filter.size()), std::wstring(L"UFW File(*.dat)\0*.dat\0\0\0\0", 25));
  EXPECT_EQ(request.nFilterIndex, 1u);
  EXPECT_EQ(std::wstring(request.lpstrInitialDir), directory);
  EXPECT_EQ(OpenFileRequest(nullptr, filter, L"", path).lpstrInitialDir, nullptr);
}

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, buffer);
  return buffer;
}

// A user picks a file in another folder: "Open" returns its path, and the
// next "Open" (which starts in the current directory) starts in that folder.
// With OFN_NOCHANGEDIR the system would put the old directory back.
TEST(WinFileChooser, ChosenFolderBecomesTheCurrentDirectory) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = temp + (L"zarvo-chooser-" + std::to_wstring(GetCurrentProcessId()));
  const std::wstring file = folder + L"\\image.dat";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  const std::wstring before = CurrentDirectory();
  ASSERT_NE(before, folder);

  std::promise<DWORD> started;
  auto threadId = started.get_future();
  std::atomic<bool> done{false};
  std::string chosen;
  std::thread thread([&] {
    started.set_value(GetCurrentThreadId());
    CWin32FileChooser chooser(nullptr);
    chosen = chooser.ChooseFile("UFW File(*.dat)|*.dat||", Utf8FromWide(before));
    done = true;
  });
  const DWORD chooserThread = threadId.get();
  HWND dialog = nullptr;
  const bool shown = WaitFor([&] {
    const auto windows = TopWindowsOfThread(chooserThread);
    dialog = windows.empty() ? nullptr : windows.front();
    return dialog != nullptr;
  });
  if (shown) {
    // The user goes into the folder, then picks the file there, both by
    // typing into the name box and pressing "Open".
    HWND name = GetDlgItem(dialog, cmb13);
    if (!name) name = GetDlgItem(dialog, edt1);
    EXPECT_NE(name, nullptr);
    SetWindowTextW(name, folder.c_str());
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    SetWindowTextW(name, L"image.dat");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  const bool returned = WaitFor([&] { return done.load(); }, 10000);
  if (!returned) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  thread.join();
  const std::wstring after = CurrentDirectory();
  SetCurrentDirectoryW(before.c_str());
  DeleteFileW(file.c_str());
  RemoveDirectoryW(folder.c_str());

  ASSERT_TRUE(shown);
  ASSERT_TRUE(returned);
  EXPECT_EQ(chosen, Utf8FromWide(file));
  EXPECT_EQ(after, folder);
}

}  // namespace
}  // namespace zarvo::test
