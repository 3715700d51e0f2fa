// JSON-RPC dispatch of the MCP server, tool calls included, against a real
// warehouse with one tracked app. Every reply is one JSON-RPC 2.0 object
// that answers the request's id with a result or an error.
//
// The warehouse is built once per process, before the first input: its key
// derivation and migrations take far longer than an input may, and
// libFuzzer's fork mode starts a process per job.

#include <memory>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "platform/SecretStore.h"
#include "server/QeltMCPRuntime.h"
#include "warehouse/Warehouse.h"

using nlohmann::json;

namespace {

// Counts nothing and starts nothing: a fuzz run must not launch the app.
class NoWaker final : public qelt::AppWaker {
public:
    void wakeApp() noexcept override {}
};

// One warehouse for the whole run, in a folder of its own that goes with it.
struct Harness {
    qelt::fuzz::ScratchFolder dir;
    std::unique_ptr<qelt::Warehouse> warehouse;
    std::unique_ptr<qelt::QeltMCPRuntime> runtime;

    Harness() {
        warehouse = qelt::Warehouse::open(dir.path() / "warehouse.sqlite", qelt::makeInMemorySecretStore());
        const qelt::QeltAppSummary app{"1234567890", "Focus Timer", "com.example.focus", "focus.sku"};
        warehouse->upsertApp(app.id, app.bundleId, app.name, app.sku, "80012345");
        warehouse->addTrackedApp(app);
        runtime = std::make_unique<qelt::QeltMCPRuntime>(*warehouse, app.id, std::make_shared<NoWaker>());
    }
    ~Harness() {
        runtime.reset();
        warehouse.reset();
    }
};

// Made on first use, after SQLCipher has set itself up, so it is closed at
// exit before SQLCipher's own shutdown runs.
Harness& harness() {
    static Harness instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = qelt::fuzz::bytes(data, size);
    const auto reply = harness().runtime->handle(message);
    if (!reply) return 0;
    // The JSON reader stops at a NUL: the part before it must not be answered.
    QELT_FUZZ_CHECK(message.find('\0') == std::string_view::npos, "a message holding a NUL byte was answered");

    const json answer = json::parse(*reply, nullptr, false);
    QELT_FUZZ_CHECK(answer.is_object(), "a reply that is no JSON object");
    QELT_FUZZ_CHECK(answer.value("jsonrpc", "") == "2.0", "a reply without jsonrpc 2.0");
    QELT_FUZZ_CHECK(answer.contains("result") != answer.contains("error"), "a reply needs a result or an error");
    const auto request = qelt::QeltMCPRuntime::parseMessage(message);
    QELT_FUZZ_CHECK(request && request->is_object(), "a reply to a message that is no request");
    if (const auto id = request->find("id"); id != request->end()) {
        QELT_FUZZ_CHECK(answer.contains("id") && answer["id"] == *id, "a reply to another id");
    }
    return 0;
}
