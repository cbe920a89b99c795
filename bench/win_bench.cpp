// Window point queries on a real shared set and product directory: GRAPH
// over a GAGE product and its 11 older ones (12 files looked up, marked in
// use, mapped and released) beside the floor of mapping the same 12 files;
// SWS_INFO on 5,000 stations (read, inflate, parse, pick, print) beside the
// floor of decoding the same product already in memory; TRACK SAVE of a
// 394-point track (a new file written whole, the stored one swapped out)
// beside the floor of writing and removing a file of the same size; the
// first DEM request of a process on a 3,601 x 3,601 grid (the load happens
// inside the dispatcher), each in a forked child, beside a child that only
// constructs the terrain.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "products/dem_inventory.h"
#include "products/product.h"
#include "products/sws.h"
#include "server/server.h"
#include "server/handlers.h"
#include "server/win_products.h"
#include "server/win_values.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/products/geotiff_writer.h"
#include "tests/products/product_file_writer.h"

namespace {

// The constructor creates each of these as an empty file in the directory NALO_KEYS points at,
// before it calls share_map.
constexpr const char* k_names[] = {"NALO_SHARE",         "nalo_archive",       "nalo_products",
                                   "nalo_product_cfg_names", "nalo_sem_cluster", "nalo_outef_cluster",
                                   "nalo_event_cluster", "nalo_inputef_cluster", SHMEM_LOCK_FILE};
// The destructor passes each of these to kill_sem_set, so one benchmark's semaphore sets are not
// left for the next.
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};
// Second of the day, 36000 / 3600 = 10:00:00. The newest gage product, the SWS and track products
// and the requests all carry it.
constexpr std::uint32_t k_t0 = 36000;

// Turns degrees into a 32-bit binary angle where a full circle is 2^32: 90 gives 1073741824. The
// step through int64 keeps other turns defined: -90 becomes 3221225472 and 360 wraps to 0, where a
// direct cast from double to uint32 would be undefined.
std::uint32_t bam(double degrees) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(degrees / 360.0 * 4294967296.0));
}

// Stamps the header elements the products here share. Call it once the buffer has its final
// length, because that length is stored at byte 4. The buffer must reach byte 438, and config must
// not exceed the 12 bytes cleared for it.
void head(std::vector<unsigned char>& b, std::uint16_t type, const char* config, std::uint32_t second) {
    const auto size = static_cast<std::uint32_t>(b.size());
    std::memcpy(&b[4], &size, 4);
    std::memcpy(&b[24], &type, 2);
    const ymds_time t{second, 0, 2024, 3, 17};
    std::memcpy(&b[44], &t, sizeof t);
    // Names are padded with blanks and carry no terminator: "GAGES" is followed by seven spaces.
    std::memset(&b[74], ' ', 12);
    std::memcpy(&b[74], config, std::strlen(config));
    std::memset(&b[422], ' ', 16);
    // The same site name as the constructor puts in sites[1] of the setup.
    std::memcpy(&b[422], "ALPHA", 5);
}

// Builds the text of 5,000 stations as 25 columns of 200. The integer division s / 200 picks the
// column: station 201 gets latitude 50.1 and longitude 10.5. Station 4870 lies at 57.0, 22.0, the
// very point that request() asks for.
std::string station_text() {
    std::ostringstream t;
    for (int s = 0; s < 5000; ++s) {
        t << "site { wmo_code " << 10000 + s << "\n latitude " << 50 + s % 200 * 0.1 << "\n longitude "
          << 10 + s / 200 * 0.5 << "\n";
        // The minutes come out as 10, 30 and 50, so the three times of a station rise in steps of
        // 20 minutes.
        for (int o = 0; o < 3; ++o)
            t << " observation { type METAR\n yyyymmddhhmm 2026121907" << 10 + o * 20
              << "\n temperature -3\n dewpoint -4\n wind_direction 270\n wind_speed 2.5 }\n";
        t << "}\n";
    }
    return t.str();
}

// Owns everything a benchmark needs: a temporary directory, the mapped share, one client slot and
// the 14 products. Construct it before the timed loop and test ok() first, since the constructor
// reports failure only through that flag.
class WinSet {
public:
    WinSet() {
        char templ[] = "/tmp/nalo_bench_win_XXXXXX";
        // On failure dir_ stays empty and ok_ false, and the destructor then skips the share and
        // the directory.
        if (!::mkdtemp(templ)) return;
        dir_ = std::string(templ) + "/";
        ::setenv("NALO_KEYS", dir_.c_str(), 1);
        ::setenv("NALO_PRODUCT", dir_.c_str(), 1);
        // Follows the change of NALO_PRODUCT here and again in the destructor, so that a product
        // directory taken from the old value is not kept.
        product_dir_reset();
        for (const char* n : k_names) {
            int fd = ::open((dir_ + n).c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd >= 0) ::close(fd);
        }
        std::vector<unsigned char> s(setup_layout::NALO_SETUP_SIZE, 0);
        using namespace setup_layout;
        // The limits leave room for what is added below: 14 files against 100 on disk, and three
        // configuration names against 20.
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 100);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 20);
        std::strcpy(reinterpret_cast<nalo_setup*>(s.data())->Site.sites[1].site_name16, "ALPHA");
        // The client table and the products are set up only after the share is mapped, because the
        // inventory they are entered in is shared state.
        ok_ = share_map(s.data()) == STATUS_OK;
        if (!ok_) return;
        init_client_table(2);
        slot_ = add_client("127.0.0.1", 0x40000001, nullptr);
        // Product 0 is the newest. Each next one is 300 s older, so product 11 carries second
        // 36000 - 3300 = 32700, which is 09:05:00.
        for (int k = 0; k < 12; ++k) {
            // A 640-byte head and 500 records of 40 bytes, 20,640 bytes in all; the last record
            // starts at 20,600.
            std::vector<unsigned char> g(640 + 40 * 500, 0);
            head(g, PROD_GAGE, "GAGES", k_t0 - 300 * static_cast<std::uint32_t>(k));
            // Equal to the spacing of the files' times, so the 12 products follow each other
            // without a gap.
            const std::uint32_t step = 300;
            std::memcpy(&g[176], &step, 4);
            const std::int16_t n = 500;
            std::memcpy(&g[618], &n, 2);
            for (int i = 0; i < 500; ++i) {
                unsigned char* r = &g[640 + 40 * static_cast<std::size_t>(i)];
                std::snprintf(reinterpret_cast<char*>(r), 16, "G%04d", i);
                // Twenty rows of 25 gages: latitudes 55.0 to 59.8, longitudes 20.0 to 25.7. The
                // requested point 57.0, 22.0 falls between gages, with G0185 at 57.0, 22.1 close
                // by.
                const std::uint32_t lat = bam(55 + i % 25 * 0.2), lon = bam(20 + i / 25 * 0.3);
                std::memcpy(r + 16, &lat, 4);
                std::memcpy(r + 20, &lon, 4);
            }
            add("GAGE" + std::to_string(k), g);
            gage_files_.push_back(dir_ + "GAGE" + std::to_string(k));
        }
        const std::string text = station_text();
        nalo_test::RawProduct r;
        r.type = PROD_SWS;
        // The length before compression; the body holds the compressed text.
        r.sws_size = static_cast<std::uint32_t>(text.size());
        r.body = nalo_test::zlib_compress(text);
        const std::string bytes = nalo_test::raw_product_bytes(r);
        std::vector<unsigned char> b(bytes.begin(), bytes.end());
        // Runs on the finished bytes, so the size in the head counts the compressed body too.
        head(b, PROD_SWS, "STATIONS", k_t0);
        add("SWS", b);
        sws_file_ = dir_ + "SWS";
        // A track without points, only the base. It gives TRACK SAVE a stored product to replace
        // from the first iteration on.
        std::vector<unsigned char> track(WIN_TRACK_BASE, 0);
        head(track, PROD_TRACK, "MAN_LONG", k_t0);
        add("TRACK", track);
    }
    ~WinSet() {
        if (ok_) {
            init_client_table(1);
            share_unmap();
        }
        for (sem_id c : k_clusters) kill_sem_set(c);
        // With an error_code a failed removal is not thrown out of the destructor.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        ::unsetenv("NALO_PRODUCT");
        product_dir_reset();
    }
    // Builds the 16-word request that the GRAPH and SWS_INFO benchmarks pass with a length of 64
    // bytes. The name starts at word 2 and must end before word 6, where the time begins, so it
    // has 16 bytes with its terminator.
    std::vector<std::uint32_t> request(std::uint32_t type, const char* config) const {
        std::vector<std::uint32_t> q(16, 0);
        q[1] = type;
        string_to_words(&q[2], config, static_cast<int>(std::strlen(config) + 1));
        const ymd_record t{2024, 3, 17, static_cast<std::int32_t>(k_t0), 0};
        std::memcpy(&q[6], &t, sizeof t);
        q[11] = 1;
        q[12] = bam(57.0);
        q[13] = bam(22.0);
        return q;
    }
    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    int slot() const { return slot_; }
    const std::vector<std::string>& gage_files() const { return gage_files_; }
    const std::string& sws_file() const { return sws_file_; }

private:
    // Writes the file first and then enters it in the inventory, with the time read back from the
    // head. The buffer must therefore have been through head().
    void add(const std::string& name, std::vector<unsigned char>& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the inventory learns of it.
        std::ofstream(dir_ + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ymds_time t;
        std::memcpy(&t, &bytes[44], sizeof t);
        status_code st = 0;
        lock_sem(PROD_INV_SEM);
        nalo::ProductInventory::instance().insertNewProductFile(bytes.data(), name.c_str(), &t, &st);
        unlock_sem(PROD_INV_SEM);
        // One failed insertion keeps ok_ false, whatever the later ones return.
        ok_ = ok_ && st == STATUS_OK;
    }
    std::string dir_, sws_file_;
    std::vector<std::string> gage_files_;
    bool ok_ = false;
    int slot_ = -1;
};

void BM_WinGraph12Files(benchmark::State& state) {
    WinSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    const auto q = set.request(PROD_GAGE, "GAGES");
    for (auto _ : state) {
        // Set afresh in each iteration, so no call starts from the reply of the one before.
        char reply[256] = "R";
        win_graph(set.slot(), reply, q.data(), 64, reply_buffer);
    }
}
BENCHMARK(BM_WinGraph12Files)->Unit(benchmark::kMicrosecond);

void BM_WinGraphFloor_Map12Files(benchmark::State& state) {
    WinSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    for (auto _ : state)
        for (const std::string& f : set.gage_files()) {
            void* a = nullptr;
            std::uint32_t size = 0;
            int fd = -1;
            // Each successful mapping is released at once; otherwise mappings and descriptors
            // would pile up over the iterations.
            if (imap_open(f.c_str(), 0, &a, &size, &fd) == STATUS_OK) imapclose(a, static_cast<std::int32_t>(size), fd);
        }
}
BENCHMARK(BM_WinGraphFloor_Map12Files)->Unit(benchmark::kMicrosecond);

void BM_WinSwsInfo5000Stations(benchmark::State& state) {
    WinSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    const auto q = set.request(PROD_SWS, "STATIONS");
    for (auto _ : state) {
        char reply[256] = "R";
        win_sws_info(set.slot(), reply, q.data(), 64, reply_buffer);
    }
}
BENCHMARK(BM_WinSwsInfo5000Stations)->Unit(benchmark::kMillisecond);

void BM_WinSwsInfoFloor_DecodeInMemory(benchmark::State& state) {
    WinSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    std::ifstream in(set.sws_file(), std::ios::binary);
    // The file is read once, outside the timing; only the decoding is repeated.
    zhk::nalo::Product p(in);
    for (auto _ : state) benchmark::DoNotOptimize(zhk::nalo::sws::swsDataFromProduct(p)->size());
}
BENCHMARK(BM_WinSwsInfoFloor_DecodeInMemory)->Unit(benchmark::kMillisecond);

void BM_WinTrackSave394Points(benchmark::State& state) {
    WinSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    constexpr std::uint16_t points = 394;
    std::vector<unsigned char> track(WIN_TRACK_BASE + WIN_TRACK_POINT * points, 0x33);
    // The order matters: the fill of 0x33 is meant for the points, so the head area is zeroed
    // before the head and the point count are written into it.
    std::memset(track.data(), 0, 640);
    head(track, PROD_TRACK, "MAN_LONG", k_t0);
    std::memcpy(&track[618], &points, 2);
    // Rounds up to whole words, while the call passes the exact byte length.
    std::vector<std::uint32_t> words((track.size() + 3) / 4);
    std::memcpy(words.data(), track.data(), track.size());
    for (auto _ : state) {
        char reply[256] = "R";
        win_track(set.slot(), "SAVE", nullptr, reply, words.data(), static_cast<int>(track.size()), reply_buffer);
        // An unchanged "R" counts as success; any other text becomes the benchmark's error
        // message.
        if (std::strcmp(reply, "R") != 0) return state.SkipWithError(reply);
    }
}
BENCHMARK(BM_WinTrackSave394Points)->Unit(benchmark::kMicrosecond);

void BM_WinTrackSaveFloor_WriteAndRemove(benchmark::State& state) {
    WinSet set;
    if (!set.ok()) return state.SkipWithError("no shared set");
    const std::vector<unsigned char> bytes(WIN_TRACK_BASE + WIN_TRACK_POINT * 394, 0x33);
    // Inside the set's own directory, so both track benchmarks write to the same file system.
    const std::string path = set.dir() + "floor";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        std::remove(path.c_str());
    }
}
BENCHMARK(BM_WinTrackSaveFloor_WriteAndRemove)->Unit(benchmark::kMicrosecond);

// 3,601 points spaced 1/3600 degree span exactly one degree with both edges included.
constexpr std::uint32_t k_dem_side = 3601;

// The terrain file in a directory of its own. path is set only after a successful write, so an
// empty path means there is no usable file.
struct BigDem {
    std::string dir, path;
    BigDem() {
        char templ[] = "/tmp/nalo_bench_windem_XXXXXX";
        if (!::mkdtemp(templ)) return;
        dir = templ;
        nalo_test::DemFile f;
        f.columns = f.rows = k_dem_side;
        f.tie_x = 24.0;
        f.tie_y = 61.0;
        f.scale_x = f.scale_y = 1.0 / 3600.0;
        f.raster_type = 2;
        f.values.resize(std::size_t{k_dem_side} * k_dem_side);
        // Heights run from 0 to 2999 and repeat. As 3601 is no multiple of 3000, each row is
        // shifted: the second starts at 601.
        for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] = static_cast<double>(i % 3000);
        if (nalo_test::write_dem_file(dir + "/dem.tif", f)) path = dir + "/dem.tif";
    }
    ~BigDem() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Writes the file on the first call and keeps it until the process ends, so both terrain
// benchmarks share it.
const std::string& big_dem() {
    static BigDem d;
    return d.path;
}

// Runs the body in a forked child (a fresh process has no terrain yet).
template <class F>
bool in_child(F body) {
    const pid_t pid = ::fork();
    // Leaving through _exit skips the static destructors. A normal exit would run the child's copy
    // of BigDem's and delete the directory the parent still uses.
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and a nonzero exit code all give false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_WinDemFirstBbox(benchmark::State& state) {
    if (big_dem().empty()) return state.SkipWithError("no terrain file");
    ::setenv("NALO_DEM_FILE", big_dem().c_str(), 1);
    for (auto _ : state)
        if (!in_child([] {
                std::fclose(stdout);
                // The child sets up its own client table, because this benchmark builds no WinSet.
                init_client_table(2);
                const int slot = add_client("127.0.0.1", 0x40000001, nullptr);
                char reply[256] = "R";
                win_dem(slot, "BBOX", reply, nullptr, 0);
            }))
            return state.SkipWithError("child failed");
    ::unsetenv("NALO_DEM_FILE");
}
BENCHMARK(BM_WinDemFirstBbox)->Unit(benchmark::kMillisecond);

void BM_WinDemFirstBboxFloor_LoadInChild(benchmark::State& state) {
    if (big_dem().empty()) return state.SkipWithError("no terrain file");
    for (auto _ : state)
        if (!in_child([] {
                std::fclose(stdout);
                // The parent has already called big_dem(), so the child inherits the finished path
                // and the time does not include writing the file.
                nalo::DEMInventory dem(big_dem());
                benchmark::DoNotOptimize(dem.rows());
            }))
            return state.SkipWithError("child failed");
}
BENCHMARK(BM_WinDemFirstBboxFloor_LoadInChild)->Unit(benchmark::kMillisecond);

}  // namespace
