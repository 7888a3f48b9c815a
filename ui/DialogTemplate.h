#pragma once
// The main dialog's template, written once: its size, its font and its
// fourteen controls in template order (the first thirteen, then the status
// line under the bar), which is also the creation order and
// the tab order. The Qt window builds itself from this table; the Windows
// programs take the same dialog from res/zarvo-update.rc, and a test holds the
// two against each other. Coordinates are dialog units. The labels are fixed
// English texts whatever the user's language.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "ui/ResourceIds.h"

namespace zarvo {

inline constexpr int kDialogTemplateId = IDD_UPDATE_DIALOG;
inline constexpr int kDialogWidthUnits = 483;
// The first thirteen controls fill 174 units; the status line under the bar
// adds a row.
inline constexpr int kDialogHeightUnits = 188;
inline constexpr int kDialogFontPoints = 9;
inline constexpr int kDialogFontWeight = 400;
// SimSun by its Chinese name, as the template asks for it.
inline constexpr std::string_view kDialogFontFace = "宋体";
// The caption until the dialog's initialisation sets the title.
inline constexpr std::string_view kTemplateCaption = "s";

// A place in dialog units: one horizontal unit is a quarter of the font's
// average character width, one vertical unit an eighth of its height.
struct DialogRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend constexpr bool operator==(const DialogRect&, const DialogRect&) = default;
};

// The edits are all read-only and scroll sideways; the progress bar has a border.
enum class ControlKind { ProgressBar, PushButton, StaticCentred, StaticLeft, Edit };

// Id of the statics that nothing looks up by a number of their own.
inline constexpr int kStaticId = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;  // UTF-8
  DialogRect rect;
  // The control's name: the Qt window's object name, and how the page finds
  // each control's text.
  std::string_view name;
};

inline constexpr std::array<ControlTemplate, 14> kDialogControls{{
    {IDC_PROGRESS, ControlKind::ProgressBar, "", {7, 153, 406, 14}, "progressBar"},
    {IDC_UPDATE, ControlKind::PushButton, "Update", {429, 152, 47, 15}, "updateButton"},
    {kStaticId, ControlKind::StaticCentred, "Updated successful!", {182, 135, 85, 12}, "successLabel"},
    {IDC_OPEN, ControlKind::PushButton, "Open", {429, 7, 47, 15}, "openButton"},
    {IDC_FILE_NAME, ControlKind::Edit, "", {105, 7, 317, 14}, "fileNameEdit"},
    {kStaticId, ControlKind::StaticLeft, "UFW CRC32\uFF1A", {7, 34, 67, 12}, "crcLabel"},
    {IDC_CRC, ControlKind::Edit, "", {106, 33, 75, 14}, "crcEdit"},
    {kStaticId, ControlKind::StaticLeft, "UFW File\uFF1A", {7, 7, 46, 14}, "fileNameLabel"},
    {kStaticId, ControlKind::StaticLeft, "UFW Version\uFF1A", {7, 55, 55, 9}, "imageVersionLabel"},
    {IDC_IMAGE_VERSION, ControlKind::Edit, "", {106, 55, 74, 14}, "imageVersionEdit"},
    {kStaticId, ControlKind::StaticLeft, "Controller Version\uFF1A", {7, 83, 81, 8}, "deviceVersionLabel"},
    {IDC_DEVICE_VERSION, ControlKind::Edit, "", {106, 81, 74, 14}, "deviceVersionEdit"},
    // Three lines high, so that the third shows whole.
    {kStaticId, ControlKind::StaticLeft,
     "Tip: \n1. Disconnect the NS console before update.\n2. Connect to PC via USB cable.", {133, 106, 343, 24}, "tipLabel"},
    // What the run does now, or how it ended: set by the run, empty at first.
    {IDC_STATUS, ControlKind::StaticLeft, "", {7, 171, 469, 10}, "statusLine"},
}};

// The label of the edit at index `edit`: the left-aligned static on its row,
// to its left. None for the other controls.
constexpr std::optional<std::size_t> LabelOf(std::size_t edit) {
  const ControlTemplate& e = kDialogControls[edit];
  if (e.kind != ControlKind::Edit) return std::nullopt;
  for (std::size_t i = 0; i < kDialogControls.size(); ++i) {
    const ControlTemplate& l = kDialogControls[i];
    const bool sameRow = l.rect.y < e.rect.y + e.rect.height && e.rect.y < l.rect.y + l.rect.height;
    if (l.kind == ControlKind::StaticLeft && sameRow && l.rect.x + l.rect.width <= e.rect.x) return i;
  }
  return std::nullopt;
}

}  // namespace zarvo
