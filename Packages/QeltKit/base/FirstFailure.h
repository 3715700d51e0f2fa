#pragma once
// Work whose failure must not stop the caller (a coverage read beside the
// figures, waking an app that may not be installed, a cleanup after the main
// step) still leaves a trace: the first failure is kept, to be shown in a
// job's note or written to the log, instead of vanishing in an empty catch.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelt {

class FirstFailure {
public:
    // Runs `step`. What it throws is not passed on: the first failure's
    // description is kept, later ones are dropped. True when the step
    // succeeded. Only running out of memory while keeping the text escapes.
    template <class Step>
    bool attempt(Step&& step) {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const std::exception& e) {
            keep(e.what());
        } catch (...) {
            keep("Unknown error.");
        }
        return false;
    }

    // Keeps `description` unless a failure is kept already.
    void keep(std::string_view description);

    // The first failure's description, none while every step succeeded.
    [[nodiscard]] const std::optional<std::string>& first() const noexcept { return m_first; }
    explicit operator bool() const noexcept { return m_first.has_value(); }

    // Writes the first failure, if any, to the log (standard error) as one
    // line: "<context>: <description>".
    void log(std::string_view context) const noexcept;

private:
    std::optional<std::string> m_first;
};

}  // namespace qelt
