#pragma once
// The App Store Connect API key as the user enters it. The private key text
// is a secret: it is never logged or shown, and this type has no printer.

#include <optional>
#include <string>
#include <string_view>

namespace qelt {

struct QeltCredentials {
    std::string keyID;
    std::string issuerID;
    std::string privateKeyPEM;  // the content of the .p8 file
    std::string vendorNumber;
    std::optional<std::string> defaultBundleID;  // an empty text stays empty, it is not "absent"

    QeltCredentials() = default;
    // Every text is stored with white space and line breaks trimmed from both ends.
    QeltCredentials(std::string_view keyID, std::string_view issuerID, std::string_view privateKeyPEM,
                    std::string_view vendorNumber,
                    std::optional<std::string_view> defaultBundleID = std::nullopt);

    // Key ID, Issuer ID and vendor number are not empty and the key text holds
    // the PKCS#8 begin marker.
    [[nodiscard]] bool isComplete() const;

    // The text holds both marker words of a PKCS#8 PEM block ("BEGIN PRIVATE KEY"
    // and "END PRIVATE KEY"); the key material itself is not looked at.
    [[nodiscard]] static bool validatePEM(std::string_view text);

    friend bool operator==(const QeltCredentials&, const QeltCredentials&) = default;
};

// Trims white space and line breaks (ASCII and the Unicode ones) from both ends.
[[nodiscard]] std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace qelt
