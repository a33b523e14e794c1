// The tool's single pass over the driver interface.
#pragma once

// Initialises the driver interface, prints the driver version, enumerates
// the GPUs and puts every physical GPU into the fixed power setting. Prints
// one line for every driver call that fails and carries on. Returns 0.
int runPowerMode();
