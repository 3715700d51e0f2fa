// Analytics segment files: rows read by column and by metric name, merged
// per stored key over a report instance's files. Stored values stay finite.

#include <cmath>

#include "FuzzSupport.h"
#include "engine/AnalyticsMetricMapping.h"

namespace Mapping = qelt::AnalyticsMetricMapping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qelt::fuzz::bytes(data, size);
    Mapping::MetricBatch batch;
    std::optional<std::string> cursor;
    // The same file twice: segments of one instance that repeat rows.
    const bool mapped = qelt::fuzz::mapsOrRefuses([&] {
        (void)batch.addSegment(text, "2026-03-14", "2026-01-01", cursor);
        (void)batch.addSegment(text, std::nullopt, "2026-01-01", cursor);
    });
    if (!mapped) return 0;
    for (const auto& [key, value] : batch.values()) {
        QELT_FUZZ_CHECK(std::isfinite(value), "a stored metric value is not finite");
        QELT_FUZZ_CHECK(key.date >= "2026-01-01", "a value dated before the window");
    }
    return 0;
}
