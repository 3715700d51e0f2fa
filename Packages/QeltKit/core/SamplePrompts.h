#pragma once
// Example questions the app teaches its user to ask an AI agent, each tied to
// the MCP tool that answers it and the data-catalogue dataset it needs.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qelt {

struct SamplePrompt {
    std::string tool;              // the MCP tool that answers the question
    std::string prompt;            // the question as typed to an agent
    std::string shortLabel;        // a short caption
    std::string catalogDatasetId;  // the data-catalogue dataset id it needs

    // Prompts are identified by their tool (no two prompts share one).
    [[nodiscard]] const std::string& id() const noexcept { return tool; }
    friend bool operator==(const SamplePrompt&, const SamplePrompt&) = default;
};

class SamplePrompts final {
public:
    SamplePrompts() = delete;
    // The seven prompts, built once and shared read-only.
    [[nodiscard]] static const std::vector<SamplePrompt>& all();
    // The first four of all(): review analysis, conversion funnel, subscription health, downloads.
    [[nodiscard]] static std::span<const SamplePrompt> featured();
    // The first six of all(): every prompt but the data-status one.
    [[nodiscard]] static std::span<const SamplePrompt> connectAgents();
};

}  // namespace qelt

template <>
struct std::hash<qelt::SamplePrompt> {
    std::size_t operator()(const qelt::SamplePrompt& p) const noexcept;
};
