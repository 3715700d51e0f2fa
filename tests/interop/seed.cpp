// Prepares the warehouse the interop run's servers open: one tracked app, so
// the tools have an app to answer for. Uses the same environment (HOME, XDG
// folders, the session's keyring) as the servers it is run before.
//
//   qelt_interop_seed <app id> <app name>

#include <cstdio>
#include <exception>

#include "platform/SecretStore.h"
#include "warehouse/Warehouse.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qelt_interop_seed <app id> <app name>\n");
        return 2;
    }
    try {
        auto warehouse = qelt::Warehouse::openDefault(qelt::makeSystemSecretStore());
        warehouse->setTrackedApps({qelt::QeltAppSummary{argv[1], argv[2], "com.example.interop", std::nullopt}});
        warehouse->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qelt_interop_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
