#include "planning/wall_grid.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

namespace tolv_sim {

namespace {

// Felzenszwalb & Huttenlocher: squared distance transform of one line.
void distance_transform1d(const std::vector<float>& f, std::vector<float>& d, std::vector<int>& v,
                         std::vector<float>& z) {
    const int n = static_cast<int>(f.size());
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<float>::infinity();
    z[1] = std::numeric_limits<float>::infinity();
    auto intersection = [&](int q, int p) {
        return ((f[q] + float(q) * q) - (f[p] + float(p) * p)) / (2.0f * (q - p));
    };
    for (int q = 1; q < n; ++q) {
        float s = intersection(q, v[k]);
        while (s <= z[k]) s = intersection(q, v[--k]);  // z[0] is -inf: k stays >= 0
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<float>::infinity();
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        d[q] = float(q - v[k]) * (q - v[k]) + f[v[k]];
    }
}

// Euclidean distance, in cells, from every cell to the nearest seed cell.
std::vector<float> distance_field(const std::vector<bool>& seed, int width, int height) {
    const float inf = 1e12f;
    std::vector<float> grid(seed.size());
    for (size_t i = 0; i < seed.size(); ++i) grid[i] = seed[i] ? 0.0f : inf;
    const int n = std::max(width, height);
    std::vector<float> f(n), d(n), z(n + 1);
    std::vector<int> v(n);
    for (int c = 0; c < width; ++c) {
        f.resize(height), d.resize(height);
        for (int r = 0; r < height; ++r) f[r] = grid[size_t(r) * width + c];
        distance_transform1d(f, d, v, z);
        for (int r = 0; r < height; ++r) grid[size_t(r) * width + c] = d[r];
    }
    for (int r = 0; r < height; ++r) {
        f.assign(grid.begin() + size_t(r) * width, grid.begin() + size_t(r + 1) * width);
        d.resize(width);
        distance_transform1d(f, d, v, z);
        for (int c = 0; c < width; ++c) grid[size_t(r) * width + c] = std::sqrt(d[c]);
    }
    return grid;
}

bool same_geometry(const WallGrid& grid, const tolv_interface::MapInfo& map) {
    return grid.width == int(map.width) && grid.height == int(map.height) && grid.resolution == map.resolution &&
           grid.origin.x == map.origin.x && grid.origin.y == map.origin.y && grid.origin.yaw == map.origin.yaw &&
           grid.cells == map.data;
}

std::shared_ptr<const WallGrid> build(const tolv_interface::MapInfo& map) {
    auto grid = std::make_shared<WallGrid>();
    grid->width = int(map.width);
    grid->height = int(map.height);
    grid->resolution = map.resolution;
    grid->origin = map.origin;
    grid->cells = map.data;
    std::vector<bool> walls(grid->cells.size());
    bool any = false;
    for (size_t i = 0; i < grid->cells.size(); ++i) any |= (walls[i] = grid->cells[i] >= kOccupiedThreshold);
    if (any) {
        grid->wall_distance = distance_field(walls, grid->width, grid->height);
        for (auto& d : grid->wall_distance) d *= grid->resolution;
    }
    return grid;
}

// The grids in use, by a hash of their cells; a grid is built once however
// many controllers use it, and forgotten when the last one lets it go.
class WallGridPool {
public:
    std::shared_ptr<const WallGrid> get(const tolv_interface::MapInfo& map) {
        const auto key = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(map.data.data()), map.data.size()));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto [first, last] = grids_.equal_range(key);
            for (auto it = first; it != last; ++it)
                if (auto grid = it->second.lock(); grid && same_geometry(*grid, map)) return grid;
        }
        // Built outside the lock: building takes long on a large map, and
        // another controller's lookup need not wait for it. Two that build
        // the same grid at once keep one each until their maps change.
        auto grid = build(map);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = grids_.begin(); it != grids_.end();) it = it->second.expired() ? grids_.erase(it) : std::next(it);
        grids_.emplace(key, grid);
        return grid;
    }

private:
    std::mutex mutex_;
    std::multimap<std::size_t, std::weak_ptr<const WallGrid>> grids_;
};

}  // namespace

std::shared_ptr<const WallGrid> shared_wall_grid(const tolv_interface::MapInfo& map) {
    static WallGridPool pool;
    return pool.get(map);
}

}  // namespace tolv_sim
