// How the bus learns its models. Each build of the simulator library assembles its own set of
// models on first use (the host card has all of them, the QEMU image only those QEMU lacks); the
// windows of two models never overlap.
#pragma once

#include "sim/model.h"

namespace sim {

void attach(Model& model);
// The model whose window holds `address`, or null.
Model* modelAt(std::uint32_t address);
// Every attached model back to its power-on state.
void resetModels();

// Defined once per build: constructs and attaches the models of that build.
void assembleCard();

}  // namespace sim
