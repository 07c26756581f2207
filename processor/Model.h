#pragma once

// The model's plain value records (steps, pattern, fill program, recipe) live with the JUCE-free
// layer so the engine can read them without depending on the processor.
#include "dsp/ModelRecords.h"
