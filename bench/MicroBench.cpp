// Google Benchmark figures for the steps of one request that do not wait on a device: reading
// the request, building the response, reading a date-time and writing one log entry. Printed
// as a markdown table of the medians over the repetitions.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "DoorlockRequestUnit.h"
#include "DoorlockResponseUnit.h"
#include "DoorlockXmlUnit.h"
#include "LogFileUnit.h"
#include "RequestDecoderUnit.h"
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
