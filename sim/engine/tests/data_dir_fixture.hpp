#pragma once
// A controller on a data directory of its own, made for each test and
// removed after it; open() (re)starts the controller on it.
#include <stdlib.h>

#include <filesystem>

#include "sim_fixture.hpp"

namespace tolv_sim::testing {

class DataDirTest : public SimTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolv-sim-data-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        sim.reset();
        std::filesystem::remove_all(dir);
    }
    void open() {
        sim.reset();
        ControllerOptions o = options();
        o.data_dir = dir;
        make_controller(o);
    }
    std::string dir;
};

}  // namespace tolv_sim::testing
