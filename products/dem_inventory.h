// Terrain elevation model: one latitude-longitude grid of heights per
// process, read once from a GeoTIFF file and answered by plain array look-up.
//
// The server's one thread builds the model on the first `instance` call
// (no lock); it is never reloaded, so a refused file leaves a model without
// heights for the rest of the process. The file is the one named by
// NALO_DEM_FILE when that is set, else "/usr/morvel/dt/dem.tif".
//
// Heights are held as whole decimetres in 32 bits: 16 bits would wrap above
// 3,276.7 m, and a real mountain must answer its height.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nalo {

class DEMInventory {
public:
    // Stored for a sample that holds no height (a NaN or infinite float);
    // answered as 0.0 like every value below -1000 m.
    static constexpr std::int32_t VOID_HEIGHT = INT32_MIN;
    // Largest grid accepted, in cells; larger files are refused before any
    // allocation.
    static constexpr std::uint64_t MAX_CELLS = std::uint64_t{1} << 28;

    static DEMInventory& instance();
    static std::string defaultPath();

    // Loads defaultPath(); never throws, errors go to standard error.
    DEMInventory();
    // Loads the given file; never throws.
    explicit DEMInventory(const std::string& path);

    DEMInventory(const DEMInventory&) = delete;
    DEMInventory& operator=(const DEMInventory&) = delete;

    // Metres at the position in degrees; NaN outside the grid or without a
    // loaded grid.
    double height(double latitude, double longitude) const;

    double southEdge() const { return south_edge_; }
    double westEdge() const { return west_edge_; }
    std::uint64_t rows() const { return rows_; }
    std::uint64_t columns() const { return columns_; }
    double cellHeight() const { return cell_height_; }
    double cellWidth() const { return cell_width_; }
    // Decimetres, row-major, row 0 southernmost, column 0 westernmost.
    const std::vector<std::int32_t>& heights() const { return heights_; }

private:
    void load(const std::string& path);

    double south_edge_ = 0.0;
    double west_edge_ = 0.0;
    std::uint64_t rows_ = 0;
    std::uint64_t columns_ = 0;
    double cell_height_ = 0.0;
    double cell_width_ = 0.0;
    std::vector<std::int32_t> heights_;
};

}  // namespace nalo
