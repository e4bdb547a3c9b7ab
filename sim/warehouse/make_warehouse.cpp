// tolv-sim-warehouse: writes the sample warehouse into a simulator data
// directory, through the controller's own operations, so that
// `tolv-sim --data-dir DIR` starts on it.
#include <CLI/CLI.hpp>
#include <iostream>

#include "sample_warehouse.hpp"
#include "tolv_interface/codes.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Writes the sample warehouse into a tolv-sim data directory"};
    std::string data_dir;
    app.add_option("--data-dir", data_dir, "data directory to create or update")->required();
    CLI11_PARSE(app, argc, argv);

    tolv_sim::ControllerOptions options;
    options.data_dir = data_dir;
    // No name is stored: each simulator serving a copy shows its own (the
    // vehicles of a fleet are tolv-sim-1, tolv-sim-2, ...).
    options.name.clear();
    tolv_sim::Controller controller(options, {});
    const int rc = tolv_sim::install_sample_warehouse(controller);
    if (rc != tolv_interface::status::kOk) {
        std::cerr << "tolv-sim-warehouse: the controller refused the warehouse (status " << rc << ")\n";
        return 1;
    }
    const auto all = controller.getGridMapAllInfo(controller.getCurrentMapHeader());
    std::cout << "sample warehouse written to " << data_dir << ": " << all.map.width << "x" << all.map.height
              << " cells, " << all.stations.size() << " stations, " << all.paths.size() << " paths\n";
    return 0;
}
