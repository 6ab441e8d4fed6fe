#include "DialogSupportUnit.h"

namespace doorlock {
namespace {

bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; }

}  // namespace

QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlankOrControl(text.at(first))) ++first;
    while (last > first && IsBlankOrControl(text.at(last - 1))) --last;
    return text.mid(first, last - first);
}

}  // namespace doorlock
