#pragma once

#include <memory>

#include "DateTimeUnit.h"

namespace doorlock {

class TBaseDoorlock;
class TDoorlockRecordManager;
class TLogFile;
class TSysOption;

// The shared objects a request reaches besides its own connection. Each request holds its own
// copy of the pointers, so an object lives as long as the last request still using it, even
// when that request outlives the listener's stop.
struct TDoorlockServices {
    std::shared_ptr<TLogFile> LogFile;
    // Read on connection threads: the delays and the record switches, which never change while
    // the program runs.
    std::shared_ptr<const TSysOption> SysOption;
    // Empty when the store object could not be made: the records are then skipped.
    std::shared_ptr<TDoorlockRecordManager> DoorlockRecordManager;
    // Empty when no driver was made: every card operation fails.
    std::shared_ptr<TBaseDoorlock> Doorlock;
    TClock Clock = Now;
};

}  // namespace doorlock
