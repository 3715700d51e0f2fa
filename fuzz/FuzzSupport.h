#pragma once
// Shared by the fuzz targets. A failed property aborts, which libFuzzer
// treats as a crash (the input is saved) and the corpus replay as a failed
// test, so one check serves both builds.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#define QELT_FUZZ_CHECK(condition, what)                                                     \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace qelt::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of the process's own under the temporary folder, removed with it.
// A job killed for a time-out or a crash never runs its destructors, so a
// new one first removes the folders of processes that are gone (their names
// carry the process id: "qelt-fuzz-<pid>-XXXXXX").
class ScratchFolder {
public:
    ScratchFolder() {
        const auto temp = std::filesystem::temp_directory_path();
        removeFoldersOfEndedProcesses(temp);
        std::string pattern = (temp / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    static constexpr std::string_view kPrefix = "qelt-fuzz-";

    static void removeFoldersOfEndedProcesses(const std::filesystem::path& temp) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(kPrefix)) continue;
            const std::string_view rest = std::string_view(name).substr(kPrefix.size());
            pid_t pid = 0;
            const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
            if (err != std::errc() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) continue;
            if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    std::filesystem::path m_path;
};

inline bool finite(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// Runs a report mapper over hostile rows. Refusing the report with an error
// is a sound outcome; a programming error (std::logic_error) or running out
// of memory is not, and goes on to libFuzzer. False when refused.
template <class Mapper>
bool mapsOrRefuses(Mapper&& mapper) {
    try {
        mapper();
        return true;
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qelt::fuzz
