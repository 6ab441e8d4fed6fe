// Load generator: drives the real program and a minimal reference server with 1, 16 and 64
// concurrent clients, one request per connection, and prints markdown tables of requests per
// second, latency percentiles and answered counts (medians over several runs), each figure of
// the program also as a ratio to the reference. Then the idle-connection soak: the same
// 16-client ReadCard load with and without a crowd of open, silent connections, with the
// program's memory. Traffic goes to 127.0.0.1 only; every loop is bounded in count and time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockRequestBuilderUnit.h"
#include "FreePort.h"
#include "PostgresServer.h"
#include "RunningProgram.h"
#include "TempDirectory.h"

namespace doorlock::bench {
namespace {

using Clock = std::chrono::steady_clock;

// ParseArguments fills this once and the rest of the program reads it unchanged. A run ends at
// whichever of Requests and Seconds is reached first. An Idle or Hostile of 0 skips that soak, an
// empty OnlyRequest or an OnlyClients of 0 means no filter, and a non-empty Groups replaces all
// the other measurements.
struct TSettings {
    int Runs = 5;
    std::size_t Requests = 2000;  // per run, at most
    double Seconds = 10;          // per run, at most
    std::size_t Idle = 2000;      // silent connections of the soak
    std::size_t Hostile = 5000;   // silent connections from one host, with the limits set
    std::string OnlyRequest;      // for profiling: one request kind ...
    int OnlyClients = 0;          // ... and one client count alone
    // Programs started elsewhere, by name and ports ("Client.mdb:4001,4002"): only the
    // several-programs IssueCard load runs, against each group in turn.
    std::vector<std::pair<std::string, std::vector<std::uint16_t>>> Groups;
};

// ---------------------------------------------------------------------------------------------
// One exchange as a front desk makes it.

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// From 127.0.0.1, or from another loopback address (host byte order) standing for another host.
int Connect(std::uint16_t port, std::uint32_t source = INADDR_LOOPBACK) {
    // The caller owns the returned descriptor and must close it. A failure gives -1 with nothing
    // left open, since the socket is closed before that return.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // The port stays zero from the value initialisation, so the bind fixes only the source address
    // and the kernel picks a free port. For the default source the bind is skipped altogether.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    const sockaddr_in address = Loopback(port);
    if ((source != INADDR_LOOPBACK &&
         ::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Connects, sends the request with its NUL, reads until the server closes. The received bytes,
// empty when the connection failed.
std::string Exchange(std::uint16_t port, const std::string& wireBytes) {
    std::string received;
    const int s = Connect(port);
    if (s < 0) return received;
    std::size_t sent = 0;
    while (sent < wireBytes.size()) {
        // A send may take only part of the bytes, so the loop goes on from the count already sent.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE.
        const ssize_t n = ::send(s, wireBytes.data() + sent, wireBytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A failed send ends the sending but not the exchange: the reading below still runs,
        // because the server may have written an answer before it closed.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the server's orderly close, the normal end of a response. An error ends the loop
        // too, and whatever came before it is returned, so it is ParseResponse in the caller that
        // decides whether the bytes count as an answer.
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    return received;
}

// ---------------------------------------------------------------------------------------------
// The reference server: accept, read to the NUL, write a fixed response, close; one thread per
// connection. It runs in a child process of its own, as the program does.

struct TReferenceServer {
    pid_t Pid = -1;
    // Chosen by the kernel at bind time and in host byte order, as Connect expects it.
    std::uint16_t Port = 0;
};

// Never returns, which the connection threads rely on: they are detached and hold a reference to
// the response, so it has to outlive every one of them.
[[noreturn]] void ServeReference(int listening, const std::string& response) {
    for (;;) {
        const int s = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        // The descriptor is captured by value because each pass of the loop has its own; the
        // thread then owns it and closes it. The response is shared by reference and only read.
        std::thread([s, &response] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                // Looking at the newest bytes is enough, since the end mark is a single byte and
                // cannot be split over two reads. Earlier chunks need not be kept, as the answer
                // does not depend on the request.
                if (n <= 0 || std::memchr(buffer, 0, static_cast<std::size_t>(n)) != nullptr) break;
            }
            ::send(s, response.data(), response.size(), MSG_NOSIGNAL);
            ::shutdown(s, SHUT_WR);
            ::close(s);
        }).detach();
    }
}

// Must run before this process starts any thread.
TReferenceServer StartReferenceServer(const std::string& response) {
    // The socket is bound and listening before the fork. Clients can therefore connect as soon as
    // this method returns: the kernel queues them even if the child has not reached its accept
    // loop yet.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the kernel for a free port; getsockname below reads back which one it gave.
    const sockaddr_in any = Loopback(0);
    if (listening < 0 ||
        ::bind(listening, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(listening, 15) != 0) {
        std::perror("reference server");
        std::exit(1);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length);
    TReferenceServer server;
    server.Port = ntohs(bound.sin_port);
    // Fork copies only the calling thread, so a lock held by another thread at this moment would
    // stay locked in the child for good. That is why the call comes first in Main, ahead of the
    // programs and the load threads.
    server.Pid = ::fork();
    if (server.Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The child stays in this call until it is killed, so it never gets back into Main to run
        // the benchmark a second time. The death signal set just before ends it when the parent
        // goes away, which covers the early returns of Main.
        ServeReference(listening, response);
    }
    ::close(listening);
    return server;
}

// ---------------------------------------------------------------------------------------------
// Runs and their figures.

struct TRun {
    // One latency is kept per exchange, answered or not, so the size of LatenciesMs equals
    // Answered plus Unanswered. Failed is a part of Answered, not a third group. RunLoad hands the
    // latencies over in ascending order, which Percentile and TFigureSamples::Add depend on.
    double Seconds = 0;
    std::vector<double> LatenciesMs;
    std::size_t Answered = 0;
    std::size_t Unanswered = 0;
    std::size_t Failed = 0;  // answered with "500"
};

using TRequestMaker = std::function<std::string(std::size_t)>;

// Client c sends to ports[c % ports.size()]: several programs share the load.
TRun RunLoad(const std::vector<std::uint16_t>& ports, const TRequestMaker& makeRequest,
             int clients, const TSettings& settings) {
    // All clients draw request numbers from this one counter, so each number is used once per run
    // and faster clients simply take more of them. It starts at 0 in every run, which means that
    // later runs repeat the same requests.
    std::atomic<std::size_t> next{0};
    // Sized before the threads start and never resized, so the reference each thread holds to its
    // own element stays valid. No lock is needed: a thread writes only to its element, and the
    // merging waits for the joins.
    std::vector<TRun> perClient(static_cast<std::size_t>(clients));
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(settings.Seconds));
    std::vector<std::thread> threads;
    for (std::size_t client = 0; client < perClient.size(); ++client) {
        // With ports 4001 and 4002 and 16 clients, the even clients go to 4001 and the odd ones to
        // 4002, eight each. The list must not be empty, as its size is the divisor.
        const std::uint16_t port = ports[client % ports.size()];
        threads.emplace_back([&, port, &mine = perClient[client]] {
            for (;;) {
                const std::size_t n = next.fetch_add(1);
                // The deadline is looked at only between requests. An exchange under way when it
                // passes runs to its end and is counted, so a run can last somewhat longer than
                // Seconds.
                if (n >= settings.Requests || Clock::now() >= deadline) break;
                std::string bytes = makeRequest(n);
                bytes += '\0';
                // The clock starts after the request is built and stops before the response is
                // parsed. The latency thus covers connecting, sending and reading until the close,
                // but not the client's own work on the text.
                const auto sent = Clock::now();
                const std::string received = Exchange(port, bytes);
                const auto done = Clock::now();
                mine.LatenciesMs.push_back(
                    std::chrono::duration<double, std::milli>(done - sent).count());
                const auto parsed = ParseResponse(received);
                if (!parsed) {
                    ++mine.Unanswered;
                    continue;
                }
                ++mine.Answered;
                // Any parsed result code other than "200" is counted here, on top of Answered.
                if (parsed->ResultCode != "200") ++mine.Failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    TRun run;
    // Wall time from before the first thread was started until the last one was joined. It is the
    // divisor for requests per second, so a single slow client at the end lowers the throughput of
    // the whole run.
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& mine : perClient) {
        run.LatenciesMs.insert(run.LatenciesMs.end(), mine.LatenciesMs.begin(),
                               mine.LatenciesMs.end());
        run.Answered += mine.Answered;
        run.Unanswered += mine.Unanswered;
        run.Failed += mine.Failed;
    }
    std::sort(run.LatenciesMs.begin(), run.LatenciesMs.end());
    return run;
}

TRun RunLoad(std::uint16_t port, const TRequestMaker& makeRequest, int clients,
             const TSettings& settings) {
    return RunLoad(std::vector<std::uint16_t>{port}, makeRequest, clients, settings);
}

// Nearest-rank percentile of values already in ascending order. For 10 values and p = 0.99 the
// rank is ceil(9.9) = 10, hence index 9, the largest; for p = 0.50 it is 5, hence index 4. The
// rank is held between 1 and the size, and an empty list gives 0.
double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Takes the values by copy because it sorts them, leaving the caller's samples in the order of the
// runs. With an even number of runs it is the mean of the two middle values: 10, 20, 40 and 90
// give 30.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Medians over the runs of each figure; the counts are summed.
struct TFigures {
    double RequestsPerSecond = 0;
    double P50 = 0, P99 = 0, Max = 0;
    std::size_t Answered = 0, Unanswered = 0, Failed = 0;
};

// Each vector gets one entry per run, while the counts add up over the runs.
struct TFigureSamples {
    std::vector<double> Rps, P50, P99, Max;
    std::size_t Answered = 0, Unanswered = 0, Failed = 0;

    void Add(const TRun& run) {
        const auto done = static_cast<double>(run.LatenciesMs.size());
        // Unanswered exchanges count towards the throughput as well: 2000 exchanges in 4 seconds
        // are 500 per second however many were answered. The unanswered column has to be read
        // beside it.
        Rps.push_back(run.Seconds > 0 ? done / run.Seconds : 0);
        P50.push_back(Percentile(run.LatenciesMs, 0.50));
        P99.push_back(Percentile(run.LatenciesMs, 0.99));
        Max.push_back(run.LatenciesMs.empty() ? 0 : run.LatenciesMs.back());
        Answered += run.Answered;
        Unanswered += run.Unanswered;
        Failed += run.Failed;
    }

    TFigures Medians() const {
        // Each figure gets its own median, so the values of one row may come from different runs.
        // The braces fill TFigures by position, so this order must follow the order of its
        // members.
        return {Median(Rps), Median(P50), Median(P99), Median(Max), Answered, Unanswered, Failed};
    }
};

// ---------------------------------------------------------------------------------------------
// The program's memory and threads, from /proc.

struct TProcessStatus {
    long VmRssKb = 0, VmHwmKb = 0, Threads = 0;
};

// Reads the status file line by line: first the label, then the number if the label is a wanted
// one. Values that are not found stay 0, also when the file cannot be opened because the process
// is gone.
TProcessStatus ReadStatus(pid_t pid) {
    TProcessStatus status;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (file >> key) {
        if (key == "VmRSS:")
            file >> status.VmRssKb;
        else if (key == "VmHWM:")
            file >> status.VmHwmKb;
        else if (key == "Threads:")
            file >> status.Threads;
        // Takes the remainder of the line, such as the "kB" unit or the whole value of an unwanted
        // label, so that the next read starts at a label again.
        std::string rest;
        std::getline(file, rest);
    }
    return status;
}

std::string Megabytes(long kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kb) / 1024.0);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Tables.

std::string Number(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A value of 1500 against a reference of 2000 with 0 decimals becomes "1500 (0.75×)". A reference
// of zero gives the plain number, which avoids the division.
std::string WithRatio(double value, double reference, int decimals) {
    if (reference <= 0) return Number(value, decimals);
    return Number(value, decimals) + " (" + Number(value / reference, 2) + "×)";
}

std::string Answered(const TFigures& f) {
    std::string text = std::to_string(f.Answered);
    if (f.Failed > 0) text += " (" + std::to_string(f.Failed) + " × 500)";
    return text;
}

void PrintRow(const char* request, int clients, const char* server, const TFigures& f,
              const TFigures* reference) {
    // The two tests of the reference have separate jobs: this one chooses the cell's form, while
    // those in the arguments below keep a null pointer from being followed.
    auto cell = [&](double value, double ref, int decimals) {
        return reference ? WithRatio(value, ref, decimals) : Number(value, decimals);
    };
    // The strings behind the c_str() calls are temporaries that live until the whole printf
    // statement ends, so the pointers are good for the call but could not be kept beyond it.
    std::printf("| %s | %d | %s | %s | %s | %s | %s | %s | %zu |\n", request, clients, server,
                cell(f.RequestsPerSecond, reference ? reference->RequestsPerSecond : 0, 0).c_str(),
                cell(f.P50, reference ? reference->P50 : 0, 2).c_str(),
                cell(f.P99, reference ? reference->P99 : 0, 2).c_str(),
                cell(f.Max, reference ? reference->Max : 0, 2).c_str(), Answered(f).c_str(),
                f.Unanswered);
    // Shows each row as soon as it is measured, even when the output goes to a pipe or a file and
    // would otherwise sit in the buffer during the next runs.
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------

const std::string ReadCardResponse =
    "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功"
    "</ResultMessage><CardNo>202405011400010215</CardNo></DoorResponse>";

std::string IssueCardRequest(std::size_t n) {
    std::string registration = "B";
    registration += std::to_string(n);
    // The room number goes from 10 to 99, so it always has two digits: request 0 is for room 10,
    // request 89 for room 99 and request 90 for room 10 again. The registration differs for every
    // number within a run.
    return BuildIssueCardRequest({registration, "01", "02", std::to_string(10 + n % 90), "张三",
                                  "2024-05-01", "14:00:00", "2024-05-03", "12:00:00", false});
}

// "NAME:PORT,PORT,...": a group of programs that serve the same load.
std::pair<std::string, std::vector<std::uint16_t>> ProgramGroup(const std::string& text) {
    // The last colon separates name and ports, so the name may itself contain colons.
    const std::size_t colon = text.rfind(':');
    std::pair<std::string, std::vector<std::uint16_t>> group{text.substr(0, colon), {}};
    // For "A:4001,4002" the first pass takes 4001 up to the comma, the second takes 4002 up to the
    // end of the text. The start then lies beyond the text and the loop ends.
    for (std::size_t start = colon + 1; start < text.size();) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        group.second.push_back(static_cast<std::uint16_t>(std::stoul(text.substr(start, comma - start))));
        start = comma + 1;
    }
    if (colon == std::string::npos || group.second.empty()) {
        std::fprintf(stderr, "--programs takes NAME:PORT,PORT,...\n");
        std::exit(2);
    }
    return group;
}

TSettings ParseArguments(int argc, char** argv) {
    TSettings settings;
    // Options are read as pairs of name and value, hence the step of two. The option --programs
    // may be given several times, each adding a group; of the others the last one given counts.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--runs")
            settings.Runs = std::max(1, std::atoi(value));
        else if (name == "--requests")
            settings.Requests = std::strtoul(value, nullptr, 10);
        else if (name == "--seconds")
            settings.Seconds = std::atof(value);
        else if (name == "--idle")
            settings.Idle = std::strtoul(value, nullptr, 10);
        else if (name == "--hostile")
            settings.Hostile = std::strtoul(value, nullptr, 10);
        else if (name == "--request")
            settings.OnlyRequest = value;
        else if (name == "--clients")
            settings.OnlyClients = std::atoi(value);
        else if (name == "--programs")
            settings.Groups.push_back(ProgramGroup(value));
        else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--requests N] [--seconds S] [--idle N] [--hostile N]\n"
                         "          [--request ReadCard|IssueCard|IssueCardPostgreSQL]"
                         " [--clients N]\n"
                         "          [--programs NAME:PORT,PORT,... ...]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return settings;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard one without special rights. Main does this
    // before the fork, so the reference server inherits the raised limit.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void Progress(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Opens count silent connections from source in small batches, each once the program has taken
// the one before off its accept queue: its backlog of 15 would turn a burst into SYN retries of
// a second each.
std::vector<int> OpenSilent(std::uint16_t port, std::size_t count,
                            std::uint32_t source = INADDR_LOOPBACK) {
    // The caller owns these descriptors and has to close them. There may be fewer than asked for
    // if the 120 seconds run out, so callers print the size of the list and not the setting.
    std::vector<int> silent;
    const auto waitUntil = Clock::now() + std::chrono::seconds(120);
    while (silent.size() < count && Clock::now() < waitUntil) {
        // Batches of 8 stay below the backlog of 15. A failed connect only ends the batch; the
        // outer loop tries again until the count or the time is reached.
        for (int i = 0; i < 8 && silent.size() < count; ++i) {
            const int s = Connect(port, source);
            if (s < 0) break;
            silent.push_back(s);
        }
        while (testing::AcceptQueueLength(port) > 0 && Clock::now() < waitUntil)
            std::this_thread::yield();
    }
    return silent;
}

// The 16-client ReadCard load, medians of the runs.
TFigures ReadCardLoad(std::uint16_t port, const TSettings& settings) {
    const auto readCard = [](std::size_t) { return BuildReadCardRequest(); };
    TFigureSamples samples;
    for (int run = 0; run < settings.Runs; ++run)
        samples.Add(RunLoad(port, readCard, 16, settings));
    return samples.Medians();
}

// The idle-connection soak: 16 ReadCard clients without and then with a crowd of open, silent
// connections, and the program's memory and threads at each stage.
void Soak(const testing::TRunningProgram& program, std::uint16_t port, const TSettings& settings) {
    Progress("idle-connection soak");
    // The order of the stages matters: the load without the crowd has to finish before OpenSilent
    // runs, and idleOnly has to be read before the second load, so that it shows what the silent
    // connections cost by themselves.
    const TProcessStatus before = ReadStatus(program.Pid());
    const TFigures without = ReadCardLoad(port, settings);
    const TProcessStatus afterLoad = ReadStatus(program.Pid());

    const std::vector<int> idle = OpenSilent(port, settings.Idle);
    const TProcessStatus idleOnly = ReadStatus(program.Pid());
    const TFigures with = ReadCardLoad(port, settings);
    const TProcessStatus underLoad = ReadStatus(program.Pid());
    for (const int s : idle) ::close(s);

    std::printf("### Idle connections: ReadCard, 16 clients, %zu connections open and silent\n\n",
                idle.size());
    std::printf(
        "| Situation | req/s | p50 ms | p99 ms | max ms | answered | unanswered | VmRSS | threads "
        "|\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| before the load | | | | | | | %s | %ld |\n", Megabytes(before.VmRssKb).c_str(),
                before.Threads);
    std::printf("| no idle connections | %s | %s | %s | %s | %s | %zu | %s | %ld |\n",
                Number(without.RequestsPerSecond, 0).c_str(), Number(without.P50, 2).c_str(),
                Number(without.P99, 2).c_str(), Number(without.Max, 2).c_str(),
                Answered(without).c_str(), without.Unanswered, Megabytes(afterLoad.VmRssKb).c_str(),
                afterLoad.Threads);
    std::printf("| %zu idle, before the load | | | | | | | %s | %ld |\n", idle.size(),
                Megabytes(idleOnly.VmRssKb).c_str(), idleOnly.Threads);
    std::printf("| %zu idle connections | %s | %s | %s | %s | %s | %zu | %s | %ld |\n", idle.size(),
                WithRatio(with.RequestsPerSecond, without.RequestsPerSecond, 0).c_str(),
                WithRatio(with.P50, without.P50, 2).c_str(),
                WithRatio(with.P99, without.P99, 2).c_str(),
                WithRatio(with.Max, without.Max, 2).c_str(), Answered(with).c_str(),
                with.Unanswered, Megabytes(underLoad.VmRssKb).c_str(), underLoad.Threads);
    // The verdict needs the full crowd as well as the ratio: with 1990 of 2000 connections open it
    // is "not met" even at 1.5 times the p99.
    const double p99Ratio = without.P99 > 0 ? with.P99 / without.P99 : 0;
    std::printf(
        "\nPeak memory of the program (VmHWM): %s. Target, p99 with the idle connections "
        "at most twice the figure without: %.2f× — **%s**.\n",
        Megabytes(ReadStatus(program.Pid()).VmHwmKb).c_str(), p99Ratio,
        p99Ratio <= 2 && idle.size() == settings.Idle ? "met" : "not met");
}

// One host opens many silent connections to a program that limits connections per host and
// the time a request may take; another host's 16 ReadCard clients are meanwhile served.
constexpr int HostileLimit = 64;
constexpr int HostileTimeoutSeconds = 30;
constexpr std::uint32_t HostileHost = INADDR_LOOPBACK + 1;  // 127.0.0.2

void HostileSoak(const TSettings& settings) {
    Progress("one host's silent connections, with the limits set");
    const testing::TExecutableDirectory directory;
    const std::uint16_t port = testing::FreePort();
    directory.WriteOptions("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                           "\r\nMaxConnectionsPerClient=" + std::to_string(HostileLimit) +
                           "\r\nRequestTimeoutSeconds=" + std::to_string(HostileTimeoutSeconds) +
                           "\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n");
    testing::WriteFileBytes(directory.EncoderStatePath(), "DelayMs = 0\n");
    testing::TRunningProgram program(directory, port);
    if (!program.WaitUntilListening() || !ParseResponse(Exchange(port, IssueCardRequest(0) + '\0'))) {
        std::fprintf(stderr, "the program does not answer\n");
        return;
    }
    const TFigures without = ReadCardLoad(port, settings);
    const TProcessStatus afterLoad = ReadStatus(program.Pid());

    const std::vector<int> hostile = OpenSilent(port, settings.Hostile, HostileHost);
    // Read before the second load starts, so the thread count reflects the silent connections
    // alone. The list's size tells how many connects succeeded, not how many of them the program
    // still keeps open.
    const TProcessStatus hostileOnly = ReadStatus(program.Pid());
    const TFigures with = ReadCardLoad(port, settings);
    const TProcessStatus underLoad = ReadStatus(program.Pid());
    for (const int s : hostile) ::close(s);

    std::printf("\n### One host's silent connections: MaxConnectionsPerClient=%d, "
                "RequestTimeoutSeconds=%d\n\n", HostileLimit, HostileTimeoutSeconds);
    std::printf("%zu connections opened from 127.0.0.2; ReadCard, 16 clients from 127.0.0.1.\n\n",
                hostile.size());
    std::printf("| Situation | req/s | p50 ms | p99 ms | answered | unanswered | VmRSS | threads |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| no silent connections | %s | %s | %s | %s | %zu | %s | %ld |\n",
                Number(without.RequestsPerSecond, 0).c_str(), Number(without.P50, 2).c_str(),
                Number(without.P99, 2).c_str(), Answered(without).c_str(), without.Unanswered,
                Megabytes(afterLoad.VmRssKb).c_str(), afterLoad.Threads);
    std::printf("| %zu silent, before the load | | | | | | %s | %ld |\n", hostile.size(),
                Megabytes(hostileOnly.VmRssKb).c_str(), hostileOnly.Threads);
    std::printf("| %zu silent connections | %s | %s | %s | %s | %zu | %s | %ld |\n",
                hostile.size(),
                WithRatio(with.RequestsPerSecond, without.RequestsPerSecond, 0).c_str(),
                WithRatio(with.P50, without.P50, 2).c_str(),
                WithRatio(with.P99, without.P99, 2).c_str(), Answered(with).c_str(),
                with.Unanswered, Megabytes(underLoad.VmRssKb).c_str(), underLoad.Threads);
    // Allows one thread for each permitted connection of the silent host plus one to spare. If the
    // program had 20 threads after the plain load, up to 85 pass.
    const bool bounded = hostileOnly.Threads <= afterLoad.Threads + HostileLimit + 1;
    std::printf("\nTarget, the other host served (none unanswered) and the threads bounded by the "
                "limit (at most %ld): **%s**.\n",
                afterLoad.Threads + HostileLimit + 1,
                with.Unanswered == 0 && bounded ? "met" : "not met");
}

// IssueCard as front desks send it over a hotel: half new cards and half copies of them, over
// 200 rooms (each copy follows its room's new card).
std::string NewOrCopyCardRequest(std::size_t n) {
    // Numbers 2k and 2k + 1 share a room: the even one asks for a new card, the odd one for a
    // copy. Number 7 gives room index 3, so floor "01", room "13" and a copy. After 400 requests
    // the rooms start over.
    const std::size_t room = (n / 2) % 200;
    char floor[3];
    // The room index is at most 199, so the floor runs from "01" to "03" and fits the buffer with
    // its terminator. Ninety rooms per floor keep the room number within 10 to 99.
    std::snprintf(floor, sizeof floor, "%02zu", 1 + room / 90);
    return BuildIssueCardRequest({"S" + std::to_string(n), "01", floor,
                                  std::to_string(10 + room % 90), "张三", "2024-05-01",
                                  "14:00:00", "2024-05-03", "12:00:00", n % 2 == 1});
}

// The groups of programs given on the command line, started elsewhere, each under 16 clients
// spread over its programs; the figures of each group after the first also as a ratio to the
// first's. The rounds alternate (one run of every group, then the next), so that a machine
// that grows busier or quieter meanwhile weighs on every group alike.
void ProgramGroups(const TSettings& settings) {
    std::printf("### IssueCard over several programs, half new and half copy cards, 200 rooms\n\n");
    std::printf("Medians of %d alternated runs of up to %zu requests (and %.0f s) each, 16 "
                "clients spread over the programs of each group. In parentheses: group / %s.\n\n",
                settings.Runs, settings.Requests, settings.Seconds,
                settings.Groups.front().first.c_str());
    std::printf("| Programs | Clients | Store | req/s | p50 ms | p99 ms | max ms | answered | "
                "unanswered |\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|\n");
    std::vector<TFigureSamples> samples(settings.Groups.size());
    for (int run = 0; run < settings.Runs; ++run) {
        for (std::size_t group = 0; group < settings.Groups.size(); ++group) {
            const auto& [name, ports] = settings.Groups[group];
            Progress(name + ", " + std::to_string(ports.size()) + " programs, round " +
                     std::to_string(run + 1));
            samples[group].Add(RunLoad(ports, NewOrCopyCardRequest, 16, settings));
        }
    }
    const TFigures first = samples.front().Medians();
    for (std::size_t group = 0; group < settings.Groups.size(); ++group) {
        const auto& [name, ports] = settings.Groups[group];
        const std::string programs = std::to_string(ports.size());
        PrintRow(programs.c_str(), 16, name.c_str(), samples[group].Medians(),
                 group > 0 ? &first : nullptr);
    }
}

// The program started from a temporary executable directory as installed, with the records
// in Client.mdb (recordStore empty) or in the PostgreSQL database it names.
struct TProgramUnderTest {
    // Members are initialised in the order of their declaration, so Directory and Port exist when
    // Program is built. The comma expression writes the options first and then yields Directory,
    // which puts the files in place before the program starts. Moving Program above the other two
    // would break this.
    explicit TProgramUnderTest(const std::string& recordStore)
        : Port(testing::FreePort()), Program((WriteOptions(recordStore), Directory), Port) {}

    // Listening, with a guest card on the encoder so that every ReadCard succeeds.
    bool Ready() {
        if (!Program.WaitUntilListening()) {
            std::fprintf(stderr, "the program did not start:\n%s\n",
                         Program.StandardError().c_str());
            return false;
        }
        // One issued card does two jobs: it proves that the program answers requests, and it
        // leaves the card that the ReadCard loads read. Ready must therefore be called before any
        // load.
        if (!ParseResponse(Exchange(Port, IssueCardRequest(0) + '\0'))) {
            std::fprintf(stderr, "the program does not answer\n");
            return false;
        }
        return true;
    }

    const testing::TExecutableDirectory Directory;
    const std::uint16_t Port;
    testing::TRunningProgram Program;

private:
    void WriteOptions(const std::string& recordStore) const {
        Directory.WriteOptions(testing::RecordKeepingOptions(Port, recordStore));
        testing::WriteFileBytes(Directory.EncoderStatePath(), "DelayMs = 0\n");
    }
};

int Main(int argc, char** argv) {
    const TSettings settings = ParseArguments(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    // With groups given, nothing is started here: neither the reference server nor a program of
    // its own.
    if (!settings.Groups.empty()) {
        ProgramGroups(settings);
        return 0;
    }
    RaiseOpenFileLimit();  // the soaks hold thousands of sockets on this side too
    const TReferenceServer reference = StartReferenceServer(ReadCardResponse + '\0');

    TProgramUnderTest sqlite("");
    if (!sqlite.Ready()) return 1;
    const testing::TRunningProgram& program = sqlite.Program;
    const std::uint16_t port = sqlite.Port;
    // The same program with its records in a database on a PostgreSQL server of its own, on
    // the same machine.
    const testing::TPostgresServer postgresServer;
    // Locals are destroyed in reverse order, so the program using the database stops first, then
    // the database goes, and the server last. Keep the three declarations in this order.
    const testing::TPostgresTestDatabase postgresDatabase(postgresServer.ConnectionString());
    TProgramUnderTest postgres(postgresDatabase.ConnectionString());
    if (!postgres.Ready()) return 1;

    std::printf("### Load: one request per connection\n\n");
    std::printf(
        "Medians of %d runs of up to %zu requests (and %.0f s) each; answered and "
        "unanswered are summed over the runs. In parentheses: program / reference.\n\n",
        settings.Runs, settings.Requests, settings.Seconds);
    std::printf(
        "| Request | Clients | Server | req/s | p50 ms | p99 ms | max ms | answered | unanswered "
        "|\n");
    std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|\n");

    struct TScenario {
        const char* Name;
        TRequestMaker Make;
        std::uint16_t Port;
    };
    // The reference gives its fixed ReadCard response to every request, so for the IssueCard rows
    // the ratio compares the whole work of issuing a card with a bare exchange over a connection.
    const TScenario scenarios[] = {
        {"ReadCard", [](std::size_t) { return BuildReadCardRequest(); }, port},
        {"IssueCard", IssueCardRequest, port},
        {"IssueCardPostgreSQL", IssueCardRequest, postgres.Port},
    };
    double readCardRatioAt16 = 0;
    std::size_t readCardUnansweredAt16 = 0;
    for (const TScenario& scenario : scenarios) {
        if (!settings.OnlyRequest.empty() && settings.OnlyRequest != scenario.Name) continue;
        for (const int clients : {1, 16, 64}) {
            // The filter only picks from 1, 16 and 64, so any other client count selects no row at
            // all.
            if (settings.OnlyClients != 0 && settings.OnlyClients != clients) continue;
            Progress(std::string(scenario.Name) + ", " + std::to_string(clients) + " clients");
            TFigureSamples programSamples, referenceSamples;
            for (int run = 0; run < settings.Runs; ++run) {
                // Program and reference take turns within each run instead of one after the other
                // for all runs, so a change in the machine's load during the measurement tends to
                // fall on both.
                programSamples.Add(RunLoad(scenario.Port, scenario.Make, clients, settings));
                referenceSamples.Add(RunLoad(reference.Port, scenario.Make, clients, settings));
            }
            const TFigures programFigures = programSamples.Medians();
            const TFigures referenceFigures = referenceSamples.Medians();
            PrintRow(scenario.Name, clients, "program", programFigures, &referenceFigures);
            PrintRow(scenario.Name, clients, "reference", referenceFigures, nullptr);
            if (std::string(scenario.Name) == "ReadCard" && clients == 16) {
                readCardRatioAt16 =
                    programFigures.RequestsPerSecond / referenceFigures.RequestsPerSecond;
                readCardUnansweredAt16 = programFigures.Unanswered;
            }
        }
    }
    // The ratio is still 0 when the filters left out ReadCard at 16 clients; no verdict is printed
    // then.
    if (readCardRatioAt16 > 0) {
        const bool targetMet = readCardRatioAt16 >= 0.5 && readCardUnansweredAt16 == 0;
        std::printf(
            "\nTarget, ReadCard at 16 clients: throughput %.2f of the reference (at least "
            "0.50), %zu unanswered (none): **%s**.\n\n",
            readCardRatioAt16, readCardUnansweredAt16, targetMet ? "met" : "not met");
    }
    // The soaks do not look at the request and client filters, so profiling a single load also
    // needs --idle 0 and --hostile 0. This one uses the first program; HostileSoak starts another
    // with the limits in its options.
    if (settings.Idle > 0) Soak(program, port, settings);
    if (settings.Hostile > 0) HostileSoak(settings);

    ::kill(reference.Pid, SIGKILL);
    ::waitpid(reference.Pid, nullptr, 0);
    return 0;
}

}  // namespace
}  // namespace doorlock::bench

int main(int argc, char** argv) {
    // Caught here, so that the programs already started are stopped on the way out (a failure
    // left to end the process would leave them running).
    try {
        return doorlock::bench::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "doorlock-loadbench: %s\n", e.what());
        return 1;
    }
}
