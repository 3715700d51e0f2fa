#pragma once
// Moved: code written against the old place still builds until it moves.
#include "base/Utf8.h"
