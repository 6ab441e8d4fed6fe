#pragma once

class QCoreApplication;

namespace doorlock {

// Loads Qt's own Chinese texts (qtbase_zh_CN from the system's Qt translations) into the
// application, whatever the machine's language: the program speaks Chinese only. False when
// the translation is not installed; Qt's texts then stay English.
bool InstallQtChineseTranslation(QCoreApplication& application);

}  // namespace doorlock
