#pragma once
// Renamed: code written against the old name still builds until it moves.
#include "queries/OutcomesSnapshotQuery.h"
