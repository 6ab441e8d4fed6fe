#pragma once

class QCoreApplication;

namespace doorlock {

// Loads Qt's own Chinese texts (qtbase_zh_CN from the system's Qt translations, or from inside
// the program where it carries them) into the application, whatever the machine's language:
// the program speaks Chinese only. False when the translation is in neither place; Qt's texts
// then stay English.
bool InstallQtChineseTranslation(QCoreApplication& application);

}  // namespace doorlock
