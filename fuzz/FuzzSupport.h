#pragma once
// Shared by the fuzz targets. A failed property aborts, which libFuzzer
// treats as a crash (the input is saved) and the corpus replay as a failed
// test, so one check serves both builds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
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
