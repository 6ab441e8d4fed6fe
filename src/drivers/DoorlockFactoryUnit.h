#pragma once

#include <memory>
#include <string>

#include "BaseDoorlockUnit.h"
#include "CardEncoderLibraryUnit.h"

namespace doorlock {

// The driver of the edition the Version option names: exactly "Network" (with its case) makes
// the network edition, anything else, the empty text included, the standalone edition. The
// option set, the log and the host must outlive the driver; the host may be null. The driver
// calls the card encoder library given, by default the one beside the program.
std::shared_ptr<TBaseDoorlock> MakeDoorlock(
    const std::string& Version, std::shared_ptr<const TSharedOption> Option, TLogFile& LogFile,
    TOptionsDialogHost* OptionsHost,
    std::shared_ptr<const TCardEncoderLibrary> Library = TCardEncoderLibrary::BesideProgram());

}  // namespace doorlock
