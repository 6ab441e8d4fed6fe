#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CardIssueRulesUnit.h"
#include "DoorlockFactoryUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "SharedOptionUnit.h"
#include "SysOptionUnit.h"
#include "TempDirectory.h"
#include "TestEnvironment.h"
#include "TextCodecUnit.h"
#include "libDriver_M1_0.h"

namespace doorlock::testing {

// Collects the bytes a handler writes.
class TStringSink : public TResponseSink {
public:
    void Write(std::string_view bytes) override { Bytes += bytes; }
    std::string Bytes;
};

// A front desk that has gone before the answer.
class TClosedSink : public TResponseSink {
public:
    void Write(std::string_view) override { throw std::runtime_error("connection closed"); }
};

// Everything a request reaches, for real, in a temporary executable directory: the simulated
// encoder's state file, a copy of the delivered Client.mdb, the log and Option.ini.
class RequestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetFormatSettings(DoorlockFormatSettings());
        testing::SetEnvironment("DOORLOCK_ENCODER_STATE", Dir.File("EncoderSim.state"));
        std::filesystem::copy_file(std::string(DOORLOCK_BIN_DIR) + "/Client.empty.mdb",
                                   Dir.File("Client.mdb"));
        Log = std::make_shared<TLogFile>(Dir.File("20240501.LOG"), Clock);
    }

    void TearDown() override { testing::UnsetEnvironment("DOORLOCK_ENCODER_STATE"); }

    // Starts the shared objects with these lines in the section DoorlockOption.
    void Start(const std::string& doorlockOptions, bool withDriver = true) {
        WriteFileBytes(Dir.File("Option.ini"), "[DoorlockOption]\r\n" + doorlockOptions);
        TOption option(Dir.File("Option.ini"));
        option.Load();
        Option = std::make_shared<TSharedOption>(option);
        auto sysOption = std::make_shared<TSysOption>(Dir.File("Option.ini"));
        sysOption->Load();
        SysOption = sysOption;
        Store = OpenDatabase(*Log, Dir.Prefix());
        if (withDriver) Doorlock = MakeDoorlock(option.Version, Option, *Log, nullptr);
        Services = TDoorlockServices{Log, SysOption, Store, Doorlock, Clock};
        Rules = std::make_shared<TCardIssueRules>(Services);
    }

    std::string Handle(const std::string& request) {
        TStringSink sink;
        TDoorlockMessageHandler(Services, Rules).HandleMessage(sink, request);
        return sink.Bytes;
    }

    std::string LogText() const { return AnsiToUtf8(ReadFileBytes(Log->FileName())); }

    void ScriptFailure(const std::string& function, int code) {
        WriteFileBytes(Dir.File("EncoderSim.state"),
                       ReadFileBytes(Dir.File("EncoderSim.state")) + "Fail." + function + " = " +
                           std::to_string(code) + "\n");
    }

    TCardInfo CardOnEncoder() const {
        TCardInfo card{};
        EXPECT_EQ(::ReadCard("COM1", 1, &card), 0);
        return card;
    }

    TTempDirectory Dir;
    TDateTime Now = EncodeDateTime({2024, 5, 1, 9, 0, 0, 0});
    TClock Clock = [this] { return Now; };
    std::shared_ptr<TLogFile> Log;
    std::shared_ptr<TSharedOption> Option;
    std::shared_ptr<const TSysOption> SysOption;
    std::shared_ptr<TDoorlockRecordManager> Store;
    std::shared_ptr<TBaseDoorlock> Doorlock;
    TDoorlockServices Services;
    std::shared_ptr<TCardIssueRules> Rules;
};

}  // namespace doorlock::testing
