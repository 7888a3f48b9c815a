#pragma once
// The application's icon (icon 128), from the PNGs built into the program.
#include <QIcon>

namespace zarvo {

inline constexpr int kIconSizes[] = {16, 24, 32, 48, 256};

QIcon ApplicationIcon();

}  // namespace zarvo
