// SEAM: the two call-backs the server installs in the product inventory
// (share_map_with_callbacks): the insert call-back deletes superseded
// inputs of composite products, the file call-back marks linked products
// for sending. Until they are built both do nothing; their issue replaces
// product_callbacks_seam.cpp and keeps these declarations.
#pragma once

namespace nalo {
class ProductInvFile;
}

// Given the product_hdr of each inserted product; runs under lock 4.
void product_insert_callback(const void* product_hdr);
// Given the file handle of each inserted product of a list type; under lock 4.
void product_file_callback(const nalo::ProductInvFile& file);
