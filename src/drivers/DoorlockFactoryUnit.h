#pragma once

#include <memory>
#include <string>

#include "BaseDoorlockUnit.h"

namespace doorlock {

// The driver of the edition the Version option names: exactly "Network" (with its case) makes
// the network edition, anything else, the empty text included, the standalone edition. The
// option set, the log and the host must outlive the driver; the host may be null.
std::shared_ptr<TBaseDoorlock> MakeDoorlock(const std::string& Version,
                                            std::shared_ptr<const TSharedOption> Option,
                                            TLogFile& LogFile, TOptionsDialogHost* OptionsHost);

}  // namespace doorlock
