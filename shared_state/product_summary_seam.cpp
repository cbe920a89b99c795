// SEAM: see product_summary_seam.h.
#include "shared_state/product_summary_seam.h"

// The argument is not read, so a null record gets the blank too.
const char* product_summary_line_wrapper(const product_file_record*) {
    static char line[28];
    line[0] = ' ';
    line[1] = '\0';
    return line;
}
