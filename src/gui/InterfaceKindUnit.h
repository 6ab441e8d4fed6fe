#pragma once

#include <QString>

namespace doorlock {

// Which interface the shell runs as. This program always runs as the door-lock interface; the
// other kinds are branches of the same shell that it never enters.
enum class TInterfaceKind { Doorlock = 1, PoliceReport = 2, MemberCard = 3 };

// The interface's title: the window caption and the title of error boxes.
QString InterfaceTitle(TInterfaceKind kind);

}  // namespace doorlock
