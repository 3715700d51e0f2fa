#pragma once
// The error values every layer throws. Each carries a human-readable
// description (what()); callers catch once at their boundary (a JSON-RPC
// reply, a sync job's frame, a UI slot) and turn it into text there.

#include <stdexcept>
#include <string>

namespace qelt {

// Base of all errors this product throws itself.
class QeltError : public std::runtime_error {
public:
    explicit QeltError(const std::string& description) : std::runtime_error(description) {}
    [[nodiscard]] std::string description() const { return what(); }
};

// Errors made on the spot, in the "Brantwell" domain with a small code.
class BrantwellError : public QeltError {
public:
    static constexpr const char* kDomain = "Brantwell";
    enum Code : int {
        AppIdMissing = 1,
        NoSuchTool = 2,
        ServerExecutableNotFound = 10,
        CodeSigningFailed = 11,
        UnencryptedWarehouse = 40,
    };
    BrantwellError(int code, const std::string& description) : QeltError(description), m_code(code) {}
    [[nodiscard]] int code() const noexcept { return m_code; }
    [[nodiscard]] const char* domain() const noexcept { return kDomain; }

private:
    int m_code;
};

} // namespace qelt
