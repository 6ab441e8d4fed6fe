#include "ReportFormatUnit.h"

#include <gtest/gtest.h>

namespace doorlock {
namespace {

// A name column and a number column, with one row per given pair.
TReportTable NamesAndNumbers(std::vector<std::vector<TReportCell>> rows) {
    return {{{"Name", TColumnKind::Text}, {"N", TColumnKind::Number}}, std::move(rows)};
}

TEST(ReportFormatTest, EachFormatWritesTheRowsAsProgramsAndPeopleReadThem) {
    const struct {
        const char* Case;
        TReportTable Table;
        TReportFormat Format;
        std::string Expected;
    } cases[] = {
        {"wide characters take two columns; no blanks end a line",
         NamesAndNumbers({{"张三", "1"}, {"Bob", std::nullopt}}), TReportFormat::Table,
         "Name  N\n张三  1\nBob\n"},
        {"control characters cannot reach the terminal",
         NamesAndNumbers({{"a\x1b[2Jb\r\n", "12"}}), TReportFormat::Table,
         "Name" + std::string(13 + 2, ' ') + "N\na\\x1b[2Jb\\x0d\\x0a  12\n"},
        {"an empty table keeps its heading", NamesAndNumbers({}), TReportFormat::Table, "Name  N\n"},
        {"CSV quotes what needs quoting and leaves a missing value empty",
         NamesAndNumbers({{"Li, \"Si\"", std::nullopt}, {"two\nlines", "3"}, {"", "4"}}),
         TReportFormat::Csv, "Name,N\n\"Li, \"\"Si\"\"\",\n\"two\nlines\",3\n,4\n"},
        {"JSON keeps numbers, truth values and missing values apart from texts",
         {{{"Name", TColumnKind::Text}, {"N", TColumnKind::Number}, {"B", TColumnKind::Boolean}},
          {{"\"q\" \\ \n 张", "7", "true"}, {std::nullopt, std::nullopt, "false"}}},
         TReportFormat::Json,
         "[\n  {\"Name\": \"\\\"q\\\" \\\\ \\u000a 张\", \"N\": 7, \"B\": true},\n"
         "  {\"Name\": null, \"N\": null, \"B\": false}\n]\n"},
        {"JSON replaces bytes that are no UTF-8", NamesAndNumbers({{"a\xff" "\xe5\xbc" "b", "1"}}),
         TReportFormat::Json,
         "[\n  {\"Name\": \"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\", \"N\": 1}\n]\n"},
        {"JSON of no rows is an empty array", NamesAndNumbers({}), TReportFormat::Json, "[]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatReport(c.Table, c.Format), c.Expected) << c.Case;
}

TEST(ReportFormatTest, FormatsAreNamedInLowerCase) {
    EXPECT_EQ(ReportFormatNamed("table"), TReportFormat::Table);
    EXPECT_EQ(ReportFormatNamed("csv"), TReportFormat::Csv);
    EXPECT_EQ(ReportFormatNamed("json"), TReportFormat::Json);
    EXPECT_EQ(ReportFormatNamed("JSON"), std::nullopt);
    EXPECT_EQ(ReportFormatNamed(""), std::nullopt);
}

TEST(ReportFormatTest, DateTimesAreShownToTheSecondAndOddValuesAsTheirNumber) {
    EXPECT_EQ(DateTimeText(45413.5), "2024-05-01 12:00:00");
    EXPECT_EQ(DateTimeText(-1.25), "1899-12-29 06:00:00");
    EXPECT_EQ(DateTimeText(1e7), "10000000");
}

}  // namespace
}  // namespace doorlock
