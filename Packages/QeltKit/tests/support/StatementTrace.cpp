/*
 * Collects the distinct read statements that run on a warehouse's connection while a callback
 * works. capture() keeps a Sink on its stack, setTrace() registers it with SQLite, and
 * onStatement() adds to it as statements start. The hook must come off before capture() ends, on
 * the throwing path too, or SQLite would keep a pointer to a dead Sink.
 */
#include "support/StatementTrace.h"

#include <sqlite3.h>

#include <algorithm>

#include "warehouse/Database.h"
#include "warehouse/Warehouse.h"

namespace qelt::StatementTrace {

namespace {

struct Sink {
    Form form;
    std::vector<std::string> seen;
};

bool isRead(const std::string& sql) {
    const auto start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    auto head = sql.substr(start, 6);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    return head.rfind("SELECT", 0) == 0 || head.rfind("WITH", 0) == 0;
}

int onStatement(unsigned type, void* context, void* statement, void* /*text*/) {
    if (type != SQLITE_TRACE_STMT) return 0;
    auto* sink = static_cast<Sink*>(context);
    auto* st = static_cast<sqlite3_stmt*>(statement);
    std::string sql;
    if (sink->form == Form::Expanded) {
        char* expanded = sqlite3_expanded_sql(st);
        if (expanded) sql = expanded;
        // SQLite allocated the expanded text, so it goes back through sqlite3_free, which accepts
        // null.
        sqlite3_free(expanded);
    } else if (const char* plain = sqlite3_sql(st)) {
        sql = plain;
    }
    if (isRead(sql) && std::find(sink->seen.begin(), sink->seen.end(), sql) == sink->seen.end()) {
        sink->seen.push_back(std::move(sql));
    }
    return 0;
}

void setTrace(Warehouse& warehouse, Sink* sink) {
    warehouse.read([&](Db& db) {
        sqlite3_trace_v2(db.handle(), sink ? SQLITE_TRACE_STMT : 0, sink ? onStatement : nullptr, sink);
    });
}

}  // namespace

std::vector<std::string> capture(Warehouse& warehouse, const std::function<void()>& work, Form form) {
    Sink sink{form, {}};
    setTrace(warehouse, &sink);
    try {
        work();
    } catch (...) {
        setTrace(warehouse, nullptr);
        throw;
    }
    setTrace(warehouse, nullptr);
    // A member is not moved implicitly on return; without the move the list would be copied.
    return std::move(sink.seen);
}

}  // namespace qelt::StatementTrace
