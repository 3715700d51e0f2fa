/*
 * Tells whether a sample prompt can be answered: the first catalog entry with the prompt's dataset
 * id decides, availability outranking status, and with no such entry the answer is unknown.
 */
#include "queries/PromptReadiness.h"

#include "core/SamplePrompts.h"
#include "queries/DataCatalogQuery.h"

namespace qelt::OutcomesSnapshotQuery {

PromptReadiness readiness(const SamplePrompt& prompt, const DataCatalogResult& catalog) noexcept {
    for (const auto& dataset : catalog.datasets) {
        if (dataset.id != prompt.catalogDatasetId) continue;
        if (dataset.available) return PromptReadiness::ready;
        if (dataset.status == "waiting_on_apple") return PromptReadiness::waitingOnApple;
        return PromptReadiness::empty;
    }
    return PromptReadiness::unknown;
}

}  // namespace qelt::OutcomesSnapshotQuery
