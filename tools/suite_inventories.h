// The suite's inventory builder, stood in for the demo tree and the tests.
#pragma once

// Builds "OverlayInventory." + name and "CatchInventory.dat" in NALO_TEMP
// from the files of NALO_OVERLAY; 0 on success.
int build_inventories(const char* name);
