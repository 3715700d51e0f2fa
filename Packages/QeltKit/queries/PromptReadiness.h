#pragma once
// Whether a sample question can be answered yet, from the data catalogue the
// app holds: the dataset the prompt names is looked up by id.

#include "core/Vocabulary.h"

namespace qelt {

struct SamplePrompt;
struct DataCatalogResult;

namespace OutcomesSnapshotQuery {

// The first dataset of `catalog` whose id equals the prompt's
// catalogDatasetId decides: available -> ready; not available with status
// "waiting_on_apple" -> waitingOnApple; otherwise empty. No such dataset (or
// no datasets at all) -> unknown. Reads nothing else and never throws.
[[nodiscard]] PromptReadiness readiness(const SamplePrompt& prompt, const DataCatalogResult& catalog) noexcept;

}  // namespace OutcomesSnapshotQuery

}  // namespace qelt
