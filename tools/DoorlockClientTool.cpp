// doorlock-client: sends one door-lock request and prints the response's fields.
//
// Exit codes: 0 the server answered "200", 1 it answered "500", 2 it closed the connection
// without a response, 3 the arguments were wrong or the server could not be reached.

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ClientSocketUnit.h"
#include "DoorlockRequestBuilderUnit.h"
#include "PlatformFileUnit.h"
#include "PlatformProcessUnit.h"

namespace {

using namespace doorlock;

constexpr int ExitSucceeded = 0;
constexpr int ExitFailed = 1;
constexpr int ExitNoResponse = 2;
constexpr int ExitUsage = 3;

const char* const Usage =
    "usage: doorlock-client [--host HOST] [--port PORT] REQUEST\n"
    "REQUEST is one of:\n"
    "  read                          read the card lying on the encoder\n"
    "  erase                         erase the card lying on the encoder\n"
    "  issue --room ROOM --checkin 'YYYY-MM-DD hh:mm:ss' --checkout 'YYYY-MM-DD hh:mm:ss'\n"
    "        [--building B] [--floor F] [--guest NAME] [--register ID] [--copy]\n"
    "  send FILE                     send the request text in FILE ('-' for standard input)\n"
    "HOST is 127.0.0.1 and PORT 8886 unless given.\n";

class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TArguments {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 8886;
    std::string Request;
};

std::uint16_t ParsePort(const std::string& text) {
    std::size_t used = 0;
    unsigned long port = 0;
    try {
        port = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || port == 0 || port > 65535) throw EUsage("bad port: " + text);
    return static_cast<std::uint16_t>(port);
}

// Splits "YYYY-MM-DD hh:mm:ss" into the date and time fields of a request.
void SplitDateTime(const std::string& text, std::string& date, std::string& time) {
    const auto blank = text.find(' ');
    if (blank == std::string::npos) throw EUsage("date-time needs a date and a time: " + text);
    date = text.substr(0, blank);
    time = text.substr(blank + 1);
}

std::string ReadRequestFile(const std::string& name) {
    std::ostringstream text;
    if (name == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream file(FileSystemPath(name), std::ios::binary);
        if (!file) throw EUsage("cannot read " + name);
        text << file.rdbuf();
    }
    return text.str();
}

std::string BuildIssue(const std::vector<std::string>& words, std::size_t i) {
    TIssueCardRequest issue;
    std::map<std::string, std::string*> texts = {
        {"--building", &issue.BuildingCode}, {"--floor", &issue.FloorCode},
        {"--room", &issue.RoomNo},           {"--guest", &issue.GuestName},
        {"--register", &issue.RegisterId}};
    std::string checkIn, checkOut;
    texts["--checkin"] = &checkIn;
    texts["--checkout"] = &checkOut;
    for (; i < words.size(); ++i) {
        if (words[i] == "--copy") {
            issue.IsCopy = true;
        } else if (auto field = texts.find(words[i]); field != texts.end() && i + 1 < words.size()) {
            *field->second = words[++i];
        } else {
            throw EUsage("unknown or incomplete option: " + words[i]);
        }
    }
    if (issue.RoomNo.empty() || checkIn.empty() || checkOut.empty())
        throw EUsage("issue needs --room, --checkin and --checkout");
    SplitDateTime(checkIn, issue.CheckInDate, issue.CheckInTime);
    SplitDateTime(checkOut, issue.CheckOutDate, issue.CheckOutTime);
    return BuildIssueCardRequest(issue);
}

TArguments ParseArguments(const std::vector<std::string>& words) {
    TArguments arguments;
    std::size_t i = 0;
    for (; i + 1 < words.size() && words[i].starts_with("--"); i += 2) {
        if (words[i] == "--host") arguments.Host = words[i + 1];
        else if (words[i] == "--port") arguments.Port = ParsePort(words[i + 1]);
        else throw EUsage("unknown option: " + words[i]);
    }
    if (i >= words.size()) throw EUsage("no request given");
    const std::string& request = words[i];
    if (request == "read" && i + 1 == words.size()) arguments.Request = BuildReadCardRequest();
    else if (request == "erase" && i + 1 == words.size()) arguments.Request = BuildEraseCardRequest();
    else if (request == "issue") arguments.Request = BuildIssue(words, i + 1);
    else if (request == "send" && i + 2 == words.size()) arguments.Request = ReadRequestFile(words[i + 1]);
    else throw EUsage("unknown request: " + request);
    return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
    KeepStandardStreamBytes();
    try {
        const TArguments arguments = ParseArguments(ProgramArguments(argc, argv));
        const std::string received =
            ExchangeRequest(arguments.Host, arguments.Port, arguments.Request);
        const auto response = ParseResponse(received);
        if (!response) {
            std::cout << "no response: the server closed the connection" << std::endl;
            return ExitNoResponse;
        }
        std::cout << "ResultCode: " << response->ResultCode << "\n"
                  << "ResultMessage: " << response->ResultMessage << "\n"
                  << "CardNo: " << response->CardNo << std::endl;
        return response->ResultCode == "200" ? ExitSucceeded : ExitFailed;
    } catch (const EUsage& error) {
        std::cerr << "doorlock-client: " << error.what() << "\n" << Usage;
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "doorlock-client: " << error.what() << std::endl;
        return ExitUsage;
    }
}
