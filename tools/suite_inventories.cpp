// Stand-in for the suite's inventory builder.
//
// The overlay inventory: the icon table is filled with the names of the
// "?*.gif" files of NALO_OVERLAY (sorted, at most 200), then at most 20
// ".ovr" files are loaded in name order, collecting their layers; the
// builder's own 20,008 bytes stay zero. The catchment inventory is what
// BuildCatchInventory gives. Both are written next to their final name
// and renamed over it, so a reader never sees half a file.
#include "tools/suite_inventories.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maps/catchments.h"
#include "maps/maps_messages.h"
#include "maps/overlays.h"
#include "services/files.h"
#include "services/shmem.h"
#include "services/status.h"

namespace {

// Builds two inventories in memory and writes each out as a binary image. Directory names are
// sorted first, so an icon's or record's index does not depend on the order in which the directory
// lists its files. Both builders hand their structures to write_whole, which puts the finished
// file in place. The library initialisers run before either builder.
std::vector<std::string> sorted_names(const char* dir, const char* pattern) {
    std::vector<std::string> out;
    if (mvl_opendir(dir, pattern) != STATUS_OK) return out;
    for (;;) {
        char path[FILES_SCAN_PATH_SIZE];
        std::uint32_t dir_len = 0;
        std::uint16_t found = 0;
        if (mvl_readdir(path, sizeof path, &dir_len, &found) != STATUS_OK) continue;
        if (!found) break;
        out.emplace_back(path + dir_len);
    }
    mvl_closedir();
    std::sort(out.begin(), out.end());
    return out;
}

// Writes the two pieces back to back; a piece of length 0, such as a null b, is skipped. The
// rename happens only after the writes, fsync and close have succeeded, so on failure an existing
// file at path keeps its contents. The process id keeps two concurrent builders off the same
// temporary file.
bool write_whole(const char* path, const void* a, std::size_t na, const void* b, std::size_t nb) {
    const std::string tmp = std::string(path) + ".new" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(tmp.c_str());
        return false;
    }
    bool ok = true;
    for (auto [p, n] : {std::pair{static_cast<const char*>(a), na}, std::pair{static_cast<const char*>(b), nb}}) {
        while (ok && n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            // A write may take only part of the piece: if 8 of 20 bytes go out, p moves on by 8
            // and the next turn writes the remaining 12.
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    if (::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path) != 0) ok = false;
    if (!ok) {
        std::perror(path);
        ::unlink(tmp.c_str());
    }
    return ok;
}

bool build_overlay_inventory(const char* dir, const char* name) {
    auto inv = std::make_unique<OverlayInventory>();
    std::memset(inv.get(), 0, sizeof *inv);
    int icons = 0;
    for (const std::string& gif : sorted_names(dir, "?*.gif")) {
        // A name must be shorter than the field, so that a zero byte from the memset still ends
        // it.
        if (icons == OVERLAY_ICONS || gif.size() >= sizeof inv->tables.icons[0].file) continue;
        std::memcpy(inv->tables.icons[icons++].file, gif.c_str(), gif.size());
    }
    int count = 0;
    for (const std::string& file : sorted_names(dir, "?*.ovr")) {
        // Tested before loading, because records[count] would otherwise lie past the last record.
        if (count == OVERLAY_INVENTORY_FILES) {
            std::printf("Exceeded overlay file count\n");
            break;
        }
        std::printf("    Processing: %s\n", file.c_str());
        // The dir[0] test keeps an empty dir from indexing before its start.
        const std::string path = std::string(dir) + (dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/") + file;
        void* storage = nullptr;
        std::uint32_t size = 0;
        int line = 0;
        const status_code st = iloadoverlay(path.c_str(), &inv->tables, &inv->records[count], &storage, &size, &line);
        if (storage) mvl_free(storage);
        if (st != STATUS_OK) {
            signal_message0(st);
            std::printf("Overlay file error: %s line %d\n", file.c_str(), line);
            // Wipes whatever the failed load left in the record. As count is not raised, the next
            // file reuses the slot: if a load into records[2] fails, the following file also goes
            // into records[2].
            std::memset(&inv->records[count], 0, sizeof inv->records[count]);
            continue;
        }
        ++count;
    }
    inv->count = count;
    char path[OVERLAY_PATH_SIZE];
    if (OverlayInventoryPath(path, name) != STATUS_OK) return false;
    return write_whole(path, inv.get(), sizeof *inv, nullptr, 0);
}

bool build_catch_inventory() {
    auto head = std::make_unique<CatchInventory>();
    void* heap = nullptr;
    std::uint32_t total = 0;
    const status_code st = BuildCatchInventory(head.get(), &heap, 1, &total);
    if (st != STATUS_OK) {
        std::free(heap);
        return false;
    }
    char path[OVERLAY_PATH_SIZE];
    // The file is the fixed head followed directly by heap_size bytes of heap, so the head itself
    // tells how much follows.
    bool ok = CatchInventoryPath(path) == STATUS_OK &&
              write_whole(path, head.get(), sizeof *head, heap, head->heap_size);
    std::free(heap);
    return ok;
}

}  // namespace

int build_inventories(const char* name) {
    MapsMessagesInit();
    mpj_lib_init();
    const char* dir = std::getenv("NALO_OVERLAY");
    if (!dir) {
        std::fprintf(stderr, "nalo_suite: NALO_OVERLAY is not set\n");
        return 1;
    }
    // The name becomes part of a file name, so an empty one or one with a slash is refused before
    // anything is built.
    if (!*name || std::strchr(name, '/')) {
        std::fprintf(stderr, "nalo_suite: bad inventory name\n");
        return 2;
    }
    // Both results are stored before being combined, so a failed overlay build does not keep the
    // catchment inventory from being built.
    const bool overlays = build_overlay_inventory(dir, name);
    const bool catchments = build_catch_inventory();
    return overlays && catchments ? 0 : 1;
}
