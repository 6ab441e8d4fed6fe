#pragma once

#include <atomic>
#include <memory>

#include "OptionUnit.h"

namespace doorlock {

// The lock options as the running program shares them: the drivers take a snapshot at each
// card operation while the options dialog may put a whole new set in place, so no reader ever
// sees some fields old and some new.
class TSharedOption {
public:
    explicit TSharedOption(TOption option)
        : Current_(std::make_shared<const TOption>(std::move(option))) {}

    std::shared_ptr<const TOption> Get() const { return Current_.load(); }
    void Replace(TOption option) { Current_.store(std::make_shared<const TOption>(std::move(option))); }

private:
    std::atomic<std::shared_ptr<const TOption>> Current_;
};

}  // namespace doorlock
