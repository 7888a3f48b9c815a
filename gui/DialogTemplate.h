#pragma once
// The main dialog's template: its size, its font and its thirteen controls in
// template order, which is also the creation order and the tab order.
// Coordinates are dialog units (DialogUnits.h). The labels are fixed English
// texts whatever the user's language.
#include <array>
#include <string_view>

#include <QString>
#include <QStringList>

#include "gui/DialogUnits.h"

class QFont;

namespace zarvo {

inline constexpr int kDialogWidthUnits = 483;
inline constexpr int kDialogHeightUnits = 174;
inline constexpr int kDialogFontPoints = 9;
// The caption until the dialog's initialisation sets the title.
inline constexpr std::string_view kTemplateCaption = "s";

enum class ControlKind { ProgressBar, PushButton, StaticCentred, StaticLeft, Edit };

// Id of the statics that nothing looks up by a number of their own.
inline constexpr int kStaticId = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;  // UTF-8
  DialogRect rect;
  // Object name of the controls that the window operations reach; empty for
  // the labels.
  std::string_view name;
};

inline constexpr std::array<ControlTemplate, 13> kDialogControls{{
    {1003, ControlKind::ProgressBar, "", {7, 153, 406, 14}, "progressBar"},
    {1007, ControlKind::PushButton, "Update", {429, 152, 47, 15}, "updateButton"},
    {kStaticId, ControlKind::StaticCentred, "Updated successful!", {182, 135, 85, 12}, "successLabel"},
    {1009, ControlKind::PushButton, "Open", {429, 7, 47, 15}, "openButton"},
    {1010, ControlKind::Edit, "", {105, 7, 317, 14}, "fileNameEdit"},
    {kStaticId, ControlKind::StaticLeft, "UFW CRC32\uFF1A", {7, 34, 67, 12}, ""},
    {1011, ControlKind::Edit, "", {106, 33, 75, 14}, "crcEdit"},
    {kStaticId, ControlKind::StaticLeft, "UFW File\uFF1A", {7, 7, 46, 14}, ""},
    {kStaticId, ControlKind::StaticLeft, "UFW Version\uFF1A", {7, 55, 55, 9}, ""},
    {1013, ControlKind::Edit, "", {106, 55, 74, 14}, "imageVersionEdit"},
    {kStaticId, ControlKind::StaticLeft, "Controller Version\uFF1A", {7, 83, 81, 8}, ""},
    {1014, ControlKind::Edit, "", {106, 81, 74, 14}, "deviceVersionEdit"},
    {kStaticId, ControlKind::StaticLeft,
     "Tip: \n1. Disconnect the NS console before update.\n2. Connect to PC via USB cable.", {133, 106, 343, 23}, ""},
}};

// 9-point SimSun ("宋体") where the system has it, else a 9-point family that
// covers Simplified Chinese (the system's default family if it does), else
// the system's default font at 9 points. Normal weight, upright.
QFont DialogFont();
// DialogFont's choice of family among the installed ones, the subset that
// covers Simplified Chinese, and the system's default family.
QString ChooseDialogFontFamily(const QStringList& installed, const QStringList& simplifiedChinese,
                               const QString& systemFamily);

}  // namespace zarvo
