#pragma once
// Qt's own texts (the file dialog, the standard buttons) in the language the
// window's texts use.
#include <memory>

#include <QTranslator>

namespace zarvo {

// Qt's translations for the language id (2052: qtbase_zh_CN from Qt's
// translations folder), or null for English and when they cannot be loaded;
// Qt then speaks English.
std::unique_ptr<QTranslator> LoadQtTranslations(unsigned language);

}  // namespace zarvo
