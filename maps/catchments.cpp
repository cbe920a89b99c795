// Reading catchment files, building the catchment inventory and its
// checked private copy.
#include "maps/catchments.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "maps/maps_messages.h"
#include "maps/overlays.h"
#include "services/angles.h"
#include "services/data_types.h"
#include "services/files.h"
#include "services/geometry.h"
#include "services/strings.h"

namespace {

constexpr status_code ENV_NOT_DEFINED = 0x6B004A;  // "Environment variable '%s' not defined"
constexpr double DEG = GEO_PI / 180;

// Looked up in this order; ";" first, so that any word starting a comment
// is one.
constexpr const char* k_catch_keywords[] = {";", "DRAW_CENTER", "END", "LABEL", "POINT", "SIZE", "START", "WARNING"};

// The heap grows as catchments come, so many small ones never overrun it.
struct growing_heap {
    // data may be null while capacity is 0, and size is the part in use. Nothing in this type
    // frees the block: ReadCatchFile either frees it or hands it to its caller.
    unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    status_code reserve(std::size_t more) {
        if (more > (1ULL << 31) || size + more > (1ULL << 31)) return errno_status(EFBIG, 1, " realloc()");
        if (size + more <= capacity) return STATUS_OK;
        // The block starts at 98,304 bytes and doubles until the request fits: with 98,000 bytes
        // in use, another 1,000 need 99,000, so want becomes 196,608. reserve leaves size alone;
        // the caller adds to it after writing.
        std::size_t want = capacity ? capacity : 98304;
        while (want < size + more) want *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(data, want));
        if (!grown) return errno_status(ENOMEM, 1, " realloc()");
        data = grown;
        capacity = want;
        return STATUS_OK;
    }
};

// The catchment being collected from the lines since its START. Points that come before a START
// belong to number 0, named "Default", because those are the initial values.
struct current_catchment {
    std::uint32_t number = 0;
    char name[16] = "Default";
    catch_point label{};
    std::uint16_t warning = 0;
    std::uint16_t size = CATCH_LABEL_SIZE;
    std::vector<catch_point> points;
    void restart() {
        number = 0;
        // The whole array is cleared because finish_catchment copies all 16 bytes into the record,
        // where the name is to be NUL-padded.
        std::memset(name, 0, sizeof name);
        std::strcpy(name, "Default");
        label = catch_point{};
        warning = 0;
        size = CATCH_LABEL_SIZE;
        points.clear();
    }
};

// Writes the current catchment into the heap and notes it in its slot.
status_code finish_catchment(current_catchment& c, growing_heap& heap, std::uint32_t* slots) {
    // START calls this before it sets a new number, so at a file's first START there is usually
    // nothing to store. A catchment without points is dropped silently, along with its label,
    // warning and size.
    if (c.points.empty()) {
        c.restart();
        return STATUS_OK;
    }
    // The number is an index into slots, so it must be below CATCH_SLOTS, which the START case
    // checks. For a duplicate the first definition stays, the later one is dropped with a message,
    // and reading goes on.
    if (slots[c.number] != 0) {
        signal_message(MAPS_DUPLICATE_CATCHMENT, 1, c.number);
        c.restart();
        return STATUS_OK;
    }
    // A record takes 64 bytes plus 32 for each point, so three points make 160. Both sizes are
    // multiples of 8, which keeps the next record aligned.
    const std::size_t bytes = sizeof(catch_record) + c.points.size() * sizeof(catch_point);
    const status_code st = heap.reserve(bytes);
    if (st != STATUS_OK) return st;
    catch_record r{};
    std::memcpy(r.name, c.name, sizeof r.name);
    r.number = c.number;
    r.count = static_cast<std::uint32_t>(c.points.size());
    r.label = c.label;
    r.warning = c.warning;
    r.label_size = c.size;
    std::memcpy(heap.data + heap.size, &r, sizeof r);
    std::memcpy(heap.data + heap.size + sizeof r, c.points.data(), c.points.size() * sizeof(catch_point));
    // The offset is stored plus 1 so that 0 can mean a free slot: the first record, at offset 0,
    // is noted as 1, and one that follows 160 bytes later as 161.
    slots[c.number] = static_cast<std::uint32_t>(heap.size + 1);
    heap.size += bytes;
    if (c.label.lat == 0 && c.label.lon == 0) signal_message(MAPS_NO_LABEL_POINT, 1, c.number);
    c.restart();
    return STATUS_OK;
}

// line must hold CATCH_LINE_MAX + 1 bytes. The excess of a long line is read and dropped, so the
// next call starts at a new line. An empty line returns true with an empty text, and a last line
// without a newline still counts.
bool read_catch_line(std::FILE* f, char* line) {
    std::size_t n = 0;
    int ch = 0;
    bool any = false;
    while ((ch = std::getc(f)) != EOF) {
        any = true;
        if (ch == '\n') break;
        if (n < CATCH_LINE_MAX) line[n++] = static_cast<char>(ch);
    }
    line[n] = '\0';
    return any;
}

const CatchInventory* g_catch_inventory = nullptr;
std::size_t g_catch_size = 0;
bool g_catch_tried = false;

}  // namespace

int catch_keyword_lookup(const char* word) {
    return keyword_lookup(word, k_catch_keywords, static_cast<int>(std::size(k_catch_keywords)), nullptr);
}

void ParseCatchPair(char* const* words, int count, int first, double* a, double* b, int* ok) {
    *ok = 0;
    if (first + 1 >= count) return;
    double x, y;
    if (!maps_parse_double(words[first], &x) || !maps_parse_double(words[first + 1], &y)) return;
    *a = x;
    *b = y;
    *ok = 1;
}

status_code ReadCatchPoint(char* const* words, int count, int first, catch_point* point) {
    double a = 0, b = 0;
    int ok = 0;
    ParseCatchPair(words, count, first, &a, &b, &ok);
    if (!ok) return MAPS_BAD_OVERLAY;
    *point = catch_point{};
    // The first number of a pair is the longitude, the second the latitude: "LABEL 10 50" gives
    // lat 50 degrees, about 0.873 radians, and lon 10 degrees, about 0.175. On a bad pair the
    // function has returned before touching point.
    point->lat = b * DEG;
    point->lon = a * DEG;
    return STATUS_OK;
}

// The lines are read in one pass into c. A START stores the catchment before it, and the call
// after the loop stores the last one. The heap can be handed out together with an error status, so
// the caller must free it then too.
status_code ReadCatchFile(const char* name, catch_file_record* record, void** heap_out, std::uint32_t* heap_size,
                          int* line) {
    std::memset(record, 0, sizeof *record);
    *heap_out = nullptr;
    *heap_size = 0;
    *line = 0;
    char path[OVERLAY_PATH_SIZE];
    char base[OVERLAY_BASE_SIZE];
    status_code st = OverlayFilePath(name, path, base, ".cat");
    if (st != STATUS_OK) return st;
    std::memcpy(record->name, base, sizeof record->name);
    std::FILE* f = std::fopen(path, "re");
    if (!f) return status_with_args(MAPS_FILE_NOT_FOUND, 2, "%s", path);
    struct stat sb {};
    if (::fstat(fileno(f), &sb) != 0) {
        st = errno_status(errno, 1, " fstat");
        std::fclose(f);
        return st;
    }
    // The most points one catchment may have, from the file's size.
    const std::uint64_t max_points = static_cast<std::uint64_t>(sb.st_size) / 10;

    convert_params rain{};
    init_convert_params(&rain, 1000, 0, 500, 0, 0);
    growing_heap heap;
    std::vector<std::uint32_t> slots(CATCH_SLOTS, 0);
    current_catchment c;
    char text[CATCH_LINE_MAX + 1];
    try {
        while (read_catch_line(f, text)) {
            ++*line;
            char* words[CATCH_WORDS];
            int count = 0, offset = 0;
            while (count < CATCH_WORDS) {
                char* w = next_token(text, &offset);
                if (!w) break;
                words[count++] = w;
            }
            if (count == 0) continue;
            // Just the first word is put in upper case, so keywords match in any case while the
            // name in a START line keeps its spelling. The cast is needed because toupper is
            // undefined for negative char values.
            for (char* p = words[0]; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            const int k = catch_keyword_lookup(words[0]);
            bool end = false;
            switch (k) {
            case CATCH_COMMENT:
                break;
            case CATCH_DRAW_CENTER: {
                catch_point centre{};
                st = ReadCatchPoint(words, count, 1, &centre);
                record->centre_lat = centre.lat;
                record->centre_lon = centre.lon;
                break;
            }
            case CATCH_END:
                end = true;
                break;
            case CATCH_LABEL:
                st = ReadCatchPoint(words, count, 1, &c.label);
                break;
            case CATCH_SIZE: {
                long n = 0;
                if (count > 1 && maps_parse_long(words[1], &n) && n >= 0 && n <= 0xFFFF)
                    c.size = static_cast<std::uint16_t>(n);
                break;
            }
            case CATCH_START: {
                long n = -1;
                // A number without a slot is no valid START either.
                if (count < 2 || !maps_parse_long(words[1], &n) || n < 0 || n >= CATCH_SLOTS) {
                    st = MAPS_BAD_OVERLAY;
                    break;
                }
                // This resets c, so the new number and name have to be set after it. Without a
                // third word the name stays "Default".
                st = finish_catchment(c, heap, slots.data());
                if (st != STATUS_OK) break;
                c.number = static_cast<std::uint32_t>(n);
                if (count > 2) {
                    std::memset(c.name, 0, sizeof c.name);
                    std::strncpy(c.name, words[2], CATCH_NAME_CHARS);
                }
                break;
            }
            case CATCH_WARNING: {
                double v = 0;
                if (count > 1 && maps_parse_double(words[1], &v))
                    c.warning = static_cast<std::uint16_t>(value_to_raw(DB_RAIN, &rain, v));
                break;
            }
            default: {  // POINT, or a coordinate line
                if (c.points.size() >= max_points) {
                    st = MAPS_TOO_MANY_POINTS;
                    break;
                }
                catch_point p{};
                // After POINT the pair starts at word 1, on a coordinate line at word 0. An
                // unknown keyword also lands here, and when it does not parse as a number the
                // reading ends with MAPS_BAD_OVERLAY.
                st = ReadCatchPoint(words, count, k == CATCH_POINT ? 1 : 0, &p);
                if (st == STATUS_OK) c.points.push_back(p);
                break;
            }
            }
            if (st != STATUS_OK || end) break;
        }
    } catch (const std::bad_alloc&) {
        st = errno_status(ENOMEM, 1, " malloc()");
    }
    // What was read so far is kept, also after a failing line.
    const status_code fin = finish_catchment(c, heap, slots.data());
    if (st == STATUS_OK) st = fin;
    int n = 0;
    // Walking the slots by number gives ascending catchment numbers whatever the order in the
    // file: START 7 followed by START 3 puts the offset of 3 first.
    for (std::uint32_t s : slots)
        if (s) record->offsets[n++] = s;
    record->count = static_cast<std::uint32_t>(n);
    if (std::fclose(f) != 0 && st == STATUS_OK) st = errno_status(errno, 1, " fclose");
    if (heap.size == 0) {
        std::free(heap.data);
        return st == STATUS_OK ? MAPS_EMPTY_CATCHMENTS : st;
    }
    void* cut = std::realloc(heap.data, heap.size);
    *heap_out = cut ? cut : heap.data;
    *heap_size = static_cast<std::uint32_t>(heap.size);
    return st;
}

// A file that cannot be read is reported and skipped, and the result is still STATUS_OK, even when
// no file was taken in. Errors come back for a missing NALO_OVERLAY or a directory that cannot be
// opened, then without a heap.
status_code BuildCatchInventory(CatchInventory* head, void** heap_out, int report, std::uint32_t* total_size) {
    std::memset(head, 0, sizeof *head);
    *heap_out = nullptr;
    *total_size = 0;
    const char* dir = std::getenv("NALO_OVERLAY");
    if (!dir) {
        signal_message(ENV_NOT_DEFINED, 1, "NALO_OVERLAY");
        return ENV_NOT_DEFINED;
    }
    status_code st = mvl_opendir(dir, "?*.cat");
    if (st != STATUS_OK) return st;
    unsigned char* heap = nullptr;
    std::uint64_t heap_size = 0;
    int files = 0;
    for (;;) {
        char path[FILES_SCAN_PATH_SIZE];
        std::uint32_t dir_len = 0;
        std::uint16_t found = 0;
        st = mvl_readdir(path, sizeof path, &dir_len, &found);
        if (st != STATUS_OK) {
            signal_message0(st);
            st = STATUS_OK;
            continue;
        }
        if (!found) break;
        if (files >= CATCH_FILES) {
            std::puts("Exceeded catch file count");
            break;
        }
        if (report) std::printf("    Processing: %s\n", path);
        catch_file_record* rec = &head->files[files];
        void* one = nullptr;
        std::uint32_t one_size = 0;
        int line = 0;
        st = ReadCatchFile(path, rec, &one, &one_size, &line);
        if (st != STATUS_OK) {
            signal_message0(st);
            std::printf("Catch file error: %s\n", path);
            std::free(one);
            std::memset(rec, 0, sizeof *rec);
            st = STATUS_OK;
            continue;
        }
        // heap_size must leave room for the head within 32 bits, since total_size and the offsets
        // are 32-bit values. The files taken in so far are kept.
        if (heap_size + one_size > 0xFFFFFFFFULL - CATCH_HEAD_SIZE) {
            std::free(one);
            st = errno_status(EFBIG, 1, " realloc()");
            signal_message0(st);
            std::memset(rec, 0, sizeof *rec);
            break;
        }
        auto* grown = static_cast<unsigned char*>(std::realloc(heap, heap_size + one_size));
        if (!grown) {
            std::free(one);
            signal_message0(errno_status(ENOMEM, 1, " realloc()"));
            std::memset(rec, 0, sizeof *rec);
            break;
        }
        heap = grown;
        std::memcpy(heap + heap_size, one, one_size);
        std::free(one);
        // The offsets count from the file's own heap and are moved to the shared one. If 160 bytes
        // were in use, the first record's 1 becomes 161. This has to happen before heap_size
        // grows.
        for (std::uint32_t i = 0; i < rec->count; ++i) rec->offsets[i] += static_cast<std::uint32_t>(heap_size);
        heap_size += one_size;
        ++files;
    }
    mvl_closedir();
    head->file_count = files;
    head->heap_size = static_cast<std::uint32_t>(heap_size);
    head->total_size = heap_size ? static_cast<std::uint32_t>(heap_size + 83056) : CATCH_HEAD_SIZE;
    *heap_out = heap;
    *total_size = head->total_size;
    return STATUS_OK;
}

status_code CatchInventoryPath(char* path) { return maps_temp_path(path, OVERLAY_PATH_SIZE, "CatchInventory.dat"); }

bool catch_inventory_sound(const void* data, std::size_t size) {
    if (!data || size < CATCH_HEAD_SIZE) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto* inv = static_cast<const CatchInventory*>(data);
    if (inv->file_count < 0 || inv->file_count > CATCH_FILES) return false;
    const std::uint64_t heap = inv->heap_size;
    if (heap > size - CATCH_HEAD_SIZE) return false;
    const unsigned char* h = bytes + CATCH_HEAD_SIZE;
    for (int f = 0; f < inv->file_count; ++f) {
        const catch_file_record& rec = inv->files[f];
        if (rec.count > CATCH_SLOTS) return false;
        for (std::uint32_t i = 0; i < rec.count; ++i) {
            if (rec.offsets[i] == 0) return false;
            const std::uint64_t at = rec.offsets[i] - 1ULL;
            // Records are whole multiples of 8 bytes from an aligned heap.
            if (at % 8 != 0 || at + sizeof(catch_record) > heap) return false;
            std::uint32_t n = 0;
            std::memcpy(&n, h + at + offsetof(catch_record, count), sizeof n);
            // The product is taken in 64 bits so that a huge count cannot wrap. With a heap of 160
            // bytes and a record at 0, three points need exactly 160 and pass, four need 192 and
            // fail.
            if (sizeof(catch_record) + std::uint64_t(n) * sizeof(catch_point) > heap - at) return false;
        }
    }
    return true;
}

// One attempt per process: a failure is remembered as null with size 0, and a file stored later is
// not seen. A sound copy is kept and not freed here, so the pointer stays valid for callers.
const CatchInventory* CatchInventoryMap(std::size_t* size) {
    if (!g_catch_tried) {
        g_catch_tried = true;
        char path[OVERLAY_PATH_SIZE];
        status_code st = CatchInventoryPath(path);
        void* data = nullptr;
        std::size_t got = 0;
        if (st == STATUS_OK) st = maps_read_private_copy(path, &data, &got);
        if (st == STATUS_OK && !catch_inventory_sound(data, got)) {
            std::free(data);
            data = nullptr;
            st = status_with_args(MAPS_FILE_PROBLEM, 2, "%s", path);
        }
        if (st != STATUS_OK) {
            signal_message0(st);
            got = 0;
        }
        g_catch_inventory = static_cast<const CatchInventory*>(data);
        g_catch_size = got;
    }
    if (size) *size = g_catch_size;
    return g_catch_inventory;
}
