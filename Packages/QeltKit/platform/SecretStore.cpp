/*
 * Prints a store call's result as its status number, followed by any message text.
 */
#include "platform/SecretStore.h"

#include <ostream>

namespace qelt {

std::ostream& operator<<(std::ostream& out, const SecretResult& result) {
    out << "status " << static_cast<int>(result.status);
    if (!result.message.empty()) out << ": " << result.message;
    return out;
}

}  // namespace qelt
