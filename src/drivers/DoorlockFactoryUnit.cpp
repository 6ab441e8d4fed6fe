#include "DoorlockFactoryUnit.h"

#include "DravikLock_network_DoorlockUnit.h"
#include "DravikLock_standalone_DoorlockUnit.h"

namespace doorlock {

std::shared_ptr<TBaseDoorlock> MakeDoorlock(const std::string& Version,
                                            std::shared_ptr<const TSharedOption> Option,
                                            TLogFile& LogFile, TOptionsDialogHost* OptionsHost,
                                            std::shared_ptr<const TCardEncoderLibrary> Library) {
    if (Version == "Network") {
        return std::make_shared<TDravikV11M1_Network_Doorlock>(std::move(Option), LogFile,
                                                               OptionsHost, std::move(Library));
    }
    return std::make_shared<TDravikV11M1_Standalone_Doorlock>(std::move(Option), LogFile,
                                                              OptionsHost, std::move(Library));
}

}  // namespace doorlock
