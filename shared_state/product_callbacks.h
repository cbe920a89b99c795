// The two call-backs the server installs in the product inventory
// (share_map_with_callbacks): the insert call-back deletes superseded
// inputs of composite products, the file call-back marks linked products
// for sending to output devices. Both run inside insertProductFile, under
// lock 4.
#pragma once

namespace nalo {
class ProductInvFile;
}

// Given the product_hdr (640 bytes) of each inserted product.
void product_insert_callback(const void* product_hdr);
// Given the file handle of each inserted product of a list type.
void product_file_callback(const nalo::ProductInvFile& file);

// The insert call-back's work: the input files of the composites the new
// product supersedes are deleted (only while this process holds lock 4).
void delete_superseded_product(const void* product_hdr);
