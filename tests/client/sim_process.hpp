#pragma once
// A tolv-sim process for one test: started with --port 0 and test control
// on, stopped with SIGTERM (or killed) at the end.
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> extra_args = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The test-control port: JSON in, JSON out; throws on an HTTP error.
    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);

    void signal(int signal_number);
    // SIGSTOP, returning once the simulator has actually stopped (the signal
    // alone takes effect later).
    void freeze();
    // SIGTERM, then the exit status (-1 if it did not end in 10 s).
    int stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int control_port_ = 0;
};
