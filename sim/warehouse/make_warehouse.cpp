// tolv-sim-warehouse: writes the sample warehouse, or a plant made for a
// number of vehicles, into a simulator data directory, through the
// controller's own operations, so that `tolv-sim --data-dir DIR` starts on it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "plant.hpp"
#include "sample_warehouse.hpp"
#include "tolv_interface/codes.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Writes the sample warehouse, or a plant, into a tolv-sim data directory"};
    std::string data_dir;
    std::optional<std::size_t> plant_vehicles;
    uint64_t seed = tolv_sim::kDefaultPlantSeed;
    app.add_option("--data-dir", data_dir, "data directory to create or update")->required();
    auto* plant = app.add_option("--plant", plant_vehicles, "write a plant made for this many vehicles instead")
                      ->check(CLI::PositiveNumber);
    app.add_option("--seed", seed, "the plant's seed")->needs(plant)->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    tolv_sim::ControllerOptions options;
    options.data_dir = data_dir;
    // No name is stored: each simulator serving a copy shows its own (the
    // vehicles of a fleet are tolv-sim-1, tolv-sim-2, ...).
    options.name.clear();
    tolv_sim::Controller controller(options, {});
    int rc = tolv_interface::status::kOk;
    if (plant_vehicles) {
        tolv_interface::Header command{};
        command.id = "install-plant";
        command.error_code = -1;
        rc = controller.setGridMapAllInfo(tolv_sim::make_plant(*plant_vehicles, seed).map, command);
    } else {
        rc = tolv_sim::install_sample_warehouse(controller);
    }
    if (rc != tolv_interface::status::kOk) {
        std::cerr << "tolv-sim-warehouse: the controller refused the map (status " << rc << ")\n";
        return 1;
    }
    const auto all = controller.getGridMapAllInfo(controller.getCurrentMapHeader());
    std::cout << all.map.header.id << " written to " << data_dir << ": " << all.map.width << "x" << all.map.height
              << " cells, " << all.stations.size() << " stations, " << all.paths.size() << " paths\n";
    return 0;
}
