/*
 * Builds a service on real files in a temporary directory for the window tests, and answers the
 * dialogs they open. SetUp prepares the files and the message observer; Start then writes
 * Option.ini, opens the service and copies its objects into the fixture's fields. TModalAnswers
 * works from a timer, because a dialog holds up the test's own code while its event loop still
 * runs timers.
 */
#include "ShellGuiFixture.h"

#include "DatabaseRows.h"


#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>

#include "BaseDoorlockUnit.h"
#include "DoorlockFactoryUnit.h"
#include "FreePort.h"
#include "OptionFormUnit.h"
#include "TestEnvironment.h"

namespace doorlock::testing {

TModalAnswers::TModalAnswers(std::vector<TAnswer> answers) : Answers_(std::move(answers)) {
    QObject::connect(&Timer_, &QTimer::timeout, [this] { Poll(); });
    // An interval of 0 fires whenever the running event loop has handled its other events, a
    // dialog's own loop included.
    Timer_.start(0);
}

void TModalAnswers::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // An answered dialog may stay open over many polls and must not be answered again. Once
    // another dialog has been answered on top of it, it counts as new and takes the next answer.
    if (!modal || modal == Answered_) return;
    Answered_ = modal;
    Captions.push_back(modal->windowTitle());
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog) {
        ADD_FAILURE() << "a modal window that is no dialog: " << modal->windowTitle().toStdString();
        modal->close();
    } else if (Next_ < Answers_.size()) {
        // Next_ moves on before the answer runs, since an answer may open a further dialog whose
        // loop polls again and needs the following answer.
        Answers_[Next_++](*dialog);
    } else {
        dialog->reject();
    }
}

TModalAnswers::TAnswer CancelPrompt() {
    return [](QDialog& prompt) { prompt.reject(); };
}

TModalAnswers::TAnswer TypePassword(const QString& password) {
    return [password](QDialog& prompt) {
        auto* entry = prompt.findChild<QLineEdit*>("edtPswd");
        auto* ok = prompt.findChild<QPushButton*>("btnOK");
        ASSERT_TRUE(entry && ok) << "not the password prompt";
        entry->setText(password);
        ok->click();
    };
}

void ShellGuiFixture::SetUp() {
    SetFormatSettings(DoorlockFormatSettings());
    SetEnvironment("DOORLOCK_ENCODER_STATE", Dir.File("EncoderSim.state"));
    std::filesystem::copy_file(std::string(DOORLOCK_BIN_DIR) + "/Client.empty.mdb",
                               Dir.File("Client.mdb"));
    Log = std::make_shared<TLogFile>(Dir.File("20121231.LOG"), Clock);
    SetMessageObserver([this](const TShownMessage& message) { Messages.push_back(message); });
}

void ShellGuiFixture::TearDown() {
    // The observer holds this fixture, so it is removed before the fixture goes.
    SetMessageObserver(nullptr);
    UnsetEnvironment("DOORLOCK_ENCODER_STATE");
}

void ShellGuiFixture::Start(const std::string& doorlockOptions,
                            std::unique_ptr<TOptionsDialogHost> optionsHost) {
    Port = FreePort();
    WriteFileBytes(Dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" + std::to_string(Port) +
                                               "\r\nPassword=" + Password +
                                               "\r\n[DoorlockOption]\r\n" + doorlockOptions);
    Service = std::make_unique<TDoorlockService>(Dir.Prefix(), Clock);
    Option = Service->Option();
    SysOption = Service->SysOption();
    // The default host needs Option, so the service is made first, and OpenDoorlock, which takes
    // the host, comes after.
    OptionsHost =
        optionsHost ? std::move(optionsHost) : std::make_unique<TQtOptionsDialogHost>(Option);
    Service->OpenDoorlock(OptionsHost.get());
    Services = Service->Services();
    Log = Services.LogFile;
    Store = Services.DoorlockRecordManager;
    Doorlock = Services.Doorlock;
    Rules = Service->Rules();
}

void ShellGuiFixture::ScriptFailure(const std::string& function, int code) const {
    const std::string state = Dir.File("EncoderSim.state");
    // Keeps the lines already in the state file and adds one, such as "Fail.Name = 5" for function
    // "Name" and code 5.
    WriteFileBytes(state,
                   ReadFileBytes(state) + "Fail." + function + " = " + std::to_string(code) + "\n");
}

std::string ShellGuiFixture::EncoderJournal() const {
    return ReadFileBytes(Dir.File("EncoderSim.state.journal"));
}

std::vector<std::string> ShellGuiFixture::Rows(const std::string& sql) const {
    return QueryJoinedRows(Dir.File("Client.mdb"), sql);
}

}  // namespace doorlock::testing
