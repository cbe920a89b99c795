// SEAM: the one-line summary that product lists show for each product
// file. Until the summary lines are built every file record gets the line
// of a product type that has no summary (one blank), which is the line a
// STATUS product always gets. Their issue replaces product_summary_seam.cpp
// and keeps this declaration.
#pragma once

struct product_file_record;

// At most 27 characters, in a static buffer that each call overwrites.
const char* product_summary_line_wrapper(const product_file_record* record);
