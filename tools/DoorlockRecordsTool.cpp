// doorlock-records: shows the card issue records and the rooms' last check-in times kept in
// Client.mdb or the shared store, for the front office and for audits. Its reports only read,
// and never hold up the running program; its store commands set up, upgrade and fill the
// shared store, and write again what a program set aside.
//
// Exit codes: 0 the report was printed (also when no row matched), 1 the database is missing
// or cannot be read, 2 the arguments were wrong.

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ClientDbUpgradeUnit.h"
#include "DataDirUnit.h"
#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "PlatformFileUnit.h"
#include "PendingRecordsFileUnit.h"
#include "PlatformProcessUnit.h"
#include "PostgresRecordSourceUnit.h"
#include "RecordFilterUnit.h"
#include "RecordStoreFactoryUnit.h"
#include "RecordStoreKindUnit.h"
#include "ReportFormatUnit.h"
#include "SqliteRecordSourceUnit.h"

namespace {

using namespace doorlock;

constexpr int ExitSucceeded = 0;
constexpr int ExitUnreadable = 1;
constexpr int ExitUsage = 2;

const char* const Usage =
    "usage: doorlock-records [--db FILE] [--format table|csv|json] issues [FILTER...]\n"
    "       doorlock-records [--db FILE] [--format table|csv|json] rooms [--room KEY]\n"
    "       doorlock-records init --db POSTGRESQL\n"
    "       doorlock-records copy [--from FILE] --to POSTGRESQL\n"
    "       doorlock-records upgrade --db POSTGRESQL|FILE\n"
    "       doorlock-records [--format table|csv|json] set-aside [--file SETASIDE]\n"
    "       doorlock-records rewrite [--file SETASIDE] [--to STORE]\n"
    "       doorlock-records [--format table|csv|json] damaged [--file DAMAGED]\n"
    "  issues                  card issue records, oldest first\n"
    "  rooms                   rooms with their stored last check-in times\n"
    "  init                    make the two tables of the shared store in an empty database\n"
    "  copy                    add the records of FILE to the shared store; a record it holds\n"
    "                          already is not added again, a room keeps a later time\n"
    "  upgrade                 bring a shared store made by the previous version to this one,\n"
    "                          keeping its rows (the program asks for this in its log); for\n"
    "                          a FILE, add this version's indexes, changing no row\n"
    "  set-aside               the writes the record store refused for good, with why\n"
    "  rewrite                 write the set-aside writes to STORE again, once their cause is\n"
    "                          mended; those it still refuses stay set aside, and so do those\n"
    "                          meant for another store unless --to names STORE on purpose\n"
    "  damaged                 the lines of the waiting or set-aside writes found damaged,\n"
    "                          as they could be read\n"
    "Filters of issues (all given must hold):\n"
    "  --room KEY              room key: building, floor and room joined, as 010203\n"
    "  --register ID           registration id\n"
    "  --card NUMBER           card number\n"
    "  --guest TEXT            part of the guest's name\n"
    "  --since TIME            written at or after TIME\n"
    "  --until TIME            written at or before TIME\n"
    "  --valid-at TIME         cards written whose validity takes in TIME\n"
    "TIME is 'yyyy-mm-dd hh:nn:ss', 'yyyy-mm-dd hh:nn', 'yyyy-mm-dd' or 'now' (local time).\n"
    "FILE is Client.mdb in the data directory unless given; it is opened read-only.\n"
    "DAMAGED is DamagedRecords.dat in the data directory unless given.\n"
    "SETASIDE is SetAsideRecords.dat in the data directory unless given. STORE is FILE or\n"
    "POSTGRESQL; unless given, the store Option.ini there names.\n"
    "POSTGRESQL is a connection string of the shared store on a PostgreSQL server\n"
    "(postgresql://user@host/database or 'host=... dbname=... user=...'); --db takes one in\n"
    "place of FILE. Keep its password in ~/.pgpass; it is never shown.\n";

class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TReport { Issues, Rooms };

struct TArguments {
    std::string Db = DataDirectory() + "Client.mdb";
    TReportFormat Format = TReportFormat::Table;
    TReport Report = TReport::Issues;
    TIssueRecordFilter IssueFilter;
    TRoomFilter RoomFilter;
};

// Digits where the shape has '9', the same character elsewhere.
bool HasShape(std::string_view text, std::string_view shape) {
    return text.size() == shape.size() &&
           std::equal(shape.begin(), shape.end(), text.begin(), [](char wanted, char c) {
               return wanted == '9' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : wanted == c;
           });
}

int Number(const std::string& text, std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
}

// "now" or a local date-time with a four-digit year, given to the day, minute or second.
TDateTime ParseMoment(const std::string& text) {
    if (text == "now") return Now();
    const bool toSecond = HasShape(text, "9999-99-99 99:99:99");
    const bool toMinute = toSecond || HasShape(text, "9999-99-99 99:99");
    if (toMinute || HasShape(text, "9999-99-99")) {
        const TDateTimeParts parts{Number(text, 0, 4), Number(text, 5, 2), Number(text, 8, 2),
                                   toMinute ? Number(text, 11, 2) : 0,
                                   toMinute ? Number(text, 14, 2) : 0,
                                   toSecond ? Number(text, 17, 2) : 0, 0};
        if (const auto value = TryEncodeDateTime(parts)) return *value;
    }
    throw EUsage("not a date and time: " + text);
}

// "--name value" or "--name=value", one at a time.
struct TArgument {
    std::string Name;
    std::string Value;
};

std::vector<TArgument> SplitOptions(const std::vector<std::string>& words, std::string& command) {
    std::vector<TArgument> options;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!word.starts_with("--")) {
            if (!command.empty()) throw EUsage("unexpected argument: " + word);
            command = word;
        } else if (const auto equals = word.find('='); equals != std::string::npos) {
            options.push_back({word.substr(0, equals), word.substr(equals + 1)});
        } else if (i + 1 < words.size()) {
            options.push_back({word, words[++i]});
        } else {
            throw EUsage("missing value for " + word);
        }
    }
    return options;
}

TArguments ParseArguments(const std::vector<std::string>& words) {
    std::string command;
    const std::vector<TArgument> options = SplitOptions(words, command);
    TArguments arguments;
    if (command == "rooms") arguments.Report = TReport::Rooms;
    else if (command != "issues") throw EUsage(command.empty() ? "no report given" : "unknown report: " + command);

    TIssueRecordFilter& issues = arguments.IssueFilter;
    const std::map<std::string, std::optional<std::string>*> issueTexts = {
        {"--register", &issues.RegisterId}, {"--card", &issues.CardNo}, {"--guest", &issues.GuestNamePart}};
    const std::map<std::string, std::optional<TDateTime>*> issueMoments = {
        {"--since", &issues.WrittenSince}, {"--until", &issues.WrittenUntil}, {"--valid-at", &issues.ValidAt}};
    const bool forIssues = arguments.Report == TReport::Issues;
    for (const TArgument& option : options) {
        if (option.Name == "--db") {
            arguments.Db = option.Value;
        } else if (option.Name == "--format") {
            const auto format = ReportFormatNamed(option.Value);
            if (!format) throw EUsage("unknown format: " + option.Value);
            arguments.Format = *format;
        } else if (option.Name == "--room") {
            issues.RoomNo = option.Value;
            arguments.RoomFilter.RoomNo = option.Value;
        } else if (const auto text = issueTexts.find(option.Name); forIssues && text != issueTexts.end()) {
            *text->second = option.Value;
        } else if (const auto moment = issueMoments.find(option.Name); forIssues && moment != issueMoments.end()) {
            *moment->second = ParseMoment(option.Value);
        } else {
            throw EUsage("unknown option for " + command + ": " + option.Name);
        }
    }
    return arguments;
}

TReportTable SetAsideTable(const TRecordWritesFile& file) {
    TReportTable table;
    table.Columns = {{"Reason", TColumnKind::Text}, {"Write", TColumnKind::Text}};
    for (const TKeptWrite& kept : file.Load().Waiting)
        table.Rows.push_back({kept.Reason, DescribeRecordWrite(kept.Write)});
    return table;
}

// The lines kept as damaged, one row each, as far as they can be read.
TReportTable DamagedTable(const std::string& path) {
    constexpr std::size_t MaxBytes = 64 * 1024 * 1024;
    TReportTable table;
    table.Columns = {{"Line", TColumnKind::Text}};
    const std::optional<std::string> bytes = ReadFileNoFollow(path, MaxBytes);
    if (!bytes) return table;
    std::istringstream lines(*bytes);
    for (std::string line; std::getline(lines, line);) table.Rows.push_back({ReadableLine(line)});
    return table;
}

// The store the program writes to: the one its Option.ini names.
std::string ConfiguredStore() {
    TOption option(DataDirectory() + "Option.ini");
    option.Load();
    return ConfiguredRecordStore(DataDirectory(), option.RecordStore);
}

// Writes each set-aside write to the store again, in order; those written leave the file. A
// write meant for another store than the one Option.ini names is written only to a store
// named on purpose (`named`). The exit code says whether every one was written.
int RewriteSetAside(const TRecordWritesFile& file, const std::string& store, bool named) {
    // The store's own lines (a room added) go to the day's log of the data directory, as the
    // program's would.
    TLogFile log(LogFileNameFor(DataDirectory(), Now()));
    const auto writer = MakeRecordStore(store, log);
    const std::string name = RecordStoreName(store);
    std::size_t written = 0;
    std::size_t refused = 0;
    for (const TKeptWrite& kept : file.Load().Waiting) {
        if (!named && !kept.Store.empty() && kept.Store != name) {
            ++refused;
            std::cerr << "doorlock-records: meant for " << kept.Store << ", not " << name
                      << " (name it with --to to write it there): "
                      << DescribeRecordWrite(kept.Write) << "\n";
            continue;
        }
        if (const TWriteFailure failure = writer->TryWriteAll({kept.Write})) {
            ++refused;
            std::cerr << "doorlock-records: still refused: " << failure->Message << "; "
                      << DescribeRecordWrite(kept.Write) << "\n";
            continue;
        }
        if (const auto failure = file.MarkWritten({KeyOf(kept.Write)}))
            throw std::runtime_error(file.Path() + ": " + *failure);
        ++written;
    }
    file.RemoveIfAllWritten();
    std::cout << written << " written, " << refused << " still set aside\n";
    return refused == 0 ? ExitSucceeded : ExitUnreadable;
}

// init, copy and upgrade set up and fill the shared store on a PostgreSQL server (upgrade also
// adds this version's indexes to a Client.mdb); set-aside and rewrite deal with the writes a
// program set aside. Nothing for any other command.
std::optional<int> RunStoreCommand(const std::vector<std::string>& words) {
    std::string command;
    const std::vector<TArgument> options = SplitOptions(words, command);
    // Each command's options, with their values when not given.
    const std::map<std::string, std::map<std::string, std::string>> commands{
        {"init", {{"--db", ""}}},
        {"upgrade", {{"--db", ""}}},
        {"copy", {{"--from", DataDirectory() + "Client.mdb"}, {"--to", ""}}},
        {"set-aside", {{"--file", DataDirectory() + SetAsideRecordsFileName}, {"--format", "table"}}},
        {"damaged", {{"--file", DataDirectory() + DamagedRecordsFileName}, {"--format", "table"}}},
        {"rewrite", {{"--file", DataDirectory() + SetAsideRecordsFileName}, {"--to", ""}}},
    };
    const auto known = commands.find(command);
    if (known == commands.end()) return std::nullopt;
    std::map<std::string, std::string> given = known->second;
    for (const TArgument& option : options) {
        if (!given.contains(option.Name))
            throw EUsage("unknown option for " + command + ": " + option.Name);
        given[option.Name] = option.Value;
    }
    if (command == "set-aside" || command == "damaged") {
        const auto format = ReportFormatNamed(given["--format"]);
        if (!format) throw EUsage("unknown format: " + given["--format"]);
        const TReportTable table = command == "set-aside"
                                       ? SetAsideTable(TRecordWritesFile(given["--file"]))
                                       : DamagedTable(given["--file"]);
        std::cout << FormatReport(table, *format) << std::flush;
        return ExitSucceeded;
    }
    if (command == "rewrite") {
        const bool named = !given["--to"].empty();
        return RewriteSetAside(TRecordWritesFile(given["--file"]),
                               named ? given["--to"] : ConfiguredStore(), named);
    }
    const std::string target = command == "copy" ? "--to" : "--db";
    const bool toPostgres = RecordStoreKindOf(given[target], TPlainStoreName::ClientDbFile) ==
                            TRecordStoreKind::Postgres;
    if (command == "upgrade" && !toPostgres && !given[target].empty()) {
        UpgradeClientDb(given[target]);
        std::cout << given[target] << " has this version's indexes\n";
        return ExitSucceeded;
    }
    if (!toPostgres)
        throw EUsage(command + " needs " + target + " with a PostgreSQL connection string");
    if (command == "init") {
        InitPostgresRecordStore(given[target]);
        return ExitSucceeded;
    }
    if (command == "upgrade") {
        UpgradePostgresRecordStore(given[target]);
        std::cout << "the shared store has this version's tables\n";
        return ExitSucceeded;
    }
    TSqliteRecordSource from(given["--from"]);
    const TCopyCount count = CopyRecordsToPostgres(from, given[target]);
    std::cout << count.IssueRecordsAdded << " issue records added, " << count.IssueRecordsPresent
              << " already there; " << count.RoomsWritten << " rooms written\n";
    return ExitSucceeded;
}

// Prints the records `read` hands over as they come. The table reads them twice, first for
// its columns' widths, so that no report keeps its rows in memory.
template <typename TRecord>
void PrintRecords(const std::function<void(const std::function<void(const TRecord&)>&)>& read,
                  const std::vector<TReportColumn>& columns,
                  TReportRow (*cells)(const TRecord&), TReportFormat format) {
    TColumnWidths widths(columns);
    if (format == TReportFormat::Table)
        read([&](const TRecord& record) { widths.Take(cells(record)); });
    TReportPrinter printer(std::cout, format, columns, widths.Widths());
    read([&](const TRecord& record) { printer.Print(cells(record)); });
    printer.Finish();
}

void PrintReport(const TArguments& arguments) {
    // Every source yields the same records, so filters and formats work alike whatever holds
    // them.
    const auto source = OpenRecordSource(arguments.Db);
    if (arguments.Report == TReport::Rooms) {
        PrintRecords<TRoomRecord>(
            [&](const TRoomTaker& take) { source->ForEachRoom(arguments.RoomFilter, take); },
            RoomColumns(), RoomCells, arguments.Format);
        return;
    }
    PrintRecords<TIssueRecord>(
        [&](const TIssueRecordTaker& take) {
            source->ForEachIssueRecord(arguments.IssueFilter, take);
        },
        IssueRecordColumns(), IssueRecordCells, arguments.Format);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> words = ProgramArguments(argc, argv);
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        std::cout << Usage;
        return ExitSucceeded;
    }
    try {
        if (const std::optional<int> exit = RunStoreCommand(words)) return *exit;
        const TArguments arguments = ParseArguments(words);
        PrintReport(arguments);
        return ExitSucceeded;
    } catch (const EUsage& error) {
        std::cerr << "doorlock-records: " << error.what() << "\n" << Usage;
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "doorlock-records: " << error.what() << std::endl;
        return ExitUnreadable;
    }
}
