// The RecordStore connection string is read before it is used: both of libpq's forms, with
// passwords that hold blanks, quotes and escapes, and strings that do not parse, which are
// reported by a fixed text and never by anything that quotes them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PostgresConnectionStringUnit.h"
#include "PostgresRecordManagerUnit.h"
#include "PostgresServer.h"
#include "RecordsTestSupport.h"

namespace doorlock::test {
namespace {

using doorlock::testing::TPostgresTestDatabase;

constexpr const char* Failure = "the fixed text";

// The keywords and values as they reach libpq, the last of a repeated keyword winning.
std::map<std::string, std::string> Reached(const TPostgresConnectionParameters& parameters) {
    std::map<std::string, std::string> reached;
    for (std::size_t i = 0; parameters.Keywords()[i] != nullptr; ++i)
        reached[parameters.Keywords()[i]] = parameters.Values()[i];
    return reached;
}

// A password with a blank, both quotes and a backslash, in each form.
struct TReadableCase {
    const char* given;
    const char* password;
};
const TReadableCase ReadableCases[] = {
    {"host=db.hotel dbname=records password='my secret'", "my secret"},
    {R"(host=db.hotel dbname=records password='it\'s "so"')", R"(it's "so")"},
    {R"(host=db.hotel dbname=records password=back\\slash)", R"(back\slash)"},
    {"postgresql://desk:my%20secret@db.hotel/records", "my secret"},
    {"postgresql://desk:it%27s%20%22so%22@db.hotel/records", R"(it's "so")"},
    {"postgres://db.hotel/records?password=50%25%20off", "50% off"},
};

// Strings libpq cannot read, each with the part of the password its own message would quote.
struct TUnreadableCase {
    const char* given;
    const char* secret;
};
const TUnreadableCase UnreadableCases[] = {
    {"host=db.hotel dbname=records password=my secret", "secret"},
    {"host=db.hotel dbname=records password='my secret", "my secret"},
    {"host=db.hotel password='my'secret dbname=records", "secret"},
    {"postgresql://desk:my%zzsecret@db.hotel/records", "my%zzsecret"},
    {"postgresql://desk:secret%2@db.hotel/records", "secret%2"},
    {"postgresql://desk:se%00cret@db.hotel/records", "se%00cret"},
    {"postgresql://db.hotel/records?password=bad%g1secret", "bad%g1secret"},
};

TEST(PostgresConnectionStringTest, BothFormsAreReadWithTheirPasswordsWhole) {
    for (const auto& c : ReadableCases) {
        SCOPED_TRACE(c.given);
        const TPostgresConnectionParameters parameters({}, c.given, Failure);
        const auto reached = Reached(parameters);
        EXPECT_EQ(reached.at("password"), c.password);
        EXPECT_EQ(reached.at("host"), "db.hotel");
        EXPECT_EQ(reached.at("dbname"), "records");
    }
}

TEST(PostgresConnectionStringTest, ANameAloneIsTheDatabaseAndTheStringOverridesTheDefaults) {
    EXPECT_EQ(
        Reached(TPostgresConnectionParameters({{"connect_timeout", "3"}}, "records", Failure)),
        (std::map<std::string, std::string>{{"connect_timeout", "3"}, {"dbname", "records"}}));
    EXPECT_EQ(Reached(TPostgresConnectionParameters({{"connect_timeout", "3"}},
                                                    "dbname=records connect_timeout=9", Failure))
                  .at("connect_timeout"),
              "9");
}

TEST(PostgresConnectionStringTest, AStringThatDoesNotParseIsReportedByTheFixedTextAlone) {
    for (const auto& c : UnreadableCases) {
        SCOPED_TRACE(c.given);
        try {
            const TPostgresConnectionParameters parameters({}, c.given, Failure);
            ADD_FAILURE() << "read";
        } catch (const EConnectionStringError& error) {
            EXPECT_STREQ(error.what(), Failure);
        }
        EXPECT_EQ(RedactedConnectionString(c.given), "********");
    }
}

// The store on the test server (which trusts its users, so any password gets in).
class PostgresStoreConnectionStringTest : public ::testing::Test {
protected:
    fs::path LogPath() const { return LogDir.Path() / "20240501.LOG"; }
    // The test database's key=value string with this password added.
    std::string WithPassword(const std::string& password) const {
        return Db.ConnectionString() + " password=" + password;
    }

    TTempDir LogDir;
    TPostgresTestDatabase Db;
    TLogFile Log{LogPath().string()};
};

TEST_F(PostgresStoreConnectionStringTest, APasswordWithBlanksAndQuotesReachesTheServer) {
    for (const char* password : {"'my secret'", R"('it\'s "so"')"}) {
        SCOPED_TRACE(password);
        TPostgresRecordManager store(WithPassword(password), Log);
        EXPECT_TRUE(store.OpenDatabase());
        store.InsertRoom("A215", 45413.5);
    }
    EXPECT_EQ(Db.Rows("select count(*) from T_Room"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(ReadLogMessages(LogPath()), std::vector<std::string>{"新建房间A215"});
}

TEST_F(PostgresStoreConnectionStringTest, AnUnreadableStringIsLoggedByTheFixedTextOnEveryFailure) {
    for (const auto& c : UnreadableCases) {
        SCOPED_TRACE(c.given);
        fs::remove(LogPath());
        TPostgresRecordManager store(c.given, Log);
        EXPECT_FALSE(store.OpenDatabase());
        EXPECT_EQ(store.GetLastCheckInTime("A215"), 0.0);
        EXPECT_EQ(ReadLogMessages(LogPath()),
                  std::vector<std::string>(2, UnreadableRecordStoreMessage));
        EXPECT_EQ(doorlock::testing::ReadFileBytes(LogPath().string()).find(c.secret),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace doorlock::test
