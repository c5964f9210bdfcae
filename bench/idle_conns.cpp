// What idle keep-alive connections cost a server: opens COUNT connections to 127.0.0.1:PORT,
// makes one GET request on each and reads its whole response, then leaves them all idle and
// reports how much the resident size of the server processes grew (their PIDs given).
//
//   idle_conns PORT COUNT PATH PID...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long residentKiB(const std::vector<int>& pids) {
  long total = 0;
  for (int pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
  }
  return total;
}

// One request and its whole response; false on any failure.
bool exchange(int fd, const std::string& request) {
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
  std::string got;
  char buffer[65536];
  std::size_t headerEnd = std::string::npos, length = 0;
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, std::size_t(n));
    if (headerEnd == std::string::npos && (headerEnd = got.find("\r\n\r\n")) != std::string::npos) {
      std::string head = got.substr(0, headerEnd);
      for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t at = head.find("content-length:");
      if (at == std::string::npos) return false;
      length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    if (headerEnd != std::string::npos && got.size() >= headerEnd + 4 + length) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: idle_conns PORT COUNT PATH PID...\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<int> pids;
  for (int i = 4; i < argc; ++i) pids.push_back(std::atoi(argv[i]));

  const long before = residentKiB(pids);
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !exchange(fd, request)) {
      std::fprintf(stderr, "connection %d failed\n", i);
      return 1;
    }
    sockets.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = residentKiB(pids);
  std::printf("rest %ld KiB, with %d idle connections %ld KiB: %.2f KiB per connection\n", before, count,
              after, double(after - before) / count);
  for (int fd : sockets) close(fd);
  return 0;
}
