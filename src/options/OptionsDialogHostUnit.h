#pragma once

namespace doorlock {

// Shows the lock options dialog; the windows layer supplies it, so the drivers that open it
// need no window system of their own.
class TOptionsDialogHost {
public:
    virtual ~TOptionsDialogHost() = default;
    // Shows the dialog modally and returns when it closes.
    virtual void ShowOptionsDialog() = 0;
};

}  // namespace doorlock
