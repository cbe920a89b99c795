// SEAM: the inventory call-backs do nothing yet (see product_callbacks_seam.h).
#include "shared_state/product_callbacks_seam.h"

void product_insert_callback(const void*) {}
void product_file_callback(const nalo::ProductInvFile&) {}
