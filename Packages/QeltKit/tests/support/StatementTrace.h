#pragma once
// Records the statements a piece of code runs on a warehouse's connection,
// through SQLite's own trace hook, so a test can look at their query plans
// and a benchmark can run exactly the same SQL bare.
//
//   auto sql = StatementTrace::capture(warehouse, [&] { (void)SomeQuery::run(warehouse, "app", 30); });
//
// Only reads (SELECT / WITH) are kept, each once, in the order first run.

#include <functional>
#include <string>
#include <vector>

namespace qelt {

class Warehouse;

namespace StatementTrace {

enum class Form {
    Parameters,  // the SQL text as prepared, with its ? parameters
    Expanded,    // the same with the values bound for the run written in
};

std::vector<std::string> capture(Warehouse& warehouse, const std::function<void()>& work,
                                 Form form = Form::Parameters);

}  // namespace StatementTrace
}  // namespace qelt
