#pragma once

#include <QIcon>

namespace doorlock {

// The program's icon, a padlock drawn at every size the window system asks for, so the
// program needs no image files beside it.
QIcon ProgramIcon();

}  // namespace doorlock
