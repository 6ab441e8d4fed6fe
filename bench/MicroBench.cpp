// Google Benchmark figures for the steps of one request that do not wait on a device: reading
// the request, building the response, reading a date-time and writing one log entry; and how
// long a backlog of waiting records takes to be written back. Printed as a markdown table of the
// medians over the repetitions.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DateTimeUnit.h"
#include "DoorlockRequestUnit.h"
#include "DoorlockResponseUnit.h"
#include "DoorlockXmlUnit.h"
#include "LogFileUnit.h"
#include "PendingWritesRecordManagerUnit.h"
#include "RecordStoreFactoryUnit.h"
#include "RequestDecoderUnit.h"
#include "SqliteRecordManagerUnit.h"
#include "TempDirectory.h"

namespace doorlock {
namespace {

// An IssueCard request as a front desk sends it, Chinese guest name included.
const std::string IssueCardBytes =
    "<DoorRequest type=\"IssueCard\"><Version>1</Version><RegisterId>R20240501-0001</RegisterId>"
    "<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomNo>15</RoomNo>"
    "<GuestName>\xE5\xBC\xA0\xE4\xB8\x89</GuestName><CheckInDate>2024-05-01</CheckInDate>"
    "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2024-05-03</CheckOutDate>"
    "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";

void BM_ReadRequest(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = DecodeRequestText(IssueCardBytes);
        const TXmlDocument document(text);
        const TXmlNode root = document.Root();
        std::string type = RequestType(root);
        benchmark::DoNotOptimize(type);
        for (std::size_t position = 1; position <= 10; ++position) {
            std::string value = ChildValue(root, position);
            benchmark::DoNotOptimize(value);
        }
    }
}
BENCHMARK(BM_ReadRequest)->Name("read an IssueCard request (decode, parse, type, 10 fields)");

void BM_BuildResponse(benchmark::State& state) {
    TResponse response;
    response.ResultCode = ResultCodeSucceeded;
    response.ResultMessage = IssueCardSucceededMessage;
    response.CardNo = 202405011400010215;
    for (auto _ : state) {
        std::string bytes = EncodeResponseText(BuildResponseXml(response));
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BuildResponse)->Name("build a response (text and wire bytes)");

void BM_ReadDateTime(benchmark::State& state) {
    // As the handler reads a check-in: under the settings in force, with the current year.
    SetFormatSettings(DoorlockFormatSettings());
    for (auto _ : state) {
        TDateTime value = StrToDateTime("2024-05-01 14:00:00");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadDateTime)->Name("read a date-time (StrToDateTime)");

void BM_WriteLog(benchmark::State& state) {
    const testing::TTempDirectory directory;
    const TLogFile log(LogFileNameFor(directory.Prefix(), Now()));
    SetFormatSettings(DoorlockFormatSettings());
    const std::string message = "收到消息: \r\n" + IssueCardBytes;
    for (auto _ : state) log.WriteLog(message);
}
BENCHMARK(BM_WriteLog)->Name("write one log entry (open, append, close)");

constexpr int Backlog = 10000;

// Leaves the backlog's new cards waiting in the journal of the directory, as a program does that
// ends while its store is away.
void LeaveBacklog(const std::string& directory, TLogFile& log) {
    auto away = std::make_shared<TSqliteRecordManager>(directory + "away.mdb", log);
    TPendingWritesRecordManager queue(away, log, directory);
    for (int card = 0; card < Backlog; ++card)
        queue.RecordNewCard({"R" + std::to_string(card), std::to_string(card),
                             "0102" + std::to_string(card % 300), 1, 45413.5, 45413.5, 45415.5,
                             false, "Guest", 45413.5, ""});
}

// A program that starts with the backlog in its journal and its store back (Client.mdb, or the
// shared store that `store` names), until every card is written.
void CatchUp(benchmark::State& state, const std::string& store) {
    for (auto _ : state) {
        state.PauseTiming();
        const testing::TTempDirectory directory;
        std::filesystem::copy_file(DOORLOCK_CLIENT_DB, directory.File(ClientDbFileName));
        TLogFile log(LogFileNameFor(directory.Prefix(), Now()));
        LeaveBacklog(directory.Prefix(), log);
        const auto writer =
            MakeRecordStore(store.empty() ? directory.File(ClientDbFileName) : store, log);
        state.ResumeTiming();
        TPendingWritesRecordManager queue(writer, log, directory.Prefix(),
                                          std::chrono::milliseconds(1));
        while (queue.WaitingCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_CatchUpClientMdb(benchmark::State& state) { CatchUp(state, ""); }
BENCHMARK(BM_CatchUpClientMdb)
    ->Name("write back 10,000 waiting new cards into Client.mdb")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Where scripts/bench.sh has started a PostgreSQL server with an empty shared store.
void BM_CatchUpPostgres(benchmark::State& state) {
    const char* store = std::getenv("DOORLOCK_BENCH_POSTGRES");
    if (store == nullptr) {
        state.SkipWithError("DOORLOCK_BENCH_POSTGRES names no shared store");
        return;
    }
    CatchUp(state, store);
}
BENCHMARK(BM_CatchUpPostgres)
    ->Name("write back 10,000 waiting new cards into the shared store (PostgreSQL)")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Prints one markdown row per benchmark: the median of its repetitions.
class TMarkdownReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override {
        std::printf("| Step | median time per call |\n|---|---:|\n");
        return true;
    }

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            const std::string& name = run.run_name.function_name;
            std::printf("| %s | %s |\n", name.c_str(),
                        Duration(run.GetAdjustedRealTime(), run.time_unit).c_str());
            std::fflush(stdout);
        }
    }

private:
    static std::string Duration(double value, benchmark::TimeUnit unit) {
        double ns = value;
        switch (unit) {
            case benchmark::kSecond:
                ns = value * 1e9;
                break;
            case benchmark::kMillisecond:
                ns = value * 1e6;
                break;
            case benchmark::kMicrosecond:
                ns = value * 1e3;
                break;
            default:
                break;
        }
        char text[32];
        if (ns >= 1e6)
            std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
        else if (ns >= 1e3)
            std::snprintf(text, sizeof text, "%.2f µs", ns / 1e3);
        else
            std::snprintf(text, sizeof text, "%.0f ns", ns);
        return text;
    }
};

}  // namespace
}  // namespace doorlock

int main(int argc, char** argv) {
    // Medians of five repetitions unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.begin() + 1, {repetitions.data(), aggregates.data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    doorlock::TMarkdownReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
