// Connects to 127.0.0.1:PORT, where nothing listens, and exits 0 exactly when
// connect() reports kConnectFailed: the installed headers and library agree.
#include <cstdio>
#include <cstdlib>

#include "tolv_interface/codes.hpp"
#include "tolv_interface/rpc_client.hpp"

namespace {
constexpr int kRequestTimeoutMs = 2000;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolv_sdk_consumer PORT\n");
        return 2;
    }
    tolv_interface::RpcClient client(0);
    client.setRequestTimeout(kRequestTimeoutMs);
    const int status = client.connect("127.0.0.1", std::atoi(argv[1]));
    std::printf("connect: %d\n", status);
    return status == tolv_interface::status::kConnectFailed ? 0 : 1;
}
