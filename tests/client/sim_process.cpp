/*
 * Runs the simulator as a child process for a test and talks to it by HTTP and by signals. The
 * constructor spawns it with its standard output on a pipe and waits for two lines that name the
 * ports it chose, so a constructed object has a listening simulator behind it. get() and post()
 * use the control port, while signal(), freeze() and stop() act on pid_. The destructor kills and
 * reaps a child that stop() has not already reaped.
 */
#include "sim_process.hpp"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

int port_after(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("tolv-sim said: " + line);
    return std::stoi(line.substr(line.rfind(':') + 1));
}

std::string read_line(FILE* in) {
    char line[256] = {0};
    if (std::fgets(line, sizeof line, in) == nullptr) throw std::runtime_error("tolv-sim ended before listening");
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extra_args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // An empty controller in memory: the client tests bring what they need.
    std::vector<std::string> args{TOLV_SIM_PATH, "--port", "0", "--empty", "--test-control"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // argv points into the strings of args, so args must not change between here and the spawn.
    // The null pointer ends the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    // The stream takes over out[0], and fclose() below closes it. The parent's write end is
    // already closed, so a child that dies early gives end of file here instead of blocking the
    // read.
    FILE* in = ::fdopen(out[0], "r");
    port_ = port_after(read_line(in), "listening on ");
    control_port_ = port_after(read_line(in), "test control on ");
    std::fclose(in);  // nothing more is printed on standard output
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

nlohmann::json SimProcess::get(const std::string& path) {
    httplib::Client client("127.0.0.1", control_port_);
    auto response = client.Get(path.c_str());
    if (!response || response->status != 200) throw std::runtime_error("GET " + path + " failed");
    return nlohmann::json::parse(response->body);
}

nlohmann::json SimProcess::post(const std::string& path, const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", control_port_);
    auto response = client.Post(path.c_str(), body.dump(), "application/json");
    if (!response || response->status != 200) {
        throw std::runtime_error("POST " + path + " failed: " + (response ? response->body : std::string("no answer")));
    }
    return nlohmann::json::parse(response->body);
}

void SimProcess::signal(int signal_number) { ::kill(pid_, signal_number); }

void SimProcess::freeze() {
    ::kill(pid_, SIGSTOP);
    // WUNTRACED makes waitpid() return for a stopped child too; without it the call would wait for
    // the child to end.
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
}

int SimProcess::stop() {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped and its pid may be reused, so the destructor must skip its kill.
            // On a timeout pid_ stays set, and the destructor then kills the child.
            pid_ = -1;
            // A death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}
