#include "QtTranslationUnit.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace doorlock {

bool InstallQtChineseTranslation(QCoreApplication& application) {
    auto translator = std::make_unique<QTranslator>();
    const QString name = QStringLiteral("qtbase_zh_CN");
    if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        !translator->load(name, QStringLiteral(":/translations")))
        return false;
    // The application owns it from here and removes it when it goes.
    translator->setParent(&application);
    return QCoreApplication::installTranslator(translator.release());
}

}  // namespace doorlock
