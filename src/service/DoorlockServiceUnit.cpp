#include "DoorlockServiceUnit.h"

#include "CardEncoderLibraryUnit.h"
#include "ClientDbLayInUnit.h"
#include "ClosingDoorlockUnit.h"
#include "DoorlockFactoryUnit.h"
#include "FileSizeSignalUnit.h"
#include "FormatSettingsUnit.h"
#include "JournalLockUnit.h"
#include "LogFileUnit.h"
#include "OpenFileLimitUnit.h"
#include "OptionUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "RecordStoreFactoryUnit.h"
#include "SharedOptionUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {

void PrepareServiceProcess() {
    // Fixed before the first request or log entry, never refreshed from the system: how a
    // request's dates are read does not depend on anything made later.
    SetFormatSettings(DoorlockFormatSettings());
    RaiseOpenFileLimit();
    IgnoreFileSizeSignal();
}

std::vector<std::string> StartFailureLines(const std::exception& error) {
    const std::string why = "门锁接口服务未能启动：";
    const auto* listener = dynamic_cast<const EListenerStartError*>(&error);
    if (!listener) return {why + error.what()};
    std::vector<std::string> lines{why + listener->Explanation()};
    // The listener's own text as well, as the window program's box shows it.
    if (listener->Explanation() != error.what()) lines.emplace_back(error.what());
    return lines;
}

TDoorlockService::TDoorlockService(const std::string& directory, TClock clock) {
    const std::string optionFileName = directory + "Option.ini";
    TOption loadedOption(optionFileName);
    loadedOption.Load();
    Version_ = loadedOption.Version;
    Option_ = std::make_shared<TSharedOption>(loadedOption);

    LogFile_ = std::make_shared<TLogFile>(LogFileNameFor(directory, clock()), clock);
    if (loadedOption.PasswordUnreadable())
        LogFile_->WriteLog("门锁主机密码无法解密(" + loadedOption.KeyFileName() +
                          ")，请在选项中重新输入");

    SysOption_ = std::make_shared<TSysOption>(optionFileName);
    SysOption_->Load();

    // The directory's journal lock first: only the copy that holds it lays in the delivered
    // Client.mdb, so two copies starting at once cannot both copy it.
    auto journalLock = std::make_unique<TJournalLock>(directory + JournalLockFileName);
    if (journalLock->Held())
        LayInDeliveredClientDb(*LogFile_, directory, loadedOption.RecordStore);

    // Writes the database cannot take at once wait in order, in a file beside the program, and
    // are retried, so no answered card loses its record, not even to a crash.
    if (std::shared_ptr<TRecordStoreWriter> store =
            OpenRecordStore(*LogFile_, directory, loadedOption.RecordStore)) {
        PendingWrites_ = std::make_shared<TPendingWritesRecordManager>(
            store, *LogFile_, directory, std::move(journalLock));
    }
    Services_ = TDoorlockServices{LogFile_, SysOption_, PendingWrites_, nullptr, std::move(clock)};
}

TDoorlockService::~TDoorlockService() = default;

void TDoorlockService::OpenDoorlock(TOptionsDialogHost* optionsHost) {
    OpenDoorlock(optionsHost, CardEncoderLibraryBesideProgram());
}

void TDoorlockService::OpenDoorlock(TOptionsDialogHost* optionsHost,
                                    const std::string& libraryPath) {
    std::shared_ptr<const TCardEncoderLibrary> library;
    try {
        library = std::make_shared<const TCardEncoderLibrary>(libraryPath);
    } catch (const ECardEncoderLibrary& error) {
        LibraryFailure_ = error.what();
        LogFile_->WriteLog(*LibraryFailure_);
        throw;
    }
    Doorlock_ = std::make_shared<TClosingDoorlock>(
        MakeDoorlock(Version_, Option_, *LogFile_, optionsHost, std::move(library)), *LogFile_);
    Services_.Doorlock = Doorlock_;
    Rules_ = std::make_shared<TCardIssueRules>(Services_);
    Doorlock_->OpenPort();
}

void TDoorlockService::StartListener(TMessagePane& pane) {
    if (LibraryFailure_) throw ECardEncoderLibrary(*LibraryFailure_);
    Listener_ = std::make_unique<TDoorlockListener>(Services_, Rules_, pane);
    Listener_->StartServer();
}

void TDoorlockService::StopListener() {
    if (Listener_) Listener_->StopServer();
}

bool TDoorlockService::FinishRequests() {
    if (Doorlock_ && !Doorlock_->EndCardOperations(StuckRequestBound)) {
        // Its thread keeps what it uses alive; the process may end under it.
        LogFile_->WriteLog("卡操作超过 " + std::to_string(StuckRequestBound.count()) +
                           " 秒仍未结束，停止时不再等待");
        return false;
    }
    if (Listener_) Listener_->WaitForConnections();
    return true;
}

void TDoorlockService::CloseDoorlock() {
    if (!Doorlock_) return;
    Doorlock_->ClosePort();
    Services_.Doorlock.reset();
    Rules_.reset();
    Doorlock_.reset();
}

std::optional<std::string> TDoorlockService::End() {
    // A driver stuck in a card operation would hold its port's closing up as well.
    if (FinishRequests()) CloseDoorlock();
    return CloseStore();
}

std::optional<std::string> TDoorlockService::CloseStore() {
    // The last write attempt while the log is still there, then the store's connection
    // closed: ended in place, since the window's objects may still hold the store.
    return PendingWrites_ ? PendingWrites_->Close() : std::nullopt;
}

std::vector<std::string> TDoorlockService::LogStartFailure(const std::exception& error) const {
    std::vector<std::string> lines = StartFailureLines(error);
    for (const std::string& line : lines) LogFile_->WriteLog(line);
    return lines;
}

bool TDoorlockService::Healthy() const {
    return Listener_ && Listener_->Healthy(std::chrono::steady_clock::now());
}

std::optional<std::string> TDoorlockService::JournalHolder() const {
    return PendingWrites_ ? PendingWrites_->JournalHolder() : std::nullopt;
}

void TDoorlockService::SetStoreNotices(std::shared_ptr<TStoreNotices> notices) {
    if (PendingWrites_) PendingWrites_->SetNotices(std::move(notices));
}

}  // namespace doorlock
