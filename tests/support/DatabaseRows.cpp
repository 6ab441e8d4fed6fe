#include "DatabaseRows.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace doorlock::testing {

std::vector<std::vector<std::string>> QueryRows(const std::string& database, const std::string& sql) {
    sqlite3* opened = nullptr;
    const int openCode = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(opened, sqlite3_close);
    sqlite3_stmt* prepared = nullptr;
    if (openCode != SQLITE_OK ||
        sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
        throw std::runtime_error(database + ": " + sqlite3_errmsg(db.get()) + " in " + sql);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(prepared,
                                                                             sqlite3_finalize);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const unsigned char* text = sqlite3_column_text(statement.get(), i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }
    return rows;
}

std::vector<std::string> QueryJoinedRows(const std::string& database, const std::string& sql) {
    std::vector<std::string> joined;
    for (const auto& row : QueryRows(database, sql)) {
        std::string& text = joined.emplace_back();
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
    }
    return joined;
}

}  // namespace doorlock::testing
