#include "gui/QtTranslations.h"

#include <QLibraryInfo>

#include "base/DebugOutput.h"
#include "ui/Texts.h"

namespace zarvo {

std::unique_ptr<QTranslator> LoadQtTranslations(unsigned language) {
  if (language != kLanguageChinesePrc) return nullptr;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
    DebugOutput("Qt's Chinese translations not found in " + folder.toStdString() + "\n");
    return nullptr;
  }
  return translator;
}

}  // namespace zarvo
