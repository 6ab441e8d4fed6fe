#pragma once

// A front-desk workstation for the end-to-end tests of the shared record store: the real
// program with its own executable directory, port and encoder simulator, keeping its records
// where the RecordStore setting names.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "RunningProgram.h"

namespace doorlock::testing {

class TWorkstation {
public:
    // With roomTimes off (UseNativeDoorlockDb=0) a card's only write is its issue record.
    explicit TWorkstation(const std::string& recordStore, bool roomTimes = true)
        : Port_(FreePort()) {
        std::string options = RecordKeepingOptions(Port_, recordStore);
        if (!roomTimes) {
            const std::string on = "UseNativeDoorlockDb=1";
            options.replace(options.find(on), on.size(), "UseNativeDoorlockDb=0");
        }
        Directory_.WriteOptions(options);
        Start();
    }

    // Starts the program (again, after Kill) on the same directory and port.
    void Start(const TEnvironment& environment = {}) {
        Launch(environment);
        EXPECT_TRUE(Program_->WaitUntilListening()) << Program_->StandardError();
    }
    // Starts it without waiting until it listens.
    void Launch(const TEnvironment& environment = {}) {
        Program_ = std::make_unique<TRunningProgram>(Directory_, Port_, environment);
    }
    void Kill() { Stop(SIGKILL); }
    void Stop(int signal) { Program_->Stop(signal); }
    // Waits until the program started by Launch listens; false when it ended first.
    bool WaitUntilListening() { return Program_->WaitUntilListening(); }
    // Waits for the program to end by itself: its exit status, nothing while it still runs.
    std::optional<int> WaitForEnd() const { return Program_->WaitForEnd(std::chrono::seconds(30)); }

    // The result code of an IssueCard request ("" when there was no answer, or no program).
    std::string IssueCard(const std::string& registration, const std::string& room,
                          bool isCopy) const {
        try {
            const auto response = ParseResponse(ExchangeRequest(
                "127.0.0.1", Port_,
                BuildIssueCardRequest({registration, "01", "02", room, "Guest", "2024-05-01",
                                       "14:00:00", "2024-05-03", "12:00:00", isCopy})));
            return response ? response->ResultCode : "";
        } catch (const EClientError&) {
            return "";
        }
    }

    const TExecutableDirectory& Directory() const { return Directory_; }
    std::uint16_t Port() const { return Port_; }
    std::string Log() const { return Directory_.ReadLog(); }
    std::string File(const std::string& name) const { return Directory_.File(name); }
    std::string ClientMdb() const { return File("Client.mdb"); }

    // Waits until the log says that every waiting write is written; false when it never does.
    bool WaitUntilWritten() const {
        for (int wait = 0; wait < 300; ++wait) {
            if (Log().find("等待的记录已全部写入记录库：") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    TExecutableDirectory Directory_;
    std::uint16_t Port_;
    std::unique_ptr<TRunningProgram> Program_;
};

}  // namespace doorlock::testing
