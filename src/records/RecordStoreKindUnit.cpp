#include "RecordStoreKindUnit.h"

namespace doorlock {

bool IsPostgresConnectionString(const std::string& text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://") ||
           text.find('=') != std::string::npos;
}

TRecordStoreKind RecordStoreKindOf(const std::string& name, TPlainStoreName plain) {
    if (IsPostgresConnectionString(name)) return TRecordStoreKind::Postgres;
    if (name.empty() || plain == TPlainStoreName::ClientDbFile)
        return TRecordStoreKind::ClientDbFile;
    return TRecordStoreKind::Postgres;
}

}  // namespace doorlock
