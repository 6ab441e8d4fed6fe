#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardIssueRulesUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "DoorlockServiceUnit.h"
#include "DoorlockServicesUnit.h"
#include "LogFileUnit.h"
#include "MessageBoxesUnit.h"
#include "OptionsDialogHostUnit.h"
#include "SharedOptionUnit.h"
#include "SysOptionUnit.h"
#include "TempDirectory.h"

namespace doorlock::testing {

// Answers the modal dialogs that open while it lives, one scripted answer per dialog in the
// order they open, and notes each dialog's caption. A dialog without an answer of its own is
// cancelled, so a test never waits on a dialog it did not expect.
class TModalAnswers {
public:
    using TAnswer = std::function<void(QDialog&)>;
    explicit TModalAnswers(std::vector<TAnswer> answers = {});

    std::vector<QString> Captions;

private:
    void Poll();

    std::vector<TAnswer> Answers_;
    std::size_t Next_ = 0;
    QPointer<QWidget> Answered_;
    QTimer Timer_;
};

// Answers for the administrator password prompt.
TModalAnswers::TAnswer CancelPrompt();
TModalAnswers::TAnswer TypePassword(const QString& password);

// Everything the windows reach, for real, in a temporary executable directory: the simulated
// encoder's state file, a copy of the delivered Client.mdb, the log and Option.ini with a
// free listening port and the administrator password "secret".
class ShellGuiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the service with these lines in the section DoorlockOption; the fields below are
    // its objects.
    void Start(const std::string& doorlockOptions,
               std::unique_ptr<TOptionsDialogHost> optionsHost = nullptr);

    // The encoder's calls of this library function fail with the code from now on; 0 lets
    // them succeed again.
    void ScriptFailure(const std::string& function, int code) const;
    std::string EncoderJournal() const;
    // Rows of a query on Client.mdb, each row's columns joined by "|".
    std::vector<std::string> Rows(const std::string& sql) const;

    static constexpr const char* Standalone = "Version=Standalone\r\nHotelID=7\r\n";
    static constexpr const char* Password = "secret";

    TTempDirectory Dir;
    TDateTime Now = EncodeDateTime({2012, 12, 31, 0, 30, 0, 0});
    TClock Clock = [this] { return Now; };
    std::vector<TShownMessage> Messages;
    std::uint16_t Port = 0;
    std::shared_ptr<TLogFile> Log;
    std::shared_ptr<TSharedOption> Option;
    std::shared_ptr<TSysOption> SysOption;
    std::shared_ptr<TDoorlockRecordManager> Store;
    // Declared before the service and the driver, which use it, so that it goes after them.
    std::unique_ptr<TOptionsDialogHost> OptionsHost;
    std::unique_ptr<TDoorlockService> Service;
    std::shared_ptr<TBaseDoorlock> Doorlock;
    TDoorlockServices Services;
    std::shared_ptr<TCardIssueRules> Rules;
};

}  // namespace doorlock::testing
